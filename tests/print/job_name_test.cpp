/*
 * Tests make_job_name and is_our_job_name. A job name is "order <id> file <n>/<count>", or only
 * the file part when there is no order id or it is empty, followed by a space and a 12-digit
 * lowercase hex token that differs on each call. The order id is cut to 64 octets. Each space,
 * quote, control octet and octet outside ASCII in it becomes an underscore, so the whole name
 * stays printable and within 255 octets.
 */
#include "print/job_name.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace tavlo {
namespace {

using ::testing::MatchesRegex;

TEST(JobName, NamesTheOrderAndThePlaceWithPrintableAsciiWhateverTheOrderIdHolds) {
    struct Case {
        const char* name;
        std::optional<std::string> order;
        // Counts from 0, so position 1 of count 3 gives "file 2/3".
        std::size_t position;
        std::size_t count;
        const char* expected;  // the name without its token
    };
    const Case cases[] = {
        {"plain", "A-1042", 1, 3, "order A-1042 file 2/3"},
        {"kept punctuation", "shop.7:x_y", 0, 1, "order shop.7:x_y file 1/1"},
        {"spaces and quotes", "a b\"c'", 0, 2, "order a_b_c_ file 1/2"},
        {"control characters", std::string("x\0y\r\n\x7f", 6), 0, 1, "order x_y___ file 1/1"},
        {"non-ASCII, octet by octet", "\xc3\xa9t\xc3\xa9", 0, 1, "order __t__ file 1/1"},
        {"cut at 64 octets", std::string(300, 'z'), 0, 1, nullptr},
        {"no order id", std::nullopt, 4, 5, "file 5/5"},
        {"an empty order id", "", 0, 1, "file 1/1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = make_job_name(c.order, c.position, c.count);
        const std::string expected =
            c.expected ? c.expected : "order " + std::string(64, 'z') + " file 1/1";
        ASSERT_THAT(name, MatchesRegex(".* [0-9a-f]{12}"));
        // Thirteen octets come off the end: the space and the 12-digit token, so only the readable
        // part is compared.
        EXPECT_EQ(name.substr(0, name.size() - 13), expected);
        EXPECT_LE(name.size(), 255u);
        for (const char ch : name) {
            EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << static_cast<int>(ch);
        }
    }
}

TEST(JobName, EveryAttemptHasANameOfItsOwn) {
    std::set<std::string> names;
    for (int i = 0; i < 1000; ++i) {
        // The same inputs a thousand times must give a thousand names, so the token alone keeps
        // attempts apart.
        names.insert(make_job_name("A-1", 0, 1));
    }
    EXPECT_EQ(names.size(), 1000u);
    EXPECT_TRUE(is_our_job_name(std::string("order A-1 file 1/1 0123456789ab"),
                                "order A-1 file 1/1 0123456789ab"));
    // One differing hex digit in the token is enough to reject a name, and a job with no name at
    // all never matches.
    EXPECT_FALSE(is_our_job_name(std::string("order A-1 file 1/1 0123456789ac"),
                                 "order A-1 file 1/1 0123456789ab"));
    EXPECT_FALSE(is_our_job_name(std::nullopt, "order A-1 file 1/1 0123456789ab"));
}

}  // namespace
}  // namespace tavlo
