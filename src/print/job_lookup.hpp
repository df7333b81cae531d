#pragma once

// Finding the desk's own jobs at CUPS by the job-name each Print-Job carries: after a Print-Job
// whose answer never came, and before trusting a job id recorded by an earlier run.

#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_client.hpp"
#include "ipp/ipp_client.hpp"

namespace tavlo {

namespace asio = boost::asio;

// The id of the job named `name` among the desk's own jobs that CUPS keeps for `printer_uri`,
// waiting and finished (Get-Jobs, which-jobs "all", my-jobs, asking for job-id and job-name, and
// one attribute that makes CUPS load a finished job): one request however many jobs other users
// have there, and one more only for each job of ours CUPS would still list without its name.
// Nullopt inside when none is so named (or the printer is unknown to CUPS: nothing of ours waits
// there). The error text when CUPS gave no usable answer.
asio::awaitable<std::expected<std::optional<std::int32_t>, std::string>> find_named_job(
    HttpClient& http, const boost::urls::url& printer_uri, std::string_view name,
    std::chrono::milliseconds total = ipp::kIppExchangeLimit);

// What CUPS holds at a recorded job id.
struct JobAtId {
    enum class Kind {
        Ours,      // the job shows the recorded job-name
        NotOurs,   // the job shows another name, or none: CUPS forgot ours
        Unknown,   // client-error-not-found: no job at that id
        NoAnswer,  // no usable answer
    };
    Kind kind = Kind::NoAnswer;
    // NotOurs: the name shown, if any; NoAnswer: the error text.
    std::optional<std::string> detail;
};

// Asks for the job-name of job `job_id` at `printer_uri` (Get-Job-Attributes) and compares it
// with `name`.
asio::awaitable<JobAtId> check_job_at_id(HttpClient& http, const boost::urls::url& printer_uri,
                                         std::int32_t job_id, std::string_view name,
                                         std::chrono::milliseconds total = ipp::kIppExchangeLimit);

// The attribute `name` of `group` when its first value is an integer.
std::optional<std::int32_t> integer_of(const ipp::Group& group, std::string_view name);

// The warning when CUPS holds another job at the id recorded for ours.
void warn_not_our_job(std::int32_t job_id, const std::optional<std::string>& shown,
                      std::string_view ours);

}  // namespace tavlo
