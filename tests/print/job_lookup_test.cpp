#include "print/job_lookup.hpp"

#include <boost/asio/thread_pool.hpp>
#include <boost/url/parse.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/cups_relay.hpp"
#include "http/http_client.hpp"
#include "ipp/ipp_client.hpp"
#include "support/cups_bench.hpp"
#include "support/private_cups.hpp"
#include "support/run_here.hpp"
#include "support/wait_until.hpp"

namespace tavlo {
namespace {

using namespace std::chrono_literals;
using test::run_here;

// Jobs of another user that the printer has printed, and that wait at it.
constexpr int kPrinted = 200;
constexpr int kWaiting = 100;
// What a lookup may cost whatever else the printer holds.
constexpr std::size_t kHandful = 3;
// Guards against hangs only, generous for a loaded machine; never a timing check.
constexpr std::chrono::milliseconds kLimit = 120s;

boost::urls::url url_of(const std::string& text) {
    auto parsed = boost::urls::parse_uri(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? boost::urls::url(*parsed) : boost::urls::url();
}

// The port of an "ipp://127.0.0.1:PORT/..." address.
std::uint16_t port_of(const std::string& uri) {
    return url_of(uri).port_number();
}

// A cupsd of the test's own under the bench's configuration (CUPS's default policy, which shows
// a job's name to its owner alone): hundreds of jobs at one printer would crowd the shared bench's
// job history for every test beside this one.
class JobLookupAtCups : public ::testing::Test {
  protected:
    void SetUp() override {
        if (test::bench_origin().empty()) {
            GTEST_SKIP() << "the local bench is not up, so neither is a cupsd to be had";
        }
        cups_.emplace();
        ASSERT_EQ(cups_->error(), "");
        relay_.emplace(port_of(cups_->queue_uri()));
    }

    // A Print-Job named `name` at the cupsd's queue: sent by `owner`, or, without one, as the desk
    // sends its own (no requesting-user-name). The job id CUPS gave it.
    std::optional<std::int32_t> print(const std::string& name,
                                      const std::optional<std::string>& owner = std::nullopt) {
        const boost::urls::url uri = url_of(cups_->queue_uri());
        ipp::Request request = ipp::make_request(ipp::Operation::PrintJob, {1, 1}, uri);
        if (owner) {
            request.add(ipp::GroupTag::Operation,
                        {"requesting-user-name", {ipp::Value::name(*owner)}});
        }
        request.add(ipp::GroupTag::Operation, {"job-name", {ipp::Value::name(name)}});
        request.add(ipp::GroupTag::Operation,
                    {"document-format", {ipp::Value::mime_media_type("application/octet-stream")}});
        request.document = "a page of " + name + "\n";
        auto answer = run_here(ipp::send_ipp(*http_, cups_->queue_uri(), std::move(request)));
        const ipp::Attribute* id = answer ? answer->find(ipp::GroupTag::Job, "job-id") : nullptr;
        if (!id || !id->first()) {
            return std::nullopt;
        }
        return id->first()->as_integer();
    }

    // How many jobs of every user the queue holds of `which` ("not-completed", "completed"),
    // asked for so that CUPS answers from what it keeps in memory and loads no job (lpstat would
    // load them, and a loaded job is listed with its name); -1 without an answer.
    int jobs(const char* which) {
        const boost::urls::url uri = url_of(cups_->queue_uri());
        ipp::Request request = ipp::make_request(ipp::Operation::GetJobs, {1, 1}, uri);
        request.add(ipp::GroupTag::Operation, {"which-jobs", {ipp::Value::keyword(which)}});
        request.add(ipp::GroupTag::Operation,
                    {"requested-attributes", {ipp::Value::keyword("job-id")}});
        auto answer = run_here(ipp::send_ipp(*http_, cups_->queue_uri(), std::move(request)));
        if (!answer || answer->status_code > 0x00FF) {
            return -1;
        }
        int count = 0;
        for (const ipp::Group& group : answer->groups) {
            count += group.tag == ipp::GroupTag::Job ? 1 : 0;
        }
        return count;
    }

    // Another user's jobs, `count` of them.
    bool print_others(const std::string& stem, int count) {
        for (int i = 0; i < count; ++i) {
            if (!print(stem + " " + std::to_string(i), "otheruser")) {
                return false;
            }
        }
        return true;
    }

    struct Lookup {
        const char* what;
        std::string name;
        std::optional<std::int32_t> id;  // nullopt: not found
    };

    // Each lookup, through the relay that counts its requests: the job it must find, or none, and
    // never more than a handful of requests.
    void look_up(const std::vector<Lookup>& lookups) {
        const boost::urls::url uri = url_of(relay_->printer_uri("desk"));
        for (const Lookup& lookup : lookups) {
            const std::size_t before = relay_->count();
            const std::size_t by_id = relay_->count(ipp::Operation::GetJobAttributes);
            auto found = run_here(find_named_job(*http_, uri, lookup.name));
            ASSERT_TRUE(found) << lookup.what << ": " << found.error();
            EXPECT_EQ(*found, lookup.id) << lookup.what;
            EXPECT_LE(relay_->count() - before, kHandful)
                << lookup.what << ", of them Get-Job-Attributes: "
                << relay_->count(ipp::Operation::GetJobAttributes) - by_id;
        }
    }

    std::optional<test::PrivateCups> cups_;
    std::optional<testing::CupsRelay> relay_;
    boost::asio::thread_pool pool_{2};
    std::shared_ptr<HttpClient> http_ = HttpClient::create(pool_.get_executor()).value();
};

// Another user's jobs cost the lookup nothing: not found among them, found while ours waits and
// once it has just printed, each time with a handful of requests.
TEST_F(JobLookupAtCups, FindsOursAmongHundredsOfAnotherUsersJobsWithAHandfulOfRequests) {
    ASSERT_TRUE(print_others("printed", kPrinted));
    ASSERT_TRUE(test::wait_until([&] { return jobs("not-completed") == 0; }, kLimit));
    ASSERT_TRUE(cups_->tool("cupsdisable desk"));
    ASSERT_TRUE(print_others("waiting", kWaiting));
    const std::string never_sent = "order lost file 1/1 000000000000";
    look_up({{"none of ours at the printer", never_sent, std::nullopt}});

    const std::string name = "order found file 1/1 0123456789ab";
    const std::optional<std::int32_t> ours = print(name);
    ASSERT_TRUE(ours);
    look_up({{"ours waiting", name, ours}});

    // Everything prints, ours last; nothing has loaded ours since, so CUPS lists it as it lists a
    // job that has just finished: from what it keeps of it in memory, without its name.
    ASSERT_TRUE(cups_->tool("cupsenable desk"));
    ASSERT_TRUE(test::wait_until([&] { return jobs("not-completed") == 0; }, kLimit));
    ASSERT_EQ(jobs("completed"), kPrinted + kWaiting + 1);
    look_up({{"ours just printed", name, ours}, {"another of ours never sent", never_sent, {}}});
}

}  // namespace
}  // namespace tavlo
