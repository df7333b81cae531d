#include "print/job_attributes.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/url/parse.hpp>

#include "base/logging.hpp"
#include "ipp/ipp_codec.hpp"

namespace tavlo {
namespace {

using namespace ipp;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::string describe(const Value& value);

std::string describe(const Attribute& attribute) {
    std::string out = attribute.name + "=";
    for (std::size_t i = 0; i < attribute.values.size(); ++i) {
        out += (i ? "," : "") + describe(attribute.values[i]);
    }
    return out;
}

// "kind:content", independent of the model's own text form.
std::string describe(const Value& value) {
    switch (value.tag()) {
        case ValueTag::Integer:
            return fmt::format("integer:{}", *value.as_integer());
        case ValueTag::Enum:
            return fmt::format("enum:{}", *value.as_integer());
        case ValueTag::Boolean:
            return fmt::format("boolean:{}", *value.as_boolean());
        case ValueTag::Keyword:
            return "keyword:" + *value.as_string();
        case ValueTag::MimeMediaType:
            return "mimeMediaType:" + *value.as_string();
        case ValueTag::Collection: {
            std::string out = "collection:{";
            for (const Attribute& member : value.as_collection()->members) {
                out += describe(member) + ";";
            }
            return out + "}";
        }
        default:
            return fmt::format("tag{:#x}", static_cast<int>(value.tag()));
    }
}

std::vector<std::string> describe(const std::vector<Attribute>& attributes) {
    std::vector<std::string> out;
    for (const Attribute& attribute : attributes) {
        out.push_back(describe(attribute));
    }
    return out;
}

// Settings that send the least: colour, one copy, every optional text empty.
PrintAttributes plain() {
    PrintAttributes a;
    a.file_id = "file-1";
    a.color = ColorMode::Color;
    a.copies = "1";
    a.document_format = "application/pdf";
    return a;
}

const std::vector<std::string> kPlainJob = {"print-color-mode=keyword:color", "copies=integer:1"};

struct Case {
    std::string name;
    std::function<void(PrintAttributes&)> change;
    std::optional<std::string> media_source;
    std::vector<std::string> job;
    std::vector<std::string> warnings;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class BuildJobAttributes : public ::testing::TestWithParam<Case> {};

TEST_P(BuildJobAttributes, SendsTheSettingsByTheRules) {
    const Case& c = GetParam();
    PrintAttributes settings = plain();
    c.change(settings);
    log::LogCapture capture(log::Level::Debug);

    const JobAttributes built = build_job_attributes(settings, c.media_source);

    EXPECT_THAT(describe(built.job), ElementsAreArray(c.job));
    EXPECT_THAT(describe(built.operation),
                ElementsAre("document-format=mimeMediaType:application/octet-stream"));
    std::vector<std::string> warnings;
    for (const log::Record& record : capture.records()) {
        EXPECT_EQ(record.level, log::Level::Warn) << record.message;
        EXPECT_EQ(record.target, "kelvaro::ipp");
        warnings.push_back(record.message);
    }
    EXPECT_THAT(warnings, ElementsAreArray(c.warnings));
    std::set<std::string> names;
    for (const Attribute& attribute : built.job) {
        EXPECT_TRUE(names.insert(attribute.name).second) << "twice: " << attribute.name;
        EXPECT_EQ(attribute.values.size(), 1u) << attribute.name;
    }
}

std::vector<std::string> plain_with(std::vector<std::string> extra) {
    std::vector<std::string> out = kPlainJob;
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

std::vector<std::string> with_copies(std::string copies, std::vector<std::string> tail = {}) {
    std::vector<std::string> out = {"print-color-mode=keyword:color"};
    if (!copies.empty()) {
        out.push_back("copies=" + copies);
    }
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

const std::string kUncollated =
    "multiple-document-handling=keyword:separate-documents-uncollated-copies";

INSTANTIATE_TEST_SUITE_P(
    Settings, BuildJobAttributes,
    ::testing::Values(
        Case{"everything_in_order",
             [](PrintAttributes& a) {
                 a.orientation = "3";
                 a.color = ColorMode::Monochrome;
                 a.copies = "2";
                 a.paper_format = "iso_a4_210x297mm";
                 a.number_up = "1";
                 a.sides = "two-sided-long-edge";
                 a.print_scaling = "fit";
             },
             "tray-1",
             {"orientation-requested=enum:3", "print-color-mode=keyword:monochrome",
              "copies=integer:2", "media=keyword:iso_a4_210x297mm", "number-up=integer:1",
              "sides=keyword:two-sided-long-edge", "print-scaling=keyword:fit", kUncollated,
              "media-col=collection:{media-source=keyword:tray-1;}", "BindEdge=keyword:Left",
              "binding-edge=keyword:left", "Binding=keyword:LeftBinding",
              "KMDuplex=keyword:2Sided"},
             {}},
        Case{"plain", [](PrintAttributes&) {}, std::nullopt, kPlainJob, {}},
        Case{"page_ranges_kept_after_a_failed_slice",
             [](PrintAttributes& a) { a.page_ranges = "1-3"; }, std::nullopt,
             {"print-color-mode=keyword:color", "copies=integer:1", "page-ranges=keyword:1-3"},
             {}},
        // orientation
        Case{"orientation_word",
             [](PrintAttributes& a) { a.orientation = "landscape"; },
             std::nullopt,
             kPlainJob,
             {"Skipping enum IPP attribute 'orientation-requested' with value 'landscape': "
              "invalid digit found in string"}},
        Case{"orientation_signed", [](PrintAttributes& a) { a.orientation = "+4"; },
             std::nullopt,
             {"orientation-requested=enum:4", "print-color-mode=keyword:color",
              "copies=integer:1"},
             {}},
        Case{"orientation_negative", [](PrintAttributes& a) { a.orientation = "-5"; },
             std::nullopt,
             {"orientation-requested=enum:-5", "print-color-mode=keyword:color",
              "copies=integer:1"},
             {}},
        // copies
        Case{"copies_0", [](PrintAttributes& a) { a.copies = "0"; }, std::nullopt,
             with_copies("integer:0"), {}},
        Case{"copies_minus_3", [](PrintAttributes& a) { a.copies = "-3"; }, std::nullopt,
             with_copies("integer:-3"), {}},
        Case{"copies_2", [](PrintAttributes& a) { a.copies = "2"; }, std::nullopt,
             with_copies("integer:2", {kUncollated}), {}},
        Case{"copies_10", [](PrintAttributes& a) { a.copies = "10"; }, std::nullopt,
             with_copies("integer:10", {kUncollated}), {}},
        Case{"copies_plus_02", [](PrintAttributes& a) { a.copies = "+02"; }, std::nullopt,
             with_copies("integer:2", {kUncollated}), {}},
        Case{"copies_max", [](PrintAttributes& a) { a.copies = "2147483647"; }, std::nullopt,
             with_copies("integer:2147483647", {kUncollated}), {}},
        Case{"copies_min", [](PrintAttributes& a) { a.copies = "-2147483648"; }, std::nullopt,
             with_copies("integer:-2147483648"), {}},
        Case{"copies_empty", [](PrintAttributes& a) { a.copies = ""; }, std::nullopt,
             with_copies(""), {}},
        Case{"copies_space_before",
             [](PrintAttributes& a) { a.copies = " 2"; },
             std::nullopt,
             with_copies(""),
             {"Skipping integer IPP attribute 'copies' with value ' 2': invalid digit found in "
              "string"}},
        Case{"copies_eleven_nines",
             [](PrintAttributes& a) { a.copies = "99999999999"; },
             std::nullopt,
             with_copies(""),
             {"Skipping integer IPP attribute 'copies' with value '99999999999': number too "
              "large to fit in target type"}},
        Case{"copies_just_above",
             [](PrintAttributes& a) { a.copies = "2147483648"; },
             std::nullopt,
             with_copies(""),
             {"Skipping integer IPP attribute 'copies' with value '2147483648': number too "
              "large to fit in target type"}},
        Case{"copies_just_below",
             [](PrintAttributes& a) { a.copies = "-2147483649"; },
             std::nullopt,
             with_copies(""),
             {"Skipping integer IPP attribute 'copies' with value '-2147483649': number too "
              "small to fit in target type"}},
        Case{"copies_sign_alone",
             [](PrintAttributes& a) { a.copies = "-"; },
             std::nullopt,
             with_copies(""),
             {"Skipping integer IPP attribute 'copies' with value '-': invalid digit found in "
              "string"}},
        // number-up
        Case{"number_up_plus_4", [](PrintAttributes& a) { a.number_up = "+4"; }, std::nullopt,
             plain_with({"number-up=integer:4"}), {}},
        Case{"number_up_2x2",
             [](PrintAttributes& a) { a.number_up = "2x2"; },
             std::nullopt,
             kPlainJob,
             {"Skipping integer IPP attribute 'number-up' with value '2x2': invalid digit found "
              "in string"}},
        Case{"number_up_does_not_count_as_copies",
             [](PrintAttributes& a) { a.number_up = "4"; }, std::nullopt,
             plain_with({"number-up=integer:4"}), {}},
        // the text rule
        Case{"paper_true", [](PrintAttributes& a) { a.paper_format = "true"; }, std::nullopt,
             plain_with({"media=boolean:true"}), {}},
        Case{"paper_false", [](PrintAttributes& a) { a.paper_format = "false"; }, std::nullopt,
             plain_with({"media=boolean:false"}), {}},
        Case{"paper_True_is_a_word", [](PrintAttributes& a) { a.paper_format = "True"; },
             std::nullopt, plain_with({"media=keyword:True"}), {}},
        Case{"paper_number", [](PrintAttributes& a) { a.paper_format = "007"; }, std::nullopt,
             plain_with({"media=integer:7"}), {}},
        Case{"paper_beyond_32_bits", [](PrintAttributes& a) { a.paper_format = "4294967296"; },
             std::nullopt, plain_with({"media=keyword:4294967296"}), {}},
        Case{"paper_spaces_are_sent", [](PrintAttributes& a) { a.paper_format = "  "; },
             std::nullopt, plain_with({"media=keyword:  "}), {}},
        Case{"page_ranges_single_page", [](PrintAttributes& a) { a.page_ranges = "7"; },
             std::nullopt, plain_with({"page-ranges=integer:7"}), {}},
        Case{"page_ranges_minus_3", [](PrintAttributes& a) { a.page_ranges = "-3"; },
             std::nullopt, plain_with({"page-ranges=integer:-3"}), {}},
        Case{"page_ranges_list", [](PrintAttributes& a) { a.page_ranges = "1,3"; },
             std::nullopt, plain_with({"page-ranges=keyword:1,3"}), {}},
        Case{"scaling_true", [](PrintAttributes& a) { a.print_scaling = "true"; }, std::nullopt,
             plain_with({"print-scaling=boolean:true"}), {}},
        Case{"unknown_words_unchanged",
             [](PrintAttributes& a) {
                 a.sides = "both";
                 a.print_scaling = "Fit To Page";
             },
             std::nullopt, plain_with({"sides=keyword:both", "print-scaling=keyword:Fit To Page"}),
             {}},
        // document format and the fields not sent
        Case{"document_format_ignored",
             [](PrintAttributes& a) {
                 a.document_format = "text/plain";
                 a.target_printer = "office";
                 a.order = "order-9";
             },
             std::nullopt, kPlainJob, {}},
        // media source
        Case{"media_source_empty", [](PrintAttributes&) {}, "",
             plain_with({"media-col=collection:{media-source=keyword:;}"}), {}},
        Case{"media_source_unchanged", [](PrintAttributes&) {}, " Tray 4 ",
             plain_with({"media-col=collection:{media-source=keyword: Tray 4 ;}"}), {}},
        Case{"media_source_true_stays_a_keyword", [](PrintAttributes&) {}, "true",
             plain_with({"media-col=collection:{media-source=keyword:true;}"}), {}},
        // two-sided hints
        Case{"short_edge", [](PrintAttributes& a) { a.sides = "two-sided-short-edge"; },
             std::nullopt,
             plain_with({"sides=keyword:two-sided-short-edge", "BindEdge=keyword:Top",
                         "binding-edge=keyword:top", "Binding=keyword:TopBinding",
                         "KMDuplex=keyword:2Sided"}),
             {}},
        Case{"long_edge_in_capitals", [](PrintAttributes& a) { a.sides = "TWO-SIDED-LONG-EDGE"; },
             std::nullopt, plain_with({"sides=keyword:TWO-SIDED-LONG-EDGE"}), {}},
        Case{"long_edge_trailing_space",
             [](PrintAttributes& a) { a.sides = "two-sided-long-edge "; }, std::nullopt,
             plain_with({"sides=keyword:two-sided-long-edge "}), {}},
        Case{"one_sided", [](PrintAttributes& a) { a.sides = "one-sided"; }, std::nullopt,
             plain_with({"sides=keyword:one-sided"}), {}},
        // several warnings, each attribute on its own
        Case{"every_number_unreadable",
             [](PrintAttributes& a) {
                 a.orientation = "3.0";
                 a.copies = "two";
                 a.number_up = "99999999999";
                 a.paper_format = "na_letter_8.5x11in";
             },
             std::nullopt,
             {"print-color-mode=keyword:color", "media=keyword:na_letter_8.5x11in"},
             {"Skipping enum IPP attribute 'orientation-requested' with value '3.0': invalid "
              "digit found in string",
              "Skipping integer IPP attribute 'copies' with value 'two': invalid digit found in "
              "string",
              "Skipping integer IPP attribute 'number-up' with value '99999999999': number too "
              "large to fit in target type"}},
        // only an empty value is left out; the rest keep their order
        Case{"empty_and_blank_values",
             [](PrintAttributes& a) {
                 a.sides = "";
                 a.paper_format = " ";
                 a.copies = "3";
                 a.number_up = "x";
                 a.print_scaling = "auto";
                 a.orientation = "4";
             },
             std::nullopt,
             {"orientation-requested=enum:4", "print-color-mode=keyword:color", "copies=integer:3",
              "media=keyword: ", "print-scaling=keyword:auto", kUncollated},
             {"Skipping integer IPP attribute 'number-up' with value 'x': invalid digit found in "
              "string"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Only a readable copies value of two or more asks for uncollated copies; number-up and
// other numbers never count as copies.
TEST(BuildJobAttributesCopies, OnlyAReadableCopiesValueAsksForUncollatedCopies) {
    struct CopiesCase {
        std::string copies;
        std::string number_up;
        bool uncollated;
    };
    const std::vector<CopiesCase> cases = {
        {"abc", "3", false}, {"3", "x", true}, {"-1", "", false},
        {"1", "7", false},   {"", "2", false}, {"2", "", true},
    };
    for (const CopiesCase& c : cases) {
        PrintAttributes settings = plain();
        settings.copies = c.copies;
        settings.number_up = c.number_up;
        settings.paper_format = "5";
        const std::vector<std::string> job = describe(build_job_attributes(settings, {}).job);
        EXPECT_EQ(std::find(job.begin(), job.end(), kUncollated) != job.end(), c.uncollated)
            << c.copies << " / " << c.number_up;
    }
}

TEST(BuildJobAttributesPageRanges, RangesAlreadyInTheDocumentAreNotSentAgain) {
    PrintAttributes settings = plain();
    settings.page_ranges = "1-3";
    EXPECT_THAT(describe(build_job_attributes(settings, {}, PageRanges::InDocument).job),
                ElementsAreArray(kPlainJob));
    EXPECT_THAT(describe(build_job_attributes(settings, {}, PageRanges::ToPrinter).job),
                ElementsAre("print-color-mode=keyword:color", "copies=integer:1",
                            "page-ranges=keyword:1-3"));
}

struct NumberCase {
    std::string text;
    std::optional<std::int32_t> value;
    std::string reason;
};

TEST(ReadInt32, AcceptsOnlyASignAndDigitsWithinRange) {
    const std::vector<NumberCase> cases = {
        {"0", 0, ""},
        {"-0", 0, ""},
        {"+17", 17, ""},
        {"000123", 123, ""},
        {"2147483647", 2147483647, ""},
        {"-2147483648", -2147483647 - 1, ""},
        {"00000000000000000002147483647", 2147483647, ""},
        {"2147483648", std::nullopt, "number too large to fit in target type"},
        {"-2147483649", std::nullopt, "number too small to fit in target type"},
        {"99999999999x", std::nullopt, "number too large to fit in target type"},
        {"x99999999999", std::nullopt, "invalid digit found in string"},
        {"+", std::nullopt, "invalid digit found in string"},
        {"-", std::nullopt, "invalid digit found in string"},
        {"+-1", std::nullopt, "invalid digit found in string"},
        {"1 ", std::nullopt, "invalid digit found in string"},
        {" 1", std::nullopt, "invalid digit found in string"},
        {"1.0", std::nullopt, "invalid digit found in string"},
        {"1,000", std::nullopt, "invalid digit found in string"},
        {"\xD9\xA3", std::nullopt, "invalid digit found in string"},  // Arabic-Indic three
        {"", std::nullopt, "cannot parse integer from empty string"},
    };
    for (const NumberCase& c : cases) {
        const auto result = read_int32(c.text);
        if (c.value) {
            ASSERT_TRUE(result.has_value()) << c.text << ": " << result.error();
            EXPECT_EQ(*result, *c.value) << c.text;
        } else {
            ASSERT_FALSE(result.has_value()) << c.text;
            EXPECT_EQ(result.error(), c.reason) << c.text;
        }
    }
}

TEST(AddJobAttributes, PutsDocumentFormatAfterPrinterUriAndReachesTheWireWithItsTags) {
    PrintAttributes settings = plain();
    settings.orientation = "4";
    settings.copies = "2";
    settings.sides = "two-sided-short-edge";
    settings.print_scaling = "true";
    Request request =
        make_request(Operation::PrintJob, Version{1, 1},
                     boost::urls::parse_uri("ipp://localhost:631/printers/office").value());
    add_job_attributes(request, build_job_attributes(settings, "tray-4"));
    request.document = "%PDF-1.4";

    const auto bytes = encode(request);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    const auto decoded = decode_request(*bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();

    const Group* operation = decoded->find_group(GroupTag::Operation);
    ASSERT_NE(operation, nullptr);
    std::vector<std::string> names;
    for (const Attribute& attribute : operation->attributes) {
        names.push_back(attribute.name);
    }
    EXPECT_THAT(names, ElementsAre("attributes-charset", "attributes-natural-language",
                                   "printer-uri", "document-format"));
    EXPECT_EQ(describe(operation->attributes.back()),
              "document-format=mimeMediaType:application/octet-stream");

    const Group* job = decoded->find_group(GroupTag::Job);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->find("document-format"), nullptr);
    EXPECT_THAT(describe(job->attributes),
                ElementsAre("orientation-requested=enum:4", "print-color-mode=keyword:color",
                            "copies=integer:2", "sides=keyword:two-sided-short-edge",
                            "print-scaling=boolean:true", kUncollated,
                            "media-col=collection:{media-source=keyword:tray-4;}",
                            "BindEdge=keyword:Top", "binding-edge=keyword:top",
                            "Binding=keyword:TopBinding", "KMDuplex=keyword:2Sided"));
    EXPECT_EQ(decoded->document, "%PDF-1.4");
}

}  // namespace
}  // namespace tavlo
