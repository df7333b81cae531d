/*
 * Checks two number formatters. shortest_decimal_text writes a double with no exponent, using the
 * shortest digits these cases expect. rupee_text writes ₹ and two decimals, rounded from the
 * double's exact binary value with ties to even. The GermanLocale fixture then switches the
 * process to a decimal-comma locale. It uses an installed one or builds one with localedef. Under
 * it, the tests show the formatters, a statistics total and the period labels keep their point and
 * English month names.
 */
#include "ui/number_text.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ui/stats_page.hpp"

namespace tavlo::ui {
namespace {

TEST(NumberText, ShortestDecimalText) {
    struct Case {
        double value;
        const char* text;
    };
    // 1.0 / 30.0 * 100.0 is not exactly 10/3, so its digits end in ...35. The expected text
    // follows the double, not the fraction.
    const Case cases[] = {
        {0.0, "0"},
        {18.0, "18"},
        {12.5, "12.5"},
        {1.0 / 30.0 * 100.0, "3.3333333333333335"},
        {40.0 / 120.0 * 100.0, "33.33333333333333"},
        {1e21, "1000000000000000000000"},  // never an exponent
        {1e-7, "0.0000001"},
        {-2.0, "-2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shortest_decimal_text(c.value), c.text);
    }
}

TEST(NumberText, RupeesRoundTheExactValueHalfToEven) {
    struct Case {
        double value;
        const char* text;
    };
    // Each tie is judged on the stored binary value. 3 * 0.975 is stored just under 2.925, so it
    // goes down to 2.92. 0.125 is an exact tie and goes to the even 2.
    const Case cases[] = {
        {3.0, "₹3.00"},           {3.0 * 0.975, "₹2.92"},  // 2.9249999999999998
        {21.0 * 0.975, "₹20.47"},                          // 20.474999999999998
        {0.125, "₹0.12"},                                  // an exact tie goes to the even digit
        {0.375, "₹0.38"},         {1.875, "₹1.88"},
        {1234.5, "₹1234.50"},  // no thousands separator
        {-1.5, "₹-1.50"},         {1e21, "₹1000000000000000000000.00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rupee_text(c.value), c.text) << c.value;
    }
}

// Puts the process into a German locale (decimal comma, German month names) for the test's
// life: an installed one, or one compiled into a temporary folder when the machine has none.
class GermanLocale : public ::testing::Test {
  protected:
    // A name is accepted only when printf then writes a decimal comma, because a locale that
    // merely loads is not enough for these tests.
    void SetUp() override {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_AT.UTF-8", "de_CH.UTF-8"}) {
            if (std::setlocale(LC_ALL, name) != nullptr && comma()) {
                return;
            }
        }
        // mkdtemp replaces the trailing XXXXXX in place, so the string must keep exactly that
        // suffix and be writable through data().
        std::string folder = (std::filesystem::temp_directory_path() / "tavlo-locale-XXXXXX");
        if (::mkdtemp(folder.data()) == nullptr) {
            GTEST_SKIP() << "no temporary folder for a locale";
        }
        folder_ = folder;
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + folder + "/de_DE.UTF-8' >/dev/null 2>&1";
        // localedef's output is discarded; a nonzero exit skips the test rather than failing it.
        if (std::system(command.c_str()) != 0) {
            GTEST_SKIP() << "no German locale installed and localedef cannot make one";
        }
        ::setenv("LOCPATH", folder.c_str(), 1);
        if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr || !comma()) {
            GTEST_SKIP() << "the German locale made by localedef does not load";
        }
    }
    // Restoring "C" keeps later tests in the same process from inheriting the comma. LOCPATH and
    // the folder are cleared only when SetUp made one. The error_code overload keeps a failed
    // removal from throwing.
    void TearDown() override {
        std::setlocale(LC_ALL, "C");
        if (!folder_.empty()) {
            ::unsetenv("LOCPATH");
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }
    // Probes the current numeric locale: "3,00" means a decimal comma is in effect.
    static bool comma() {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", 3.0);
        return std::string(buf) == "3,00";
    }

    std::string folder_;
};

TEST_F(GermanLocale, NumbersKeepTheirPoint) {
    ASSERT_TRUE(comma()) << "the locale should write 3,00 through printf";
    EXPECT_EQ(rupee_text(3.0), "₹3.00");
    EXPECT_EQ(rupee_text(1234.5), "₹1234.50");
    EXPECT_EQ(shortest_decimal_text(12.5), "12.5");
    EXPECT_EQ(shortest_decimal_text(8.0 / 96.0 * 100.0), "8.333333333333332");
    // The total passes through compute_stats_figures and is still written with a point.
    const auto figures = compute_stats_figures(json::Value::parse(
        R"({"b/w single sided":{"pages":1},"b/w double sided":{"pages":1},
            "color single sided":{"pages":1},"color double sided":{"pages":1}})"));
    EXPECT_EQ(rupee_text(figures.total_net), "₹16.57");
}

TEST_F(GermanLocale, MonthLabelsStayEnglish) {
    const std::vector<std::string> english{"January",   "February", "March",    "April",
                                           "May",       "June",     "July",     "August",
                                           "September", "October",  "November", "December"};
    const auto options = build_period_options(Clock());
    ASSERT_EQ(options.size(), 5u);
    // Only options 1 to 3 are checked. Each label reads "<Month> <year>", and its year must equal
    // the first four characters of the option's key.
    for (std::size_t i = 1; i <= 3; ++i) {
        const std::string& label = options[i].label;
        const std::string name = label.substr(0, label.find(' '));
        EXPECT_NE(std::find(english.begin(), english.end(), name), english.end()) << label;
        EXPECT_EQ(label.substr(label.find(' ') + 1), options[i].key.substr(0, 4)) << label;
    }
}

}  // namespace
}  // namespace tavlo::ui
