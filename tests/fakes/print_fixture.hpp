#pragma once

// What the print tests share: a worker pool with the shared HTTP client, a fake file store, a
// scripted IPP printer, the registry and job store handles, and captured log lines.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/logging.hpp"
#include "core/job_store.hpp"
#include "core/log_targets.hpp"
#include "core/message_ledger.hpp"
#include "core/services.hpp"
#include "fakes/fake_file_store.hpp"
#include "fakes/fake_ipp_server.hpp"
#include "fakes/loopback_server.hpp"
#include "http/http_client.hpp"
#include "print/print_order.hpp"
#include "support/sample_attributes.hpp"

namespace tavlo::testing {

// The bench's cupsd, when scripts/bench is up and its environment exported.
inline std::optional<std::string> bench_cups_port() {
    const char* port = std::getenv("TAVLO_CUPS_PORT");
    const char* url = std::getenv("TAVLO_CUPS_URL");
    if (!port || !*port || !url || !*url) {
        return std::nullopt;
    }
    return std::string(port);
}

// The bench's AppSocket sink folder, where each job of the raw queue lands as one file.
inline std::optional<std::string> bench_sink_dir() {
    const char* dir = std::getenv("TAVLO_SINK_DIR");
    return dir && *dir ? std::optional<std::string>(dir) : std::nullopt;
}

// The bench's cupsd origin when it is up, else CUPS's own port.
inline std::string bench_cups_origin() {
    const char* url = std::getenv("TAVLO_CUPS_URL");
    return url && *url ? std::string(url) : std::string("http://localhost:631");
}

class PrintFixture : public ::testing::Test {
  public:
    PrintFixture() {
        printer.set_handler([this](const FakeIppRequest& request) { return answer(request); });
        Config settings;
        settings.s3_base_url = files.base_url();
        config = std::make_shared<const Config>(std::move(settings));
    }

    ~PrintFixture() override {
        printer.stop();
        files.stop();
        http.reset();
        pool.join();
    }

    // Runs `task` on a strand of the pool (as the message tasks run) and waits for its result.
    template <class T>
    T run(asio::awaitable<T> task) {
        return asio::co_spawn(asio::make_strand(pool.get_executor()), std::move(task),
                              asio::use_future)
            .get();
    }

    // Polls every few milliseconds instead of every second.
    static PrintOrderOptions fast() {
        PrintOrderOptions options;
        options.print_and_poll.poll_interval = std::chrono::milliseconds(5);
        return options;
    }

    // The fixture's handles as they are now, with `ledger` for the message ledger.
    PrintServices services(std::shared_ptr<MessageLedger> ledger = {}) const {
        return PrintServices{
            .config = config,
            .http = http,
            .printers = registry,
            .jobs = store,
            .ledger = std::move(ledger),
            .schedule = nullptr,
            .cups_origin = cups_origin,
            .spool_folder = spool_folder,
        };
    }

    void serve_file(const std::string& id, std::string body) { files.put(id, std::move(body)); }

    // Answers every Get-Job-Attributes of the fake printer with this job state.
    void set_job_state(std::int32_t state) { job_state = state; }

    PrinterInfo fake_printer(const std::string& name, ColorMode mode, bool paused = false) {
        return PrinterInfo{
            .uri = printer.ipp_url("/printers/" + name),
            .name = name,
            .properties = std::nullopt,
            .color_mode = mode,
            .paused = paused,
        };
    }

    void install_registry(std::vector<PrinterInfo> printers) {
        auto guard = registry->try_lock();
        ASSERT_TRUE(guard.has_value());
        **guard = PrinterManager{.printers = std::move(printers)};
    }

    std::optional<PrinterManager> registry_copy() {
        auto guard = registry->try_lock();
        EXPECT_TRUE(guard.has_value());
        return guard ? **guard : std::nullopt;
    }

    // A stored file (served by the fake store) with the settings the queue sends.
    PrintAttributes file(const std::string& id, ColorMode color,
                         std::optional<std::string> target = std::nullopt,
                         std::optional<std::string> order = std::nullopt) {
        serve_file(id, "%!PS-Adobe-3.0 tavlo test file " + id + "\n");
        PrintAttributes a = test::sample_attributes(id);
        a.color = color;
        a.document_format = "application/postscript";
        a.target_printer = std::move(target);
        a.order = std::move(order);
        return a;
    }

    std::optional<JobRecord> record(const std::string& id) {
        auto guard = store.records->try_lock();
        EXPECT_TRUE(guard.has_value());
        if (!guard) {
            return std::nullopt;
        }
        const auto it = (*guard)->find(id);
        return it == (*guard)->end() ? std::nullopt : std::optional<JobRecord>(it->second);
    }

    std::size_t record_count() {
        auto guard = store.records->try_lock();
        return guard ? (*guard)->size() : 0;
    }

    // The statuses written for `id`, in order, from the job store's own log lines.
    std::vector<std::string> statuses(const std::string& id) const {
        const std::string prefix = "updated job status for " + id + " to ";
        std::vector<std::string> out;
        for (const auto& r : logs.records()) {
            if (r.message.starts_with(prefix)) {
                out.push_back(r.message.substr(prefix.size()));
            }
        }
        return out;
    }

    // The messages of target "kelvaro" (the print pipeline's own lines and the status lines).
    std::vector<std::string> app_lines() const {
        std::vector<std::string> out;
        for (const auto& r : logs.records()) {
            if (r.target == log::app) {
                out.push_back(r.message);
            }
        }
        return out;
    }

    // Print-Job requests that reached the fake printer, as (path, request).
    std::vector<FakeIppRequest> print_jobs() const {
        std::vector<FakeIppRequest> out;
        for (auto& r : printer.requests()) {
            if (r.ipp && r.ipp->operation == ipp::Operation::PrintJob) {
                out.push_back(std::move(r));
            }
        }
        return out;
    }

    // The media-source inside the media-col of a Print-Job, when it carries one.
    static std::optional<std::string> media_source_of(const FakeIppRequest& request) {
        if (!request.ipp) {
            return std::nullopt;
        }
        for (const ipp::Group& group : request.ipp->groups) {
            if (group.tag != ipp::GroupTag::Job) {
                continue;
            }
            const ipp::Attribute* col = group.find("media-col");
            if (!col || col->values.empty()) {
                return std::nullopt;
            }
            const std::string text = col->text_form();
            for (const std::string tray : {"tray-1", "tray-4"}) {
                if (text.find(tray) != std::string::npos) {
                    return tray;
                }
            }
            return text;
        }
        return std::nullopt;
    }

    log::LogCapture logs;
    asio::thread_pool pool{2};
    std::shared_ptr<HttpClient> http = HttpClient::create(pool.get_executor()).value();
    SharedPrinterManager registry = std::make_shared<AsyncMutex<std::optional<PrinterManager>>>();
    SharedJobStore store = make_job_store(Clock());
    std::shared_ptr<const Config> config;
    // Where a target printer that is a name and no registry printer's goes.
    std::string cups_origin = bench_cups_origin();
    // Where the files wait between download and Print-Job; empty: the system's temporary folder.
    std::filesystem::path spool_folder;

    std::atomic<std::int32_t> job_state{9};
    std::atomic<std::int32_t> next_job_id{100};
    // Answers every Get-Jobs with HTTP 500.
    std::atomic<bool> get_jobs_fails{false};

    // The job-name the fake printer keeps for a job id, as CUPS does: set by each Print-Job, or
    // by a test for a job some other program sent.
    void set_job_name(std::int32_t job_id, std::string name) {
        std::lock_guard lock(names_mutex_);
        job_names_[job_id] = std::move(name);
    }

    FakeFileStore files;
    FakeIppServer printer;

  private:
    FakeIppReply answer(const FakeIppRequest& request) {
        if (!request.ipp) {
            return FakeIppReply::http_error(400);
        }
        switch (request.ipp->operation) {
            case ipp::Operation::PrintJob: {
                const std::int32_t id = next_job_id++;
                const ipp::Attribute* name =
                    request.ipp->find_group(ipp::GroupTag::Operation)->find("job-name");
                if (name && name->first()) {
                    set_job_name(id, name->text_form());
                }
                return FakeIppReply::ipp(print_job_response(id));
            }
            case ipp::Operation::GetJobAttributes: {
                ipp::Response response = job_state_response(job_state.load());
                const ipp::Attribute* id =
                    request.ipp->find_group(ipp::GroupTag::Operation)->find("job-id");
                std::lock_guard lock(names_mutex_);
                const auto it = id && id->first()
                                    ? job_names_.find(id->first()->as_integer().value_or(-1))
                                    : job_names_.end();
                if (it != job_names_.end()) {
                    for (ipp::Group& group : response.groups) {
                        if (group.tag == ipp::GroupTag::Job) {
                            group.set({"job-name", {ipp::Value::name(it->second)}});
                        }
                    }
                }
                return FakeIppReply::ipp(std::move(response));
            }
            case ipp::Operation::GetJobs: {
                if (get_jobs_fails) {
                    return FakeIppReply::http_error(500);
                }
                ipp::Response response = successful_response();
                std::lock_guard lock(names_mutex_);
                for (const auto& [id, name] : job_names_) {
                    response.groups.push_back(ipp::Group{
                        .tag = ipp::GroupTag::Job,
                        .attributes = {{"job-id", {ipp::Value::integer(id)}},
                                       {"job-name", {ipp::Value::name(name)}}},
                    });
                }
                return FakeIppReply::ipp(std::move(response));
            }
            default:
                return FakeIppReply::ipp(successful_response());
        }
    }

    std::mutex names_mutex_;
    std::map<std::int32_t, std::string> job_names_;
};

}  // namespace tavlo::testing
