/*
 * Tests reading the configuration. parse_config turns JSON text into a Config or an error text,
 * and load_config reads the file at config_path under a data folder. When anything goes wrong,
 * load_config falls back to fallback_config built from the origins and logs one warning naming the
 * cause. The parser cases cover an object keyed by names and aliases and a nine-value array in
 * field order, and show that any fault refuses the whole text. The loader cases build real files,
 * folders, FIFOs and links in a fresh temporary folder and read the warnings back from a log
 * capture.
 */
#include "core/config.hpp"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/logging.hpp"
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
using testing::Not;

// The Config that the smallest valid text, object() with nothing added, parses to: the two
// required fields are set and every optional field is absent.
Config required_only() {
    Config c;
    c.s3_base_url = "https://files.example/";
    c.base_url = "https://orders.example";
    return c;
}

// Returns a copy of c with one optional text field, chosen by member pointer, set to value. For
// example, with(required_only(), &Config::cf_queue_id, "q") is what adding "queueName": "q" parses
// to.
Config with(Config c, std::optional<std::string> Config::* field, std::string value) {
    c.*field = std::move(value);
    return c;
}

// The two required keys, with the values required_only holds, so any text built on them parses to
// that config plus whatever is added.
constexpr const char* kRequired =
    R"("s3BaseUrl": "https://files.example/", "baseUrl": "https://orders.example")";

// Wraps the required keys and an optional tail in braces. object(R"("x": 1)") gives {"s3BaseUrl":
// ..., "baseUrl": ..., "x": 1}, and object() gives just the two keys with no stray comma.
std::string object(const std::string& more = "") {
    return "{" + std::string(kRequired) + (more.empty() ? "" : ", " + more) + "}";
}

TEST(ConfigReader, ReadsTheFileForms) {
    struct Case {
        std::string name;
        std::string text;
        Config expected;
    };
    // Aggregate order is field order: s3_base_url, webhook_url, tavlo_key, base_url,
    // cf_account_id, cf_queue_id, cf_api_token, cups_username, cups_password. The array form and
    // the fill table below use the same order.
    const Config all{"s3", "wh", "key", "base", "acct", "queue", "token", "user", "pass"};
    const std::vector<Case> cases = {
        {"only the two required fields", object(), required_only()},
        {"queueName stands for cfQueueId", object(R"("queueName": "q")"),
         with(required_only(), &Config::cf_queue_id, "q")},
        {"aliases of the account id", object(R"("cf_account_id": "a")"),
         with(required_only(), &Config::cf_account_id, "a")},
        {"aliases of the token", object(R"("cf_token": "t")"),
         with(required_only(), &Config::cf_api_token, "t")},
        {"null is absent, the empty text is present",
         object(R"("webhookUrl": null, "tavloKey": "")"),
         with(required_only(), &Config::tavlo_key, "")},
        {"other keys are skipped whatever they hold",
         object(R"("extra": {"s3BaseUrl": 1, "x": [[], {}]}, "list": [1, "a"], "S3BaseUrl": 5)"),
         required_only()},
        {"texts are kept as written", R"({"s3BaseUrl": "  a\u00e9 ", "baseUrl": ""})",
         Config{"  a\xC3\xA9 ", {}, {}, "", {}, {}, {}, {}, {}}},
        {"all nine fields", R"({"cupsPassword": "pass", "cupsUsername": "user",
            "apiToken": "token", "cf_queue_name": "queue", "accountId": "acct", "baseUrl": "base",
            "tavloKey": "key", "webhookUrl": "wh", "s3BaseUrl": "s3"})",
         all},
        {"array form of nine values",
         R"(["https://files.example/", null, null, "https://orders.example", null, null, null,
             null, null])",
         required_only()},
        {"array form with every value",
         R"(["s3", "wh", "key", "base", "acct", "queue", "token", "user", "pass"])", all},
        {"blank lines after the object", object() + "\n\n \t\r\n", required_only()},
        {"whitespace before the object", " \n\t" + object(), required_only()},
    };
    // ASSERT_TRUE stops at the first text that fails to parse and prints the case name with the
    // parser's error.
    for (const Case& c : cases) {
        auto config = parse_config(c.text);
        ASSERT_TRUE(config) << c.name << ": " << config.error();
        EXPECT_EQ(*config, c.expected) << c.name;
    }
}

// Each text must be rejected outright, never half read, and errors are matched as substrings, so
// some cases pin only the message and not the position. Two spellings of one field clash and are
// reported under one key: accountId plus cf_account_id reports cfAccountId. A null still counts as
// given for that check. Eight array values give a length error, while ten give trailing
// characters.
TEST(ConfigReader, RefusesTheWholeFileForAnyFault) {
    struct Case {
        std::string name;
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"empty file", "", "EOF while parsing a value at line 1 column 0"},
        {"only whitespace", "  \n ", "EOF while parsing a value at line 2 column 1"},
        {"baseUrl alone", R"({"baseUrl": "b"})", "missing field `s3BaseUrl` at line 1 column 16"},
        {"empty object", "{}", "missing field `s3BaseUrl` at line 1 column 2"},
        {"s3BaseUrl alone", R"({"s3BaseUrl": "s"})", "missing field `baseUrl` at line 1 column 18"},
        {"capital S is another key", R"({"S3BaseUrl": "s", "baseUrl": "b"})",
         "missing field `s3BaseUrl`"},
        {"cfQueueId and queueId", object(R"("cfQueueId": "a", "queueId": "b")"),
         "duplicate field `cfQueueId`"},
        {"two aliases of one field", object(R"("accountId": "a", "cf_account_id": "b")"),
         "duplicate field `cfAccountId`"},
        {"a null counts as given", object(R"("apiToken": null, "cfApiToken": "t")"),
         "duplicate field `cfApiToken`"},
        {"a required field twice", object(R"("baseUrl": "again")"), "duplicate field `baseUrl`"},
        {"a number", object(R"("cupsUsername": 5)"),
         "invalid type: integer, expected a string at line 1 column 94"},
        {"a boolean", object(R"("webhookUrl": true)"),
         "invalid type: boolean `true`, expected a string"},
        {"null for a required field", R"({"s3BaseUrl": null, "baseUrl": "b"})",
         "invalid type: null, expected a string at line 1 column 15"},
        {"a number for a required field", R"({"s3BaseUrl": 1.5, "baseUrl": "b"})",
         "invalid type: floating point, expected a string"},
        {"eight values", R"(["s", null, null, "b", null, null, null, null])",
         "invalid length 8, expected struct Config with 9 elements at line 1 column 46"},
        {"ten values", R"(["s", null, null, "b", null, null, null, null, null, null])",
         "trailing characters at line 1 column 54"},
        {"a second object", object() + " {}", "trailing characters"},
        {"other text after it", object() + "\n#", "trailing characters at line 2 column 1"},
        {"a byte-order mark", "\xEF\xBB\xBF" + object(),
         "unexpected byte order mark at line 1 column 1"},
        {"a string", R"("https://files.example/")",
         "invalid type: string, expected struct Config at line 1 column 1"},
        {"a number", "7", "invalid type: integer, expected struct Config at line 1 column 1"},
        {"malformed", R"({"s3BaseUrl": "s",})", "trailing comma at line 1 column 19"},
        {"valid token, invalid queue id", object(R"("cfApiToken": "t", "cfQueueId": 3)"),
         "invalid type: integer, expected a string"},
    };
    for (const Case& c : cases) {
        auto config = parse_config(c.text);
        ASSERT_FALSE(config) << c.name;
        EXPECT_THAT(config.error(), HasSubstr(c.error)) << c.name;
    }
}

// Every text here is invalid and puts the same digits or string into a value, a key, an array
// item, a bad escape or trailing text. The error must name the fault without echoing any of them.
TEST(ConfigReader, ErrorTextsNeverShowAValueOfTheFile) {
    const std::string secret = "hunter2-9876543210";
    const std::vector<std::string> texts = {
        R"({"cupsPassword": 9876543210})",
        object(R"("cupsPassword": 9876543210.5)"),
        object(R"("cfApiToken": -9876543210)"),
        R"("hunter2-9876543210")",
        R"(["hunter2-9876543210"])",
        R"([9876543210, null, null, "b", null, null, null, null, null])",
        object(R"("cfApiToken": "hunter2-9876543210", "cfApiToken": "hunter2-9876543210")"),
        object(R"("hunter2-9876543210": 1, "cupsPassword": ["hunter2-9876543210"])"),
        object(R"("cupsPassword": "hunter2-9876543210\q")"),
        object(R"("cupsPassword": "hunter2-9876543210")") + "hunter2-9876543210",
        R"({"s3BaseUrl": "hunter2-9876543210", "baseUrl": {"hunter2-9876543210": 1}})",
    };
    for (const std::string& text : texts) {
        auto config = parse_config(text);
        ASSERT_FALSE(config) << text;
        EXPECT_THAT(config.error(), Not(HasSubstr("9876543210"))) << config.error();
        EXPECT_THAT(config.error(), Not(HasSubstr("hunter2"))) << config.error();
    }
    EXPECT_THAT(parse_config(R"({"cupsPassword": 9876543210})").error(),
                Not(HasSubstr("9876543210")));
}

// Each key or alias fills the field of its number (in field order) and no other; a key of another
// spelling is skipped.
TEST(ConfigReader, KeysAndAliasesFillTheFieldOfTheirNumber) {
    struct Case {
        const char* key;
        std::optional<std::size_t> index;
    };
    const Case cases[] = {
        {"s3BaseUrl", 1},    {"webhookUrl", 2},   {"tavloKey", 3},      {"baseUrl", 4},
        {"cfAccountId", 5},  {"accountId", 5},    {"cf_account_id", 5}, {"cfQueueId", 6},
        {"queueId", 6},      {"queueName", 6},    {"cf_queue_id", 6},   {"cf_queue_name", 6},
        {"cfApiToken", 7},   {"apiToken", 7},     {"cf_token", 7},      {"cf_api_token", 7},
        {"cupsUsername", 8}, {"cupsPassword", 9}, {"S3BaseUrl", {}},    {"s3baseurl", {}},
        {"s3_base_url", {}}, {"webhook_url", {}}, {"cf_api_Token", {}}, {"", {}},
        {"baseUrl ", {}},
    };
    const std::function<void(Config&)> fill[] = {
        [](Config& c) { c.s3_base_url = "x"; },   [](Config& c) { c.webhook_url = "x"; },
        [](Config& c) { c.tavlo_key = "x"; },     [](Config& c) { c.base_url = "x"; },
        [](Config& c) { c.cf_account_id = "x"; }, [](Config& c) { c.cf_queue_id = "x"; },
        [](Config& c) { c.cf_api_token = "x"; },  [](Config& c) { c.cups_username = "x"; },
        [](Config& c) { c.cups_password = "x"; },
    };
    // For "queueId" (field 6) the text is {"s3BaseUrl": "", "baseUrl": "", "queueId": "x"}, and
    // the expected config is the default one with cf_queue_id "x". For "baseUrl " (no number) the
    // key is skipped and the default config is expected.
    for (const Case& c : cases) {
        // The two required fields are given unless the key under test is one of them.
        std::string text = "{";
        // An absent index compares unequal to 1, so keys without a field still get both required
        // keys.
        if (c.index != 1u) {
            text += R"("s3BaseUrl": "", )";
        }
        if (c.index != 4u) {
            text += R"("baseUrl": "", )";
        }
        text += "\"" + std::string(c.key) + "\": \"x\"}";
        Config expected;
        if (c.index) {
            // Field numbers start at 1 and the table at 0.
            fill[*c.index - 1](expected);
        }
        const auto config = parse_config(text);
        ASSERT_TRUE(config) << c.key << ": " << config.error();
        EXPECT_TRUE(*config == expected) << c.key;
    }
}

// Each test gets its own temporary data folder, removed afterwards, and a log capture, so the
// warnings from load_config can be read back.
class LoadConfigTest : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the Xs in place and creates the folder, returning null on failure.
        char pattern[] = "/tmp/tavlo-config-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    void write(const std::string& text) {
        fs::create_directories(dir_ / "tavlo");
        // Binary mode keeps the text byte for byte, so error positions and the size check see
        // exactly what was written.
        std::ofstream(config_path(dir_), std::ios::binary) << text;
    }

    // Returns the captured messages in order. It checks on the way that each one is a warning with
    // target kelvaro, so any other log line fails the test.
    std::vector<std::string> warnings() const {
        std::vector<std::string> out;
        for (const log::Record& r : capture_.records()) {
            EXPECT_EQ(r.level, log::Level::Warn);
            EXPECT_EQ(r.target, "kelvaro");
            out.push_back(r.message);
        }
        return out;
    }

    fs::path dir_;
    log::LogCapture capture_;
};

TEST_F(LoadConfigTest, ThePathIsTheFileInTheAppFolder) {
    EXPECT_EQ(config_path(dir_), dir_ / "tavlo" / "config.json");
}

// base_url comes from the order service origin and s3_base_url is fixed. The cause in the warning
// is the system's ENOENT text, and loading creates neither the file nor the tavlo folder.
TEST_F(LoadConfigTest, AMissingFileGivesTheFallbackAndIsNotCreated) {
    const Config config = load_config(dir_, kOrigins);
    EXPECT_EQ(config, fallback_config(kOrigins));
    EXPECT_EQ(config.s3_base_url, "http://localhost:8000/");
    EXPECT_EQ(config.base_url, kOrigins.order_service);
    EXPECT_EQ(config.webhook_url, std::nullopt);
    EXPECT_EQ(config.cups_password, std::nullopt);
    EXPECT_THAT(warnings(), testing::ElementsAre("Failed to read config, using fallback: " +
                                                 std::generic_category().message(ENOENT)));
    EXPECT_FALSE(fs::exists(config_path(dir_)));
    EXPECT_FALSE(fs::exists(dir_ / "tavlo"));
}

TEST_F(LoadConfigTest, ReadsAValidFileWithoutWarning) {
    write(object(R"("cfApiToken": "t", "cupsPassword": "p")") + "\n");
    Config expected = with(required_only(), &Config::cf_api_token, "t");
    expected.cups_password = "p";
    EXPECT_EQ(load_config(dir_, kOrigins), expected);
    EXPECT_TRUE(warnings().empty());
}

// The warning is the fixed prefix followed by the parser's error text unchanged, position
// included. The valid token does not rescue the file.
TEST_F(LoadConfigTest, AnInvalidFileGivesTheFallbackWithTheReadersText) {
    write(object(R"("cfApiToken": "valid", "cfQueueId": 3)"));
    EXPECT_EQ(load_config(dir_, kOrigins), fallback_config(kOrigins));
    EXPECT_THAT(warnings(), testing::ElementsAre(
                                "Failed to read config, using fallback: invalid type: integer, "
                                "expected a string at line 1 column 114"));
}

// A directory at the file's path fails with the system's EISDIR text instead of being read.
TEST_F(LoadConfigTest, AFolderInPlaceOfTheFileGivesTheFallback) {
    fs::create_directories(config_path(dir_));
    EXPECT_EQ(load_config(dir_, kOrigins), fallback_config(kOrigins));
    EXPECT_THAT(warnings(), testing::ElementsAre("Failed to read config, using fallback: " +
                                                 std::generic_category().message(EISDIR)));
}

// Generous for a loaded machine: a reader that returns at all returns at once.
constexpr std::chrono::seconds kLoadLimit{60};
// The largest file the reader takes.
constexpr std::size_t kBound = std::size_t{16} << 20;

// Every case must end in the fallback and a single warning. FIFOs and links to devices are refused
// as not regular files. A link is followed, so a link to a folder reports EISDIR and a link to a
// large file is judged by the target's size. The bound is 16 << 20 = 16777216 bytes, so 16777217
// is refused.
TEST_F(LoadConfigTest, APathThatIsNoRegularFileOrTooLargeGivesTheFallback) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::string error;
    };
    const std::string not_regular = "Not a regular file";
    const std::string too_large = "File too large (over 16 MiB)";
    // Writes a valid object, then resizes the file to size bytes. The expected warning is
    // therefore the size message, not a parse error from the padding.
    const auto sized = [](std::uintmax_t size) {
        return [size](const fs::path& data) {
            fs::create_directories(config_path(data).parent_path());
            std::ofstream(config_path(data)) << object();
            fs::resize_file(config_path(data), size);
        };
    };
    const std::vector<Case> cases = {
        {"a FIFO", test::make_config_fifo, not_regular},
        {"a link to /dev/zero", [](const fs::path& d) { test::make_config_link(d, "/dev/zero"); },
         not_regular},
        {"a link to /dev/null", [](const fs::path& d) { test::make_config_link(d, "/dev/null"); },
         not_regular},
        {"a link to a folder",
         [](const fs::path& d) {
             fs::create_directories(d / "elsewhere");
             test::make_config_link(d, d / "elsewhere");
         },
         std::generic_category().message(EISDIR)},
        {"a file one byte over the bound", sized(kBound + 1), too_large},
        {"a link to a file far over the bound",
         [&](const fs::path& d) {
             // A file of 1 << 30 bytes (1 GiB) at d/big/tavlo/config.json, with the real config
             // path linked to it.
             sized(std::uintmax_t{1} << 30)(d / "big");
             test::make_config_link(d, config_path(d / "big"));
         },
         too_large},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty folder and an empty capture, so its own warning is the
        // only one seen.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        capture_.clear();
        c.make(dir_);
        // Loading is bounded by kLoadLimit, so a reader that blocked on the FIFO or kept reading
        // /dev/zero fails the case instead of hanging.
        const std::optional<Config> config = test::load_config_within(dir_, kOrigins, kLoadLimit);
        EXPECT_EQ(config, fallback_config(kOrigins)) << c.name;
        EXPECT_THAT(warnings(),
                    testing::ElementsAre("Failed to read config, using fallback: " + c.error))
            << c.name;
    }
}

// The bound is inclusive and applies to the whole file, not to one value. A 3 MiB string loads,
// and so does a file padded to exactly kBound bytes, one byte under the size refused above.
TEST_F(LoadConfigTest, AValidFileOfSeveralMegabytesStillLoads) {
    struct Case {
        std::string name;
        std::string text;
        bool through_link;
        Config expected;
    };
    const std::string long_value(std::size_t{3} << 20, 'k');
    // object().size() plus this padding is exactly kBound bytes; whitespace after the object is
    // allowed.
    const std::string whitespace(kBound - object().size(), ' ');
    const std::vector<Case> cases = {
        {"a value of 3 MiB", object(R"("tavloKey": ")" + long_value + "\""), false,
         with(required_only(), &Config::tavlo_key, long_value)},
        {"padded to the bound exactly", object() + whitespace, false, required_only()},
        {"through a link", object(R"("tavloKey": ")" + long_value + "\""), true,
         with(required_only(), &Config::tavlo_key, long_value)},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        capture_.clear();
        // Through a link, the real file sits outside the tavlo folder and config_path becomes a
        // link to it.
        const fs::path file = c.through_link ? dir_ / "real.json" : config_path(dir_);
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << c.text;
        if (c.through_link) {
            test::make_config_link(dir_, file);
        }
        EXPECT_EQ(load_config(dir_, kOrigins), c.expected) << c.name;
        EXPECT_TRUE(warnings().empty()) << c.name;
    }
}

// The integer token makes the file invalid. The one warning must carry neither the password nor
// the number.
TEST_F(LoadConfigTest, TheWarningShowsNoSecret) {
    write(object(R"("cupsPassword": "s3cret", "cfApiToken": 424242424242)"));
    EXPECT_EQ(load_config(dir_, kOrigins), fallback_config(kOrigins));
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_THAT(warnings()[0], Not(HasSubstr("424242424242")));
    EXPECT_THAT(warnings()[0], Not(HasSubstr("s3cret")));
}

}  // namespace
}  // namespace tavlo
