#include "ipp/cups_address.hpp"

#include <gtest/gtest.h>

#include "core/config.hpp"
#include "ipp/ipp_client.hpp"

namespace tavlo::ipp {
namespace {

TEST(CupsCredentials, AreUsedOnlyWhenBothArePresentAndNonEmpty) {
    using Opt = std::optional<std::string>;
    struct Case {
        Opt user, password;
        bool used;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, false},
        {"admin", std::nullopt, false},
        {std::nullopt, "pw", false},
        {"admin", "", false},
        {"", "pw", false},
        {"admin", "pw", true},
    };
    for (const Case& c : cases) {
        const auto credentials = cups_credentials(c.user, c.password);
        EXPECT_EQ(credentials.has_value(), c.used)
            << c.user.value_or("-") << c.password.value_or("-");
        EXPECT_EQ(cups_url(credentials, "/printers/office", "http://localhost:631"),
                  c.used ? "http://admin:pw@localhost:631/printers/office"
                         : "http://localhost:631/printers/office");
    }
    Config config;
    config.cups_username = "admin";
    EXPECT_FALSE(cups_credentials(config));
    config.cups_password = "pw";
    EXPECT_EQ(cups_credentials(config), (CupsCredentials{"admin", "pw"}));
}

TEST(CupsUrl, ListingAddressHasNoPathAndOriginIsReplaceable) {
    EXPECT_EQ(cups_url(std::nullopt, "", "http://localhost:631"), "http://localhost:631");
    EXPECT_EQ(cups_url(CupsCredentials{"u", "p"}, "", "http://127.0.0.1:5555"),
              "http://u:p@127.0.0.1:5555");
}

TEST(CupsUrl, ReservedCharactersInCredentialsCannotChangeTheAddress) {
    const std::string url =
        cups_url(CupsCredentials{"ad:min", "p@ss/w?rd#%"}, "/printers/x", "http://localhost:631");
    EXPECT_EQ(url, "http://ad%3Amin:p%40ss%2Fw%3Frd%23%25@localhost:631/printers/x");
    auto transport = ipp_transport(url);
    ASSERT_TRUE(transport) << transport.error();
    EXPECT_EQ(transport->url, "http://localhost:631/printers/x");
    EXPECT_EQ(transport->username, "ad:min");
    EXPECT_EQ(transport->password, "p@ss/w?rd#%");
}

TEST(PrinterResource, EncodesTheNameAsOnePathSegment) {
    struct Case {
        const char* name;
        const char* resource;
    };
    const Case cases[] = {
        {"office", "/printers/office"},
        {"Lab_2-b.x~", "/printers/Lab_2-b.x~"},
        {"tmp%71", "/printers/tmp%2571"},  // would reach "tmpq" unencoded
        {"a b", "/printers/a%20b"},
        {"a/../b?c#d", "/printers/a%2F..%2Fb%3Fc%23d"},
        {"", "/printers/"},
        // A dot segment would be folded away on the way: "/printers/.." is "/".
        {"..", "/printers/%2E%2E"},
        {".", "/printers/%2E"},
        {"...", "/printers/..."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(printer_resource(c.name), c.resource) << c.name;
    }
}

}  // namespace
}  // namespace tavlo::ipp
