/*
 * Tests the logging module. install(dir, optional console fd) opens a file for the current local
 * day in dir and a console sink. Each record becomes one line, "date time LEVEL target message",
 * and records below Info reach neither sink. LogCapture collects records in memory whether or not
 * anything is installed, and ScopedClock puts the test's SettableClock in place of the real clock.
 * The fixture pins TZ, makes a temporary directory and sets a fixed local time before each test,
 * then undoes all of it after.
 */
#include "base/logging.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/settable_clock.hpp"

namespace tavlo::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::ElementsAre;

// Targets as the program's own look.
constexpr std::string_view app = "kelvaro";
constexpr std::string_view ipp = "kelvaro::ipp";

// Reads the whole file as raw bytes, so line ends are compared exactly.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class LoggingTest : public testing::Test {
  protected:
    // A fixed zone east of UTC with no daylight saving, so local midnight is 18:30 UTC and a
    // sink that used UTC dates would put both records of the midnight test in one file.
    static constexpr const char* kZone = "XST-5:30";

    // TZ is saved before it is overwritten, so TearDown can restore or unset it. tzset makes the C
    // library pick up the new zone.
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) {
            saved_tz_ = tz;
        }
        setenv("TZ", kZone, 1);
        tzset();
        char pattern[] = "/tmp/tavlo-logging-XXXXXX";
        // mkdtemp fills in the X characters of pattern in place and creates the directory.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // Clocks from a SettableClock read its latest setting, so set_local can still move this
        // installed clock afterwards.
        scoped_clock_.emplace(clock_.clock());
        set_local(2024, 3, 5, 14, 7, 9);
    }

    void TearDown() override {
        // The sinks are uninstalled first, so their files are closed before the directory is
        // removed.
        uninstall();
        scoped_clock_.reset();
        fs::remove_all(dir_);
        if (saved_tz_) {
            setenv("TZ", saved_tz_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    // Sets the injected clock to a wall-clock time in kZone.
    void set_local(int y, unsigned m, unsigned d, int h, int min, int s) {
        auto date = sys_days(year(y) / month(m) / std::chrono::day(d));
        // Turns local time in kZone into UTC by subtracting its +5:30 offset: 14:07:09 local
        // becomes 08:37:09 UTC.
        auto t = date + hours(h) + minutes(min) + seconds(s) - (hours(5) + minutes(30));
        clock_.set(time_point_cast<system_clock::duration>(t));
    }

    fs::path dir_;
    test::SettableClock clock_;
    // Optional so SetUp can install it once clock_ exists and TearDown can remove it before the
    // directory goes.
    std::optional<ScopedClock> scoped_clock_;
    std::optional<std::string> saved_tz_;
};

TEST_F(LoggingTest, writesOneLinePerRecordToConsoleAndDailyFile) {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(install(dir_).has_value());
    info(app, "desk client started, version {}", 42);
    // flush comes before reading the captured stdout, so the console line has been written by
    // then.
    flush();
    std::string console = testing::internal::GetCapturedStdout();

    const std::string line = "2024-03-05 14:07:09 INFO kelvaro desk client started, version 42\n";
    EXPECT_EQ(console, line);
    // The file is named after the local date of the record, plus .log.
    EXPECT_EQ(read_file(dir_ / "2024-03-05.log"), line);
}

// The level is written in capitals, and the target is written as given, whatever its form.
TEST_F(LoggingTest, levelNamesAreCapitalisedAndEveryTargetIsKept) {
    struct Case {
        Level level;
        std::string_view target;
        std::string line;
    };
    const Case cases[] = {
        {Level::Error, ipp, "2024-03-05 14:07:09 ERROR kelvaro::ipp message\n"},
        {Level::Warn, ipp, "2024-03-05 14:07:09 WARN kelvaro::ipp message\n"},
        {Level::Info, app, "2024-03-05 14:07:09 INFO kelvaro message\n"},
        {Level::Warn, "some::crate", "2024-03-05 14:07:09 WARN some::crate message\n"},
    };
    ASSERT_TRUE(install(dir_).has_value());
    std::string expected;
    for (const auto& c : cases) {
        switch (c.level) {
            case Level::Error:
                error(c.target, "message");
                break;
            case Level::Warn:
                warn(c.target, "message");
                break;
            default:
                info(c.target, "message");
        }
        expected += c.line;
    }
    EXPECT_EQ(read_file(dir_ / "2024-03-05.log"), expected);
}

TEST_F(LoggingTest, debugRecordsReachNeitherSink) {
    // A capture with a Debug threshold sees debug records, even though the sinks drop them.
    LogCapture everything(Level::Debug);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(install(dir_).has_value());
    debug(app, "noisy {}", 1);
    info(app, "kept");
    flush();
    std::string console = testing::internal::GetCapturedStdout();

    const std::string line = "2024-03-05 14:07:09 INFO kelvaro kept\n";
    EXPECT_EQ(console, line);
    EXPECT_EQ(read_file(dir_ / "2024-03-05.log"), line);
    EXPECT_THAT(everything.records(), ElementsAre(Record{Level::Debug, "kelvaro", "noisy 1"},
                                                  Record{Level::Info, "kelvaro", "kept"}));
}

// shared_target returns whatever set_shared_target last stored, including an empty target.
TEST_F(LoggingTest, linesOfTheSharedRoomsCarryTheTargetTheProgramNamed) {
    LogCapture capture(Level::Info);
    set_shared_target(app);
    error(shared_target(), "task {} failed", 7);
    set_shared_target("");
    error(shared_target(), "before a name");
    EXPECT_THAT(capture.records(), ElementsAre(Record{Level::Error, "kelvaro", "task 7 failed"},
                                               Record{Level::Error, "", "before a name"}));
}

// install creates the day's file at once, empty, before any record.
TEST_F(LoggingTest, installOpensTheDaysFileAtOnce) {
    ASSERT_TRUE(install(dir_).has_value());
    EXPECT_TRUE(fs::exists(dir_ / "2024-03-05.log"));
    EXPECT_EQ(fs::file_size(dir_ / "2024-03-05.log"), 0u);
}

// Each record picks its file by the local date of its own time, so one install writes to two files
// across midnight.
TEST_F(LoggingTest, recordAfterLocalMidnightGoesToTheNextDaysFile) {
    set_local(2024, 3, 5, 23, 59, 59);
    ASSERT_TRUE(install(dir_).has_value());
    info(app, "before midnight");
    set_local(2024, 3, 6, 0, 0, 1);
    info(app, "after midnight");

    EXPECT_EQ(read_file(dir_ / "2024-03-05.log"),
              "2024-03-05 23:59:59 INFO kelvaro before midnight\n");
    EXPECT_EQ(read_file(dir_ / "2024-03-06.log"),
              "2024-03-06 00:00:01 INFO kelvaro after midnight\n");
}

TEST_F(LoggingTest, secondInstallOnTheSameDayAppends) {
    // A file already present is kept. Both the first and the second install append to it.
    std::ofstream(dir_ / "2024-03-05.log") << "2024-03-05 08:00:00 INFO kelvaro earlier run\n";
    ASSERT_TRUE(install(dir_).has_value());
    info(app, "first");
    uninstall();
    set_local(2024, 3, 5, 14, 8, 0);
    ASSERT_TRUE(install(dir_).has_value());
    info(app, "second");

    EXPECT_EQ(read_file(dir_ / "2024-03-05.log"),
              "2024-03-05 08:00:00 INFO kelvaro earlier run\n"
              "2024-03-05 14:07:09 INFO kelvaro first\n"
              "2024-03-05 14:08:00 INFO kelvaro second\n");
}

// Text passed as an argument is inserted as it is; braces and percent signs in it are never read
// as format specs.
TEST_F(LoggingTest, outsideTextIsNeverAFormatString) {
    LogCapture capture;
    ASSERT_TRUE(install(dir_).has_value());
    const std::string outside = "name {} {0} {:>10} }{ %s";
    info(app, "{}", outside);
    warn(ipp, "printer {} said no", outside);

    EXPECT_EQ(read_file(dir_ / "2024-03-05.log"),
              "2024-03-05 14:07:09 INFO kelvaro name {} {0} {:>10} }{ %s\n"
              "2024-03-05 14:07:09 WARN kelvaro::ipp printer name {} {0} {:>10} }{ %s said no\n");
    EXPECT_THAT(capture.records(), ElementsAre(Record{Level::Info, "kelvaro", outside},
                                               Record{Level::Warn, "kelvaro::ipp",
                                                      "printer " + outside + " said no"}));
}

TEST_F(LoggingTest, lineBreaksInAMessageCannotStartAnotherLine) {
    LogCapture capture;
    ASSERT_TRUE(install(dir_).has_value());
    // In the file, CR, LF and ESC are written as escapes so that one record stays one line. The
    // tab is left as it is.
    info(app, "body: {}", "ok\n2024-03-05 00:00:00 ERROR kelvaro forged\r\x1b[2J\ttab");

    EXPECT_EQ(read_file(dir_ / "2024-03-05.log"),
              "2024-03-05 14:07:09 INFO kelvaro body: ok\\n2024-03-05 00:00:00 ERROR kelvaro "
              "forged\\r\\x1b[2J\ttab\n");
    // Readers of records see the message as it was given.
    EXPECT_EQ(capture.records().at(0).message,
              "body: ok\n2024-03-05 00:00:00 ERROR kelvaro forged\r\x1b[2J\ttab");
}

TEST_F(LoggingTest, installFailsWhenTheDaysFileCannotBeOpened) {
    // A directory that does not exist is not created. The error names the file install tried to
    // open.
    auto result = install(dir_ / "missing");
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error(), testing::HasSubstr("2024-03-05.log"));

    // A directory sitting where the day's file should be also makes install fail.
    fs::create_directory(dir_ / "2024-03-05.log");  // a folder where the file should be
    EXPECT_FALSE(install(dir_).has_value());
}

TEST_F(LoggingTest, captureSeesRecordsWithoutAnyInstall) {
    // A default capture keeps Info and above, which is why the debug record below is missing.
    LogCapture capture;
    info(app, "a {}", "b");
    debug(app, "dropped below info");
    error(ipp, "c");
    EXPECT_THAT(capture.records(), ElementsAre(Record{Level::Info, "kelvaro", "a b"},
                                               Record{Level::Error, "kelvaro::ipp", "c"}));
    EXPECT_TRUE(capture.contains(Level::Error, ipp, "c"));
    // count("a") matches only the one record whose message contains that text.
    EXPECT_EQ(capture.count("a"), 1u);
    capture.clear();
    EXPECT_TRUE(capture.records().empty());
}

TEST_F(LoggingTest, concurrentWritersNeverShareALine) {
    // Four threads each write 300 records. Each line must parse whole, with a single thread's
    // payload and that thread's indices in order, and the total must be 1200.
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    ASSERT_TRUE(install(dir_).has_value());
    testing::internal::CaptureStdout();
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                const std::string payload(200, static_cast<char>('a' + t));
                for (int i = 0; i < kLines; ++i) {
                    info(app, "{} {} {}", t, i, payload);
                }
            });
        }
    }
    flush();
    testing::internal::GetCapturedStdout();

    std::ifstream in(dir_ / "2024-03-05.log");
    std::vector<int> next(kThreads, 0);
    std::string line;
    int total = 0;
    while (std::getline(in, line)) {
        int t = -1, i = -1;
        char payload[256] = {};
        // %255s stops at white space. The payload has none, so it reads the full 200 characters,
        // and any mixing of lines breaks the count of 3 or the payload match.
        ASSERT_EQ(std::sscanf(line.c_str(), "2024-03-05 14:07:09 INFO kelvaro %d %d %255s", &t, &i,
                              payload),
                  3)
            << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(i, next[t]++) << "lines of one thread stay in order";
        EXPECT_EQ(std::string(payload), std::string(200, static_cast<char>('a' + t)));
        ++total;
    }
    EXPECT_EQ(total, kThreads * kLines);
}

// A console that nobody reads (a full pipe) holds up no thread that logs: what it cannot take is
// dropped there, and the daily file keeps every line.
TEST_F(LoggingTest, AConsoleNobodyReadsHoldsNothingUp) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // The write end of a pipe nobody reads serves as the console.
    ASSERT_TRUE(install(dir_, pipe_fds[1]).has_value());
    // Far more than the pipe (64 KiB) and the console's buffer take.
    constexpr int kLines = 20'000;
    const std::string payload(200, 'x');
    for (int i = 0; i < kLines; ++i) {
        info(app, "{} {}", i, payload);
    }
    // Returns although the console is stuck.
    flush();

    std::ifstream in(dir_ / "2024-03-05.log");
    int lines = 0;
    for (std::string line; std::getline(in, line);) {
        ++lines;
    }
    EXPECT_EQ(lines, kLines);

    // Whatever reached the console came whole, line by line, from the start. The pipe ends once
    // the console's writer has given up its copy of the write end.
    uninstall();
    ::close(pipe_fds[1]);
    std::string console;
    char buffer[65536];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        console.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    // Less than the full output reached the pipe, which shows console lines were dropped, yet the
    // file above holds every line.
    EXPECT_LT(console.size(), kLines * payload.size());
    EXPECT_TRUE(console.ends_with("\n"));
    EXPECT_TRUE(console.starts_with("2024-03-05 14:07:09 INFO kelvaro 0 "));
}

}  // namespace
}  // namespace tavlo::log
