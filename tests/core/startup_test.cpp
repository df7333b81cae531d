/*
 * Tests the start of the desk program. `prepare_startup` makes the data folders and a daily log
 * file. `load_config` falls back to built-in settings when the config file is missing or is not a
 * regular file. Each fixture test runs in its own temporary data folder. Log lines are read back
 * from disk after `log::flush`, and the logger is uninstalled between starts. The app icon decoder
 * is tested on the shipped PNG and on garbage bytes.
 */
#include "core/startup.hpp"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <span>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/logging.hpp"
#include "core/app_icon.hpp"
#include "core/config.hpp"
#include "core/origins.hpp"
#include "support/config_files.hpp"

namespace tavlo {
namespace {

// The origins a program variant would hand over; only the order service's reaches the
// configuration (the fallback's `baseUrl`).
const Origins kOrigins{.cups = "http://localhost:6310",
                       .queue_api = "https://queue.example",
                       .order_service = "https://orders.example"};

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;

// Gives each test a fresh folder under /tmp, removed afterwards.
class StartupTest : public testing::Test {
  protected:
    void SetUp() override {
        // `mkdtemp` rewrites the XXXXXX in place, so the pattern must be a writable array, not a
        // literal.
        char pattern[] = "/tmp/tavlo-startup-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        data_ = pattern;
    }
    void TearDown() override {
        // Uninstalls logging before the folder it may be writing into is deleted.
        log::uninstall();
        fs::remove_all(data_);
    }

    // Reads a whole file into a string; a file that cannot be opened reads as empty.
    static std::string read(const fs::path& p) {
        std::ifstream in(p);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path data_;
};

TEST_F(StartupTest, firstStartCreatesFoldersAndLogsTheFallbackToTodaysFile) {
    auto paths = prepare_startup(data_);
    ASSERT_TRUE(paths.has_value()) << paths.error();
    EXPECT_TRUE(fs::is_directory(data_ / "tavlo" / "logs"));
    EXPECT_EQ(paths->config_file, data_ / "tavlo" / "config.json");

    // With no config file present, the fallback takes `base_url` from the order service origin and
    // leaves every credential and id unset.
    Config config = load_config(data_, kOrigins);
    EXPECT_EQ(config.s3_base_url, "http://localhost:8000/");
    EXPECT_EQ(config.base_url, kOrigins.order_service);
    EXPECT_FALSE(config.webhook_url || config.tavlo_key || config.cf_account_id ||
                 config.cf_queue_id || config.cf_api_token || config.cups_username ||
                 config.cups_password);
    EXPECT_FALSE(fs::exists(paths->config_file)) << "the configuration is never written";

    // The log file is named for today's local date as YYYY-MM-DD.log.
    std::time_t now = std::time(nullptr);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", std::localtime(&now));
    fs::path log_file = data_ / "tavlo" / "logs" / (std::string(day) + ".log");
    ASSERT_TRUE(fs::exists(log_file));
    std::string text = read(log_file);
    // Each line is "date time LEVEL kelvaro message".
    const std::regex line(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} (INFO|WARN|ERROR) kelvaro .+)");
    std::istringstream lines(text);
    std::string first;
    std::string second;
    // The first line is the INFO written at start, the second the WARN from `load_config`. Its
    // text carries the system error for the missing file.
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_TRUE(std::regex_match(first, line)) << first;
    EXPECT_THAT(first, HasSubstr(" INFO kelvaro "));
    EXPECT_THAT(second, HasSubstr(" WARN kelvaro Failed to read config, using fallback: "));
    EXPECT_THAT(second, HasSubstr("No such file or directory"));
}

TEST_F(StartupTest, secondStartOnTheSameDayAppendsAndKeepsFolders) {
    ASSERT_TRUE(prepare_startup(data_).has_value());
    // Uninstalling between the two calls stands in for a restart of the program.
    log::uninstall();
    ASSERT_TRUE(prepare_startup(data_).has_value());
    log::flush();
    std::size_t files = 0;
    std::string text;
    for (const auto& entry : fs::directory_iterator(data_ / "tavlo" / "logs")) {
        ++files;
        text = read(entry.path());
    }
    EXPECT_EQ(files, 1u);
    // One file holding exactly two lines means each start appended its single line to the same
    // day's file instead of replacing it.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

// A FIFO would block a reader opening it, and /dev/zero never ends. Both must give the fallback
// with a "Not a regular file" warning. `load_config_within` bounds the wait at 60 s.
TEST_F(StartupTest, aConfigPathThatIsNoFileLogsTheFallbackAndStartUpGoesOn) {
    const std::pair<const char*, std::function<void(const fs::path&)>> cases[] = {
        {"fifo", test::make_config_fifo},
        {"zero", [](const fs::path& d) { test::make_config_link(d, "/dev/zero"); }},
    };
    for (const auto& [name, make] : cases) {
        // Each case gets its own data folder, so the two do not share logs.
        const fs::path data = data_ / name;
        auto paths = prepare_startup(data);
        ASSERT_TRUE(paths.has_value()) << paths.error();
        make(data);
        // A start that waited here would never open its window.
        const auto config = test::load_config_within(data, kOrigins, std::chrono::seconds(60));
        EXPECT_EQ(config, fallback_config(kOrigins)) << name;
        // Flushing makes the warning readable on disk. Uninstalling lets the next case's start
        // install its own log.
        log::flush();
        log::uninstall();

        std::string text;
        for (const auto& entry : fs::directory_iterator(data / "tavlo" / "logs")) {
            text += read(entry.path());
        }
        EXPECT_THAT(text, HasSubstr(" WARN kelvaro Failed to read config, using fallback: Not a "
                                    "regular file\n"))
            << name;
    }
}

// When the logs path is a plain file, startup fails with the logs-dir message. The capture shows
// nothing was logged before that failure.
TEST_F(StartupTest, aFileWhereTheLogFolderShouldBeStopsBeforeAnythingIsLogged) {
    fs::create_directories(data_ / "tavlo");
    std::ofstream(data_ / "tavlo" / "logs") << "not a folder";
    log::LogCapture capture;
    auto paths = prepare_startup(data_);
    ASSERT_FALSE(paths.has_value());
    EXPECT_THAT(paths.error(), StartsWith("failed to create logs dir"));
    EXPECT_TRUE(capture.records().empty());
}

// Even when it is the app folder itself that is a plain file, the error names the logs dir.
TEST_F(StartupTest, aFileWhereTheAppFolderShouldBeStopsWithTheLogsDirText) {
    std::ofstream(data_ / "tavlo") << "not a folder";
    auto paths = prepare_startup(data_);
    ASSERT_FALSE(paths.has_value());
    EXPECT_THAT(paths.error(), StartsWith("failed to create logs dir"));
}

// Loads the icon from TAVLO_SOURCE_DIR, or the current directory when that is unset.
TEST(AppIconTest, decodesA512SquareRgbaImageAndRejectsGarbage) {
    std::ifstream in(
        std::string(std::getenv("TAVLO_SOURCE_DIR") ? std::getenv("TAVLO_SOURCE_DIR") : ".") +
            "/icons/icon.png",
        std::ios::binary);
    std::string png{std::istreambuf_iterator<char>(in), {}};
    ASSERT_FALSE(png.empty());
    auto image =
        decode_image(std::span(reinterpret_cast<const unsigned char*>(png.data()), png.size()));
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(image->width, 512);
    EXPECT_EQ(image->height, 512);
    // RGBA holds 4 bytes per pixel: 512 × 512 × 4 = 1,048,576 bytes.
    EXPECT_EQ(image->rgba.size(), 512u * 512u * 4u);

    const unsigned char garbage[] = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    auto bad = decode_image(garbage);
    ASSERT_FALSE(bad.has_value());
    // Undecodable bytes yield an error with some text, not an empty one.
    EXPECT_FALSE(bad.error().empty());
}

}  // namespace
}  // namespace tavlo
