#include "print/job_lookup.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "base/logging.hpp"
#include "base/text.hpp"
#include "core/log_targets.hpp"
#include "print/job_name.hpp"
#include "print/job_poll.hpp"

namespace tavlo {

namespace {

constexpr std::uint16_t kLastSuccessfulStatus = 0x00FF;
constexpr std::uint16_t kClientErrorNotFound = 0x0406;

ipp::Value keyword(const char* text) {
    return ipp::Value::keyword(text);
}

std::optional<std::string> name_of(const ipp::Group& group) {
    const ipp::Attribute* attribute = group.find("job-name");
    if (!attribute) {
        return std::nullopt;
    }
    return attribute->text_form();
}

}  // namespace

std::optional<std::int32_t> integer_of(const ipp::Group& group, std::string_view name) {
    const ipp::Attribute* attribute = group.find(name);
    const ipp::Value* value = attribute ? attribute->first() : nullptr;
    if (!value || value->tag() != ipp::ValueTag::Integer) {
        return std::nullopt;
    }
    return value->as_integer();
}

asio::awaitable<std::expected<std::optional<std::int32_t>, std::string>> find_named_job(
    HttpClient& http, const boost::urls::url& printer_uri, std::string_view name,
    std::chrono::milliseconds total) {
    ipp::Request request = ipp::make_request(ipp::Operation::GetJobs, {1, 1}, printer_uri);
    request.add(ipp::GroupTag::Operation, {"which-jobs", {keyword("all")}});
    // Only our own jobs: CUPS shows a job's name to its owner alone, and other users' jobs would
    // each cost a request by id below. Like the Print-Job, the request names no user, so CUPS
    // takes the same one for both (the connection's, "anonymous" on a plain one).
    request.add(ipp::GroupTag::Operation, {"my-jobs", {ipp::Value::boolean(true)}});
    // A finished job that CUPS has put away is listed from what it keeps in memory, without its
    // name; job-uuid it keeps only in the job's file, so asking for it makes CUPS load each job of
    // ours and name it (number-of-documents, which it keeps in memory, does not).
    request.add(
        ipp::GroupTag::Operation,
        {"requested-attributes", {keyword("job-id"), keyword("job-name"), keyword("job-uuid")}});
    auto answer =
        co_await ipp::send_ipp(http, std::string(printer_uri.buffer()), std::move(request), total);
    if (!answer) {
        co_return std::unexpected(std::move(answer.error()));
    }
    if (answer->status_code == kClientErrorNotFound) {
        co_return std::nullopt;
    }
    if (answer->status_code > kLastSuccessfulStatus) {
        co_return std::unexpected(fmt::format("IPP status 0x{:04x}", answer->status_code));
    }
    // A job of ours that CUPS still lists without its name is asked for by its id; no other
    // user's job is listed, whose name no request would show.
    std::vector<std::int32_t> unnamed;
    for (const ipp::Group& group : answer->groups) {
        if (group.tag != ipp::GroupTag::Job) {
            continue;
        }
        const std::optional<std::int32_t> id = integer_of(group, "job-id");
        const std::optional<std::string> shown = name_of(group);
        if (id && is_our_job_name(shown, name)) {
            co_return id;
        }
        if (id && !shown) {
            unnamed.push_back(*id);
        }
    }
    for (const std::int32_t id : unnamed) {
        const JobAtId at_id = co_await check_job_at_id(http, printer_uri, id, name, total);
        if (at_id.kind == JobAtId::Kind::Ours) {
            co_return id;
        }
        if (at_id.kind == JobAtId::Kind::NoAnswer) {
            co_return std::unexpected(at_id.detail.value_or("no answer"));
        }
    }
    co_return std::nullopt;
}

asio::awaitable<JobAtId> check_job_at_id(HttpClient& http, const boost::urls::url& printer_uri,
                                         std::int32_t job_id, std::string_view name,
                                         std::chrono::milliseconds total) {
    ipp::Request request = ipp::make_request(ipp::Operation::GetJobAttributes, {1, 1}, printer_uri);
    request.add(ipp::GroupTag::Operation, {"job-id", {ipp::Value::integer(job_id)}});
    request.add(ipp::GroupTag::Operation,
                {"requested-attributes", {keyword("job-name"), keyword("job-state")}});
    auto answer =
        co_await ipp::send_ipp(http, std::string(printer_uri.buffer()), std::move(request), total);
    if (!answer) {
        co_return JobAtId{.kind = JobAtId::Kind::NoAnswer, .detail = std::move(answer.error())};
    }
    if (answer->status_code == kClientErrorNotFound) {
        co_return JobAtId{.kind = JobAtId::Kind::Unknown, .detail = std::nullopt};
    }
    const ipp::Group* job = answer->find_group(ipp::GroupTag::Job);
    if (answer->status_code > kLastSuccessfulStatus || !job) {
        co_return JobAtId{.kind = JobAtId::Kind::NoAnswer,
                          .detail = fmt::format("IPP status 0x{:04x}", answer->status_code)};
    }
    std::optional<std::string> shown = name_of(*job);
    if (is_our_job_name(shown, name)) {
        co_return JobAtId{.kind = JobAtId::Kind::Ours, .detail = std::nullopt};
    }
    co_return JobAtId{.kind = JobAtId::Kind::NotOurs, .detail = std::move(shown)};
}

void warn_not_our_job(std::int32_t job_id, const std::optional<std::string>& shown,
                      std::string_view ours) {
    log::warn(log::ipp,
              "Job {} at CUPS is not the job this desk sent (it is named {}, ours was {}); CUPS "
              "forgot ours, so that job is neither counted nor cancelled and the file prints "
              "again",
              job_id, debug_text(shown), quoted(ours, Escape::Debug));
}

}  // namespace tavlo
