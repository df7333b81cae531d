// An order prints once however the desk's process ends while its message is in hand. The desk's
// client runs as a child process (desk_host) against the bench's cupsd, the fake queue, file store
// and webhook; it is killed with SIGKILL at one point of the file's way, the message's lease runs
// out, and a new process on the same data folder takes the message up when the queue delivers it
// again.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "core/message_ledger.hpp"
#include "fakes/cups_relay.hpp"
#include "fakes/fake_file_store.hpp"
#include "fakes/fake_queue_service.hpp"
#include "fakes/loopback_server.hpp"
#include "support/cups_bench.hpp"
#include "support/pdf_assembly.hpp"
#include "support/private_cups.hpp"
#include "support/sample_attributes.hpp"
#include "support/socket_sink.hpp"

#ifndef TAVLO_DESK_HOST
#error "the build names the desk_host program (tests/queue/desk_host.cmake)"
#endif

extern char** environ;

namespace tavlo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CupsRelay;
using testing::FakeQueueService;
using AckEvent = FakeQueueService::AckEvent;

// Longer than the lease of every pull (180 s): the queue's clock moved past it.
constexpr auto kPastTheLease = std::chrono::seconds(181);
// Guards against hangs only, generous for a loaded machine; never a timing check.
constexpr auto kLimit = std::chrono::seconds(60);

// What a desk logs when it takes up a message an earlier run left.
constexpr const char* kPollsTheEarlierJob =
    "was sent to CUPS by an earlier delivery, polling it again";
constexpr const char* kKeepsTheCompletedFile =
    "printed in an earlier delivery of this message; not printing it again";
constexpr const char* kAcknowledgesAgain =
    "was acknowledged before; acknowledging it again without printing";
constexpr const char* kFindsTheUnansweredJob =
    "was taken by CUPS in an earlier delivery, polling it";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// One run of the desk on a data folder: started at construction, killed with SIGKILL by kill()
// or at the end of the scope.
class Desk {
  public:
    Desk(const fs::path& data, const std::string& queue_origin, const std::string& cups_origin,
         const fs::path& output) {
        const std::string host = TAVLO_DESK_HOST;
        const std::string folder = data.string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // None of this process's listeners and connections may stay open in the desk.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        char* argv[] = {const_cast<char*>(host.c_str()), const_cast<char*>(folder.c_str()),
                        const_cast<char*>(queue_origin.c_str()),
                        const_cast<char*>(cups_origin.c_str()), nullptr};
        if (::posix_spawn(&pid_, host.c_str(), &actions, nullptr, argv, environ) != 0) {
            pid_ = 0;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Desk() { kill(); }
    Desk(const Desk&) = delete;
    Desk& operator=(const Desk&) = delete;

    // False once the process has ended (or never started).
    bool running() {
        if (pid_ <= 0) {
            return false;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = 0;
            return false;
        }
        return true;
    }

    void kill() {
        if (pid_ <= 0) {
            return;
        }
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
    }

  private:
    pid_t pid_ = 0;
};

// Where the first run of the desk is killed.
enum class Point {
    BeforePrintJob,  // the file is still downloading
    AfterJobId,      // CUPS took the job and keeps it ("Job ID: {}, starting status polling...")
    PrintJobUnanswered,  // CUPS took the job; its answer, with the job id, never reached the desk
    BeforeWebhook,       // the job completed; the webhook request arrived and is not answered
    AfterWebhookBeforeAck,  // "printing completed successfully for message ..." was logged
    DuringAck,              // the acknowledgement arrived at the queue and has not taken effect
};

struct KillPoint {
    const char* name;
    Point point;
    // What the restarted desk may log when it takes the message up where the killed one left it:
    // exactly one of these lines, once (none when it starts afresh).
    std::vector<std::string> resumed;
};

void PrintTo(const KillPoint& kill, std::ostream* out) {
    *out << kill.name;
}

// The bench's cupsd with a raw queue of the test's own, the fake queue, file store and webhook, and
// a data folder the desk's runs share.
class DeskRuns : public ::testing::Test {
  protected:
    void SetUp() override {
        cups_origin_ = test::env("TAVLO_CUPS_URL");
        const std::string cups_port = test::env("TAVLO_CUPS_PORT");
        const std::string sink_port = test::env("TAVLO_SINK_PORT");
        if (cups_origin_.empty() || cups_port.empty() || sink_port.empty() ||
            test::env("CUPS_SERVER").empty()) {
            GTEST_SKIP() << "the local bench is not up (TAVLO_CUPS_URL unset)";
        }
        // A raw queue of this test's own, so the jobs counted are this test's jobs.
        const std::string name = test::unique_queue_name("restart", "raw");
        ASSERT_TRUE(
            test::lpadmin("-p '" + name + "' -E -v socket://127.0.0.1:" + sink_port + " -m raw"));
        printer_.emplace(name);
        printer_uri_ = "ipp://localhost:" + cups_port + "/printers/" + name;
        relay_.emplace(static_cast<std::uint16_t>(std::stoi(cups_port)));

        char folder[] = "/tmp/tavlo-restart-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        data_ = folder;
        fs::create_directories(data_ / "tavlo");
        const FakeQueueService::Options& q = queue_.options();
        const nlohmann::json config = {
            {"s3BaseUrl", files_.base_url()},  {"webhookUrl", webhook_.url("/hooks/print")},
            {"baseUrl", "http://127.0.0.1:1"}, {"cfAccountId", q.account_id},
            {"cfQueueId", q.queue_id},         {"cfApiToken", q.api_token},
        };
        std::ofstream(data_ / "tavlo" / "config.json") << config.dump();
    }

    // Queues one order of one new file for `target`; returns the message id and sets `file_`.
    std::string push_order(const std::string& target) {
        file_ = "restart-" + std::to_string(::getpid()) + "-" + std::to_string(orders_++) + ".pdf";
        files_.put(file_, test::one_page_pdf(file_), "application/pdf");
        return queue_.push_json(
            nlohmann::json::array({test::sample_attributes_json(file_, target)}));
    }

    void TearDown() override {
        if (HasFailure() && !data_.empty()) {
            for (int run = 1; run <= 2; ++run) {
                const fs::path output = data_ / ("desk-" + std::to_string(run) + ".out");
                std::printf("---- the desk's output, run %d:\n%s\n", run,
                            read_file(output).c_str());
            }
            std::printf("---- the desk's log:\n%s\n", log_text().c_str());
        }
        if (!data_.empty()) {
            std::error_code ignored;
            fs::remove_all(data_, ignored);
        }
    }

    std::unique_ptr<Desk> start_desk(int run) {
        return std::make_unique<Desk>(data_, queue_.origin(), cups_origin_,
                                      data_ / ("desk-" + std::to_string(run) + ".out"));
    }

    // Every line the desk logged, over its runs (and over a midnight).
    std::string log_text() const {
        std::string text;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(data_ / "tavlo" / "logs", ec)) {
            text += read_file(entry.path());
        }
        return text;
    }

    // False when `done` did not come within the guard limit or the desk ended first.
    template <class Predicate>
    bool wait_for(Desk& desk, Predicate done) {
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        while (!done()) {
            if (!desk.running() || std::chrono::steady_clock::now() > deadline) {
                return done();
            }
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    bool wait_for_log(Desk& desk, const std::string& part) {
        return wait_for(desk, [&] { return log_text().find(part) != std::string::npos; });
    }

    // Waits until the first run stands at `point`.
    bool reach(Desk& desk, Point point) {
        switch (point) {
            case Point::BeforePrintJob:
                return wait_for(desk, [&] { return files_.downloads(file_) >= 1; });
            case Point::AfterJobId:
                return wait_for_log(desk, "Job ID: ");
            case Point::PrintJobUnanswered:
                return wait_for(desk, [&] { return relay_->held.load() >= 1; });
            case Point::BeforeWebhook:
                return wait_for(desk, [&] { return !webhook_.requests().empty(); });
            case Point::AfterWebhookBeforeAck:
                return wait_for_log(
                    desk, "printing completed successfully for message (id: " + message_ + ")");
            case Point::DuringAck:
                return wait_for(desk, [&] {
                    return !queue_.requests_to(FakeQueueService::Endpoint::Ack).empty();
                });
        }
        return false;
    }

    // Jobs of the test's queue that lpstat lists (completed ones or those not finished); -1 when
    // it cannot be asked.
    int jobs(bool completed) const {
        return test::output_lines(std::string("lpstat ") + (completed ? "-W completed " : "") +
                                  "-o '" + printer_->name() + "'");
    }

    // cupsdisable or cupsenable of the test's queue, through the bench's socket.
    bool cups_tool(const std::string& tool) const {
        const std::string command = tool + " '" + printer_->name() + "' >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

    std::size_t webhooks_of(const std::string& file) const {
        std::size_t count = 0;
        for (const testing::RecordedRequest& request : webhook_.requests()) {
            count += request.body.find("\"id\":\"" + file + "\"") != std::string::npos ? 1 : 0;
        }
        return count;
    }
    std::size_t webhooks_of_file() const { return webhooks_of(file_); }

    // Run `run` of the desk takes up the delivery of `message_` that waits: it is acknowledged,
    // and the file printed and was notified once over every run.
    void acknowledged_once(int run) {
        auto desk = start_desk(run);
        ASSERT_TRUE(wait_for(*desk, [&] { return queue_.acknowledged(message_); }))
            << "run " << run << " did not acknowledge the delivery";
        desk->kill();

        EXPECT_EQ(jobs(true), 1) << "completed CUPS jobs of the file";
        EXPECT_EQ(jobs(false), 0) << "CUPS jobs that would still print";
        EXPECT_EQ(webhooks_of_file(), 1u);
    }

    // A new run takes up the delivery of `message_` that came after the kill.
    void redelivered_once() { acknowledged_once(2); }

    std::string cups_origin_;
    std::optional<test::QueueGuard> printer_;
    std::string printer_uri_;
    std::optional<CupsRelay> relay_;
    int orders_ = 0;
    fs::path data_;
    std::string file_;
    std::string message_;

    FakeQueueService queue_;
    testing::FakeFileStore files_;
    std::atomic<bool> hold_webhook_{false};
    testing::LoopbackServer webhook_{[this](const testing::RecordedRequest&) {
        testing::ScriptedReply reply;
        if (hold_webhook_.load()) {
            reply.hold = testing::ScriptedReply::Hold::before_reply;
        }
        return reply;
    }};
};

class Restart : public DeskRuns, public ::testing::WithParamInterface<KillPoint> {
  protected:
    void SetUp() override {
        DeskRuns::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        message_ = push_order(GetParam().point == Point::PrintJobUnanswered
                                  ? relay_->printer_uri(printer_->name())
                                  : printer_uri_);
    }
};

TEST_P(Restart, TheFilePrintsOnceAndTheRedeliveryIsAcknowledgedWithItsLease) {
    const KillPoint& kill = GetParam();
    switch (kill.point) {
        case Point::BeforePrintJob:
            // One byte now, the next in an hour: the download is under way when the desk dies.
            files_.trickle(file_, 1, std::chrono::hours(1));
            break;
        case Point::BeforeWebhook:
            hold_webhook_ = true;
            break;
        case Point::AfterWebhookBeforeAck:
        case Point::DuringAck:
            // Whatever answer of the first run reaches the queue, before or after the kill, never
            // takes effect.
            queue_.lose_answers_of_new_leases(true);
            break;
        case Point::AfterJobId:
            // The job waits in CUPS until the desk is dead, however late the kill comes.
            ASSERT_TRUE(cups_tool("cupsdisable"));
            break;
        case Point::PrintJobUnanswered:
            relay_->hold = true;
            break;
    }

    {
        auto first = start_desk(1);
        ASSERT_TRUE(reach(*first, kill.point)) << "the first run did not reach " << kill.name;
        first->kill();
    }
    ASSERT_TRUE(cups_tool("cupsenable"));
    relay_->hold = false;
    files_.trickle(file_, 0, 0ms);
    hold_webhook_ = false;
    queue_.lose_answers_of_new_leases(false);
    ASSERT_EQ(queue_.deliveries().size(), 1u);
    EXPECT_FALSE(queue_.acknowledged(message_));

    // The lease of the killed run's delivery runs out: the queue delivers the message again.
    queue_.advance(kPastTheLease);
    redelivered_once();
    if (HasFatalFailure()) {
        return;
    }

    const auto deliveries = queue_.deliveries();
    ASSERT_EQ(deliveries.size(), 2u);
    const auto events = queue_.ack_events();
    ASSERT_EQ(events.size(), 1u);
    for (const AckEvent& event : events) {
        EXPECT_TRUE(event.current) << "an answer with the stale lease " << event.lease_id;
    }
    EXPECT_EQ(events.back().kind, AckEvent::Kind::Ack);
    EXPECT_EQ(events.back().lease_id, deliveries.back().lease_id);
    EXPECT_EQ(events.back().message_id, message_);
    // One Print-Job over both runs, and the restarted desk took up what the killed one left.
    const std::string log = log_text();
    EXPECT_EQ(occurrences(log, "starting status polling..."),
              kill.point == Point::PrintJobUnanswered ? 0u : 1u);
    std::size_t resumed = 0;
    for (const std::string& line : kill.resumed) {
        resumed += occurrences(log, line);
    }
    EXPECT_EQ(resumed, kill.resumed.empty() ? 0u : 1u);
    const auto faults = queue_.protocol_errors();
    EXPECT_TRUE(faults.empty()) << faults.front();
}

INSTANTIATE_TEST_SUITE_P(
    KillPoints, Restart,
    ::testing::Values(
        KillPoint{"BeforePrintJob", Point::BeforePrintJob, {}},
        KillPoint{"AfterJobId", Point::AfterJobId, {kPollsTheEarlierJob}},
        KillPoint{"PrintJobUnanswered", Point::PrintJobUnanswered, {kFindsTheUnansweredJob}},
        KillPoint{"BeforeWebhook", Point::BeforeWebhook, {kKeepsTheCompletedFile}},
        // Killed as the acknowledgement is about to be recorded: either state may be on disk.
        KillPoint{"AfterWebhookBeforeAck",
                  Point::AfterWebhookBeforeAck,
                  {kKeepsTheCompletedFile, kAcknowledgesAgain}},
        KillPoint{"DuringAck", Point::DuringAck, {kAcknowledgesAgain}}),
    [](const ::testing::TestParamInfo<KillPoint>& info) { return std::string(info.param.name); });

TEST_F(DeskRuns, TenPrintJobsKilledBeforeTheirAnswersPrintTenTimesInAll) {
    constexpr int kOrders = 10;
    std::vector<std::string> messages;
    std::vector<std::string> files;
    {
        // A printer the desk has seen no job end on takes one message at a time: one order
        // prints first, so the batch can then go at once.
        const std::string warm_up = push_order(relay_->printer_uri(printer_->name()));
        auto first = start_desk(1);
        ASSERT_TRUE(wait_for(*first, [&] { return queue_.acknowledged(warm_up); }));
        relay_->hold = true;
        for (int i = 0; i < kOrders; ++i) {
            messages.push_back(push_order(relay_->printer_uri(printer_->name())));
            files.push_back(file_);
        }
        // The batch is sent at once; every Print-Job reaches CUPS, no answer reaches the desk.
        ASSERT_TRUE(wait_for(*first, [&] { return relay_->held.load() >= kOrders; }))
            << relay_->held.load() << " Print-Jobs held";
        first->kill();
    }
    relay_->hold = false;
    queue_.advance(kPastTheLease);
    auto second = start_desk(2);
    ASSERT_TRUE(wait_for(*second, [&] {
        for (const std::string& message : messages) {
            if (!queue_.acknowledged(message)) {
                return false;
            }
        }
        return true;
    })) << "not every redelivery was acknowledged";
    second->kill();

    EXPECT_EQ(jobs(true), kOrders + 1) << "completed CUPS jobs, the first order's with them";
    EXPECT_EQ(jobs(false), 0) << "CUPS jobs that would still print";
    for (const std::string& file : files) {
        EXPECT_EQ(webhooks_of(file), 1u) << file;
    }
    const std::string log = log_text();
    EXPECT_EQ(occurrences(log, "starting status polling..."), 1u) << "the first order's only";
    EXPECT_EQ(occurrences(log, kFindsTheUnansweredJob), static_cast<std::size_t>(kOrders));
}

// CUPS loses every job and starts its ids again (a reinstall, a cleared spool) while the desk is
// down; another program's letter gets the id the desk recorded for its order.
TEST_F(DeskRuns, AJobOfAnotherProgramAtTheRecordedIdIsNeitherCountedNorCancelled) {
    test::PrivateCups cups;
    ASSERT_TRUE(cups.error().empty()) << cups.error();
    message_ = push_order(cups.queue_uri());
    // The order's job waits in CUPS until the desk is dead.
    ASSERT_TRUE(cups.tool("cupsdisable desk"));
    {
        auto first = start_desk(1);
        ASSERT_TRUE(wait_for_log(*first, "Job ID: 1, starting status polling..."));
        first->kill();
    }
    ASSERT_TRUE(cups.start_afresh());
    ASSERT_TRUE(cups.tool("cupsenable desk"));
    const fs::path letter = data_ / "letter.txt";
    std::ofstream(letter) << "Dear customer,\n";
    ASSERT_TRUE(cups.tool("lp -d desk -t letter '" + letter.string() + "' | grep -q 'desk-1 '"))
        << "the letter did not become job 1";
    const auto letter_done = std::chrono::steady_clock::now() + kLimit;
    while (cups.completed_jobs() != 1 && std::chrono::steady_clock::now() < letter_done) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(cups.completed_jobs(), 1);

    queue_.advance(kPastTheLease);
    auto second = start_desk(2);
    ASSERT_TRUE(wait_for(*second, [&] { return queue_.acknowledged(message_); }))
        << "the redelivery was not acknowledged";
    second->kill();

    // The letter and the order's own job, each printed once; one webhook, after our job.
    EXPECT_EQ(cups.completed_jobs(), 2);
    EXPECT_EQ(cups.unfinished_jobs(), 0);
    EXPECT_EQ(webhooks_of_file(), 1u);
    const std::string log = log_text();
    EXPECT_EQ(occurrences(log, "Job 1 at CUPS is not the job this desk sent"), 1u);
    EXPECT_EQ(occurrences(log, "Job 2 completed successfully"), 1u);
    EXPECT_EQ(occurrences(log, "Job 1 completed successfully"), 0u);
}

// The desk killed at random moments while a backlog prints on a slow printer, eight times, then
// left to finish: every file reached the printer once and was notified once.
TEST_F(DeskRuns, KilledAtRandomMomentsEveryFilePrintsOnce) {
    test::SocketSink sink(300ms);
    const std::string name = test::unique_queue_name("killed", "raw");
    ASSERT_TRUE(test::lpadmin(
        "-p '" + name + "' -E -v socket://127.0.0.1:" + std::to_string(sink.port()) + " -m raw"));
    test::QueueGuard queue(name);
    const std::string uri = printer_uri_.substr(0, printer_uri_.rfind('/') + 1) + name;
    std::vector<std::string> messages;
    std::vector<std::string> files;
    for (int i = 0; i < 30; ++i) {
        // Twenty orders of one file, ten of two.
        nlohmann::json order = nlohmann::json::array();
        for (int f = 0; f < (i < 20 ? 1 : 2); ++f) {
            const std::string file = "killed-" + std::to_string(::getpid()) + "-" +
                                     std::to_string(i) + "-" + std::to_string(f) + ".pdf";
            files_.put(file, test::one_page_pdf(file), "application/pdf");
            order.push_back(test::sample_attributes_json(file, uri));
            files.push_back(file);
        }
        messages.push_back(queue_.push_json(order));
    }
    auto all_acknowledged = [&] {
        for (const std::string& message : messages) {
            if (!queue_.acknowledged(message)) {
                return false;
            }
        }
        return true;
    };
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> moment(200, 3000);
    int kills = 0;
    for (int run = 1; run <= 8 && !all_acknowledged(); ++run) {
        auto desk = start_desk(run);
        // The kill's moment is the test's input, not a wait for anything.
        std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
        desk->kill();
        ++kills;
        queue_.advance(kPastTheLease);
    }
    auto last = start_desk(9);
    ASSERT_TRUE(wait_for(*last, all_acknowledged)) << "not every order was acknowledged";
    last->kill();

    std::size_t printed_twice = 0;
    std::size_t not_notified = 0;
    const std::vector<std::string> jobs = sink.jobs();
    for (const std::string& file : files) {
        std::size_t at_printer = 0;
        for (const std::string& job : jobs) {
            at_printer += job.find("(" + file + ")") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(at_printer, 1u) << file;
        // A webhook goes out at most once: a kill between its record and its request loses it.
        EXPECT_LE(webhooks_of(file), 1u) << file;
        printed_twice += at_printer > 1 ? 1 : 0;
        not_notified += webhooks_of(file) == 0 ? 1 : 0;
    }
    std::printf(
        "%d kills, %zu files, %zu jobs at the printer, %zu files printed twice, %zu without a "
        "webhook\n",
        kills, files.size(), jobs.size(), printed_twice, not_notified);
}

// --- a ledger the second run cannot write -------------------------------------------------------

// What becomes of the ledger between the two runs.
enum class LedgerChange {
    ReadOnlyFile,    // the file alone read-only (mode 444; for root, a read-only bind mount)
    ReadOnlyFolder,  // the data folder read-only, the killed run's WAL beside the file
    ReadOnlyCopy,    // a read-only folder with the file alone, as copied from another user
    NewerSchema,     // a newer desk's ledger, as after going back to an older release
};

struct BetweenRuns {
    const char* name;
    Point point;
    LedgerChange change;
    // What the second run logs, once, when it takes the message up.
    const char* resumed;
};

void PrintTo(const BetweenRuns& between, std::ostream* out) {
    *out << between.name;
}

bool shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// Read-only bind mounts for root, who writes through any mode bits: a mount is what stops it.
class ReadOnlyMounts {
  public:
    ReadOnlyMounts() = default;
    ~ReadOnlyMounts() { release(); }
    ReadOnlyMounts(const ReadOnlyMounts&) = delete;
    ReadOnlyMounts& operator=(const ReadOnlyMounts&) = delete;

    // Bind-mounts `path` on itself, read-only unless `writable`, with the mounts below it when
    // `below`.
    bool bind(const fs::path& path, bool writable, bool below = false) {
        if (!shell(std::string("mount ") + (below ? "--rbind " : "--bind ") + quoted(path) + " " +
                   quoted(path))) {
            return false;
        }
        mounts_.push_back(path);
        return writable || shell("mount -o remount,bind,ro " + quoted(path));
    }

    // The data folder `folder` read-only; its logs folder still takes the log.
    bool lock_folder(const fs::path& folder) {
        return bind(folder / "logs", true) && bind(folder, false, true) &&
               !shell("touch " + quoted(folder / "probe"));
    }

    // Undoes every mount, the last first.
    void release() {
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) {
            shell("umount -R -l " + quoted(*it));
        }
        mounts_.clear();
    }

  private:
    std::vector<fs::path> mounts_;
};

// Runs `sql` on the ledger as another program would and closes it: the WAL goes into the file.
bool change_ledger(const fs::path& file, const char* sql) {
    sqlite3* db = nullptr;
    const bool done = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
                      sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return done;
}

std::int64_t schema_version(const fs::path& file) {
    sqlite3* db = nullptr;
    sqlite3_stmt* read = nullptr;
    std::int64_t version = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &read, nullptr) == SQLITE_OK &&
        sqlite3_step(read) == SQLITE_ROW) {
        version = sqlite3_column_int64(read, 0);
    }
    sqlite3_finalize(read);
    sqlite3_close(db);
    return version;
}

class UnwritableLedger : public DeskRuns, public ::testing::WithParamInterface<BetweenRuns> {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "only root makes the ledger read-only here (by a mount)";
        }
        DeskRuns::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        message_ = push_order(printer_uri_);
    }
    void TearDown() override {
        mounts_.release();
        DeskRuns::TearDown();
    }

    fs::path folder() const { return data_ / "tavlo"; }
    fs::path ledger() const { return ledger_path(folder()); }

    void change(LedgerChange change) {
        fs::path wal = ledger();
        wal += "-wal";
        switch (change) {
            case LedgerChange::ReadOnlyFile:
                fs::permissions(ledger(), fs::perms::owner_read | fs::perms::group_read |
                                              fs::perms::others_read);
                ASSERT_TRUE(mounts_.bind(ledger(), false));
                break;
            case LedgerChange::ReadOnlyFolder:
                ASSERT_TRUE(fs::exists(wal)) << "the killed run left no WAL";
                ASSERT_TRUE(mounts_.lock_folder(folder()));
                break;
            case LedgerChange::ReadOnlyCopy:
                ASSERT_TRUE(change_ledger(ledger(), "SELECT count(*) FROM messages"));
                ASSERT_FALSE(fs::exists(wal));
                ASSERT_TRUE(mounts_.lock_folder(folder()));
                break;
            case LedgerChange::NewerSchema:
                ASSERT_TRUE(change_ledger(ledger(),
                                          "ALTER TABLE files ADD COLUMN copies INTEGER; "
                                          "PRAGMA user_version=3"));
                break;
        }
    }

    // Holds the first run at `point` until it is killed there.
    void arrange(Point point) {
        switch (point) {
            case Point::AfterJobId:
                ASSERT_TRUE(cups_tool("cupsdisable"));
                break;
            case Point::BeforeWebhook:
                hold_webhook_ = true;
                break;
            case Point::DuringAck:
                queue_.lose_answers_of_new_leases(true);
                break;
            default:
                FAIL() << "no arrangement for this point";
        }
    }

    ReadOnlyMounts mounts_;
};

// What the unwritable ledger records is honoured: the order printed once over both runs, with one
// webhook and one acknowledgement; the file stays where it is, and a newer desk's is not changed.
TEST_P(UnwritableLedger, WhatItRecordsIsNeitherPrintedNorNotifiedAgain) {
    const BetweenRuns& between = GetParam();
    arrange(between.point);
    {
        auto first = start_desk(1);
        ASSERT_TRUE(reach(*first, between.point)) << "the first run did not reach the point";
        first->kill();
    }
    ASSERT_TRUE(cups_tool("cupsenable"));
    hold_webhook_ = false;
    queue_.lose_answers_of_new_leases(false);
    change(between.change);
    const std::string before = read_file(ledger());

    queue_.advance(kPastTheLease);
    redelivered_once();
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_EQ(queue_.ack_events().size(), 1u);
    EXPECT_TRUE(queue_.ack_events().back().current);
    const std::string log = log_text();
    EXPECT_EQ(occurrences(log, "starting status polling..."), 1u);
    EXPECT_EQ(occurrences(log, between.resumed), 1u);
    const bool newer = between.change == LedgerChange::NewerSchema;
    EXPECT_EQ(occurrences(log, newer ? "is of a newer desk" : "cannot be written ("), 1u);
    for (const auto& entry : fs::directory_iterator(folder())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("ledger.sqlite3.bad-"))
            << entry.path();
    }
    if (newer) {
        EXPECT_EQ(read_file(ledger()), before);
        EXPECT_EQ(schema_version(ledger()), 3);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, UnwritableLedger,
    ::testing::Values(BetweenRuns{"ReadOnlyFile", Point::DuringAck, LedgerChange::ReadOnlyFile,
                                  kAcknowledgesAgain},
                      BetweenRuns{"ReadOnlyFolder", Point::DuringAck, LedgerChange::ReadOnlyFolder,
                                  kAcknowledgesAgain},
                      BetweenRuns{"ReadOnlyFolderBeforeWebhook", Point::BeforeWebhook,
                                  LedgerChange::ReadOnlyFolder, kKeepsTheCompletedFile},
                      BetweenRuns{"ReadOnlyCopy", Point::DuringAck, LedgerChange::ReadOnlyCopy,
                                  kAcknowledgesAgain},
                      BetweenRuns{"NewerSchema", Point::DuringAck, LedgerChange::NewerSchema,
                                  kAcknowledgesAgain},
                      BetweenRuns{"NewerSchemaAfterJobId", Point::AfterJobId,
                                  LedgerChange::NewerSchema, kPollsTheEarlierJob}),
    [](const ::testing::TestParamInfo<BetweenRuns>& info) { return std::string(info.param.name); });

// --- a data folder the desk cannot write ---------------------------------------------------------

class UnwritableDataFolder : public DeskRuns {
  protected:
    void TearDown() override {
        mounts_.release();
        if (!data_.empty()) {
            std::error_code ignored;
            fs::permissions(folder(), fs::perms::owner_write, fs::perm_options::add, ignored);
        }
        DeskRuns::TearDown();
    }

    fs::path folder() const { return data_ / "tavlo"; }

    // The desk's user may not write its data folder: its mode, and for root a read-only mount. The
    // logs folder still takes the log.
    bool lock_folder() {
        fs::create_directories(folder() / "logs");
        fs::permissions(folder(),
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        return ::geteuid() == 0 ? mounts_.lock_folder(folder())
                                : !shell("touch " + quoted(folder() / "probe"));
    }

    ReadOnlyMounts mounts_;
};

// No spool folder and no ledger can be made there: the file waits in the system's temporary
// folder instead, and the order prints once, is notified once and acknowledged at its first
// delivery.
TEST_F(UnwritableDataFolder, AnOrderPrintsOnceAndIsAcknowledged) {
    ASSERT_TRUE(lock_folder());
    message_ = push_order(printer_uri_);
    acknowledged_once(1);
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_EQ(queue_.deliveries().size(), 1u);
    const auto events = queue_.ack_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.back().kind, AckEvent::Kind::Ack);
    const std::string log = log_text();
    EXPECT_EQ(occurrences(log, "Cannot create a spool file"), 0u);
    EXPECT_EQ(occurrences(log, "cannot be written; files wait in "), 1u);
    EXPECT_FALSE(fs::exists(folder() / "spool"));
    EXPECT_FALSE(fs::exists(ledger_path(folder())));
}

}  // namespace
}  // namespace tavlo
