/*
 * Tests the page slicer: slice_pdf_pages cuts PDF bytes down to the pages a range text names,
 * slice_pdf_document does the same for a spooled file, and read_page_ranges turns the text into
 * sorted, merged spans clamped to a page count. Results are read back through qpdf's C interface
 * into a PdfView, which holds each page's label number and its inherited /Rotate and /MediaBox,
 * and are compared with the pages asked for. expect_the_same_from_a_file repeats in-memory cases
 * through the spool, so both entry points must agree. A repaired fuzzing fixture is also compared
 * with the qpdf command line's own page selection, so that tool must be on the path.
 */
#include "print/pdf_slice.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
// The C interface: qpdf's C++ headers do not build as C++23 under clang.
#include <qpdf/qpdf-c.h>

#include "base/logging.hpp"
#include "base/text.hpp"
#include "support/pdf_assembly.hpp"
#include "support/pdf_pages.hpp"
#include "support/small_tmpfs.hpp"

namespace tavlo {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// What a reader sees in a PDF: its version and, per page, the number in its content and its
// effective (possibly inherited) /Rotate and /MediaBox.
struct PageView {
    int number = 0;
    // qpdf's unparsed text of the value, such as "90"; empty when neither the page nor any
    // ancestor holds the key.
    std::string rotate;
    std::string media_box;
};

// loaded is false when qpdf reports errors, and version and pages then stay empty.
struct PdfView {
    bool loaded = false;
    std::string version;
    std::vector<PageView> pages;

    // Label numbers in document order, so ElementsAre checks both which pages survived and their
    // order.
    std::vector<int> numbers() const {
        std::vector<int> out;
        for (const PageView& page : pages) {
            out.push_back(page.number);
        }
        return out;
    }
};

// Looks for `key` on the page, then on each /Parent in turn, and returns the first value found in
// qpdf's resolved text form, for example "[ 0 0 300 400 ]" for a MediaBox set only on the tree's
// root. It returns an empty string when no node holds the key. The depth cap of 32 ends the walk
// even if a damaged file's /Parent links form a cycle.
std::string inherited(qpdf_data q, qpdf_oh page, const char* key) {
    qpdf_oh node = page;
    for (int depth = 0; depth < 32 && !qpdf_oh_is_null(q, node); ++depth) {
        const qpdf_oh value = qpdf_oh_get_key(q, node, key);
        if (!qpdf_oh_is_null(q, value)) {
            return qpdf_oh_unparse_resolved(q, value);
        }
        node = qpdf_oh_get_key(q, node, "/Parent");
    }
    return "";
}

// Runs `read` on `pdf` as qpdf loads it; false when it does not load.
template <class F>
bool read_pdf(const std::string& pdf, F&& read) {
    qpdf_data q = qpdf_init();
    // With warnings suppressed, damaged files that qpdf can repair still load quietly; only
    // QPDF_ERRORS counts as a failure to load.
    qpdf_set_suppress_warnings(q, QPDF_TRUE);
    const bool loaded =
        (qpdf_read_memory(q, "", pdf.data(), pdf.size(), nullptr) & QPDF_ERRORS) == 0;
    if (loaded) {
        read(q);
    }
    // Cleanup runs whether or not the file loaded, and `read` never sees the handle afterwards.
    qpdf_cleanup(&q);
    return loaded;
}

PdfView view_pdf(const std::string& bytes) {
    PdfView view;
    view.loaded = read_pdf(bytes, [&](qpdf_data q) {
        view.version = qpdf_get_pdf_version(q);
        const int count = qpdf_get_num_pages(q);
        for (int i = 0; i < count; ++i) {
            const qpdf_oh page = qpdf_get_page_n(q, static_cast<std::size_t>(i));
            PageView seen;
            // test::page_label takes the number from the page's content, so the view shows which
            // original page ended up in each position.
            seen.number = test::page_label(q, page);
            seen.rotate = inherited(q, page, "/Rotate");
            seen.media_box = inherited(q, page, "/MediaBox");
            view.pages.push_back(seen);
        }
    });
    return view;
}

// Searches the raw bytes for the label text. The closing parenthesis keeps "(Page 1)" from
// matching "(Page 10)". A dropped page's content must be gone from the file, not just
// unreferenced.
bool contains_page_content(const std::string& pdf, int page) {
    return pdf.find(fmt::format("(Page {})", page)) != std::string::npos;
}

// Built once per process by the static local and shared by every parameterized case.
const std::string& five_pages() {
    static const std::string pdf = test::labelled_pdf(5);
    return pdf;
}

// `pdf` without its /ID, which the writer makes from the clock.
std::string without_id(std::string pdf) {
    static const std::regex id(R"(/ID \[<[0-9a-f]*><[0-9a-f]*>\])");
    return std::regex_replace(pdf, id, "/ID []");
}

// slice_pdf_document over a spooled copy of `input`: what slice_pdf_pages gives, read from the
// file and written into a new one; the spooled input itself where slice_pdf_pages copies it.
void expect_the_same_from_a_file(std::string_view input, std::string_view ranges) {
    // Labels every failure inside this helper with the range text, because the helper runs from
    // several tests.
    SCOPED_TRACE(fmt::format("from a file, ranges \"{}\"", ranges));
    const auto in_memory = slice_pdf_pages(input, ranges);
    const DocumentSpool spool;
    // value() on a failed create would throw, which ends the test rather than checking on a
    // missing document.
    auto document = spool.create().value();
    ASSERT_TRUE(document->write(input));
    const auto from_file = slice_pdf_document(document, ranges, spool);
    // Both paths must either succeed or fail, and when they fail, their error texts must match.
    ASSERT_EQ(from_file.has_value(), in_memory.has_value());
    if (!in_memory) {
        EXPECT_EQ(from_file.error().text(), in_memory.error().text());
        return;
    }
    EXPECT_EQ(from_file->ranges_applied, in_memory->ranges_applied);
    // EXPECT_TRUE around == keeps gtest from printing two whole PDFs when they differ.
    EXPECT_TRUE(without_id(from_file->document->read_all().value()) ==
                without_id(in_memory->document));
    EXPECT_EQ(from_file->document == document, in_memory->document == input);
}

// Empty `kept`: the input comes back byte for byte.
struct SliceCase {
    std::string ranges;
    std::vector<int> kept;
};

// Names each parameterized case by its range text in gtest's output instead of a byte dump.
void PrintTo(const SliceCase& c, std::ostream* os) {
    *os << '"' << c.ranges << '"';
}

class SliceFivePages : public ::testing::TestWithParam<SliceCase> {};

TEST_P(SliceFivePages, KeepsExactlyTheRequestedPagesInDocumentOrder) {
    const SliceCase& c = GetParam();
    const std::string& input = five_pages();
    const auto result = slice_pdf_pages(input, c.ranges);
    ASSERT_TRUE(result.has_value()) << result.error().text();
    expect_the_same_from_a_file(input, c.ranges);
    // Any text but a blank one is answered by the document, also one that keeps no page.
    EXPECT_EQ(result->ranges_applied, !trim_white_space(c.ranges).empty());
    if (c.kept.empty()) {
        EXPECT_EQ(result->document, input);
        return;
    }
    EXPECT_NE(result->document, input) << "the document is always written anew";
    // The written document must load in qpdf again, not just differ from the input.
    const PdfView view = view_pdf(result->document);
    ASSERT_TRUE(view.loaded);
    EXPECT_THAT(view.numbers(), ElementsAreArray(c.kept));
    // Slicing keeps the input's PDF version.
    EXPECT_EQ(view.version, view_pdf(input).version);
    // Each of the five pages' content must be present exactly when that page was kept, so dropped
    // pages leave no stray content stream.
    for (int page = 1; page <= 5; ++page) {
        const bool kept = std::find(c.kept.begin(), c.kept.end(), page) != c.kept.end();
        EXPECT_EQ(contains_page_content(result->document, page), kept)
            << "content of page " << page;
    }
}

// Worked readings against five pages: "4,2" keeps 2 then 4 in document order, "0-2" clamps to 1-2,
// and "3-4294967295" takes the largest 32-bit number as an end. "1,4294967296" skips the piece
// that is too big and keeps 1. "1-2-5" keeps 1-2, and "2,-3,3-,4" drops both open-ended pieces.
// When no piece survives, the input comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    PageRangeTexts, SliceFivePages,
    ::testing::Values(
        // pages listed, repeated, out of order
        SliceCase{"2,4", {2, 4}}, SliceCase{"4,2", {2, 4}}, SliceCase{"2,4,4,2", {2, 4}},
        SliceCase{"5,1", {1, 5}},
        // ranges and blanks around their pieces
        SliceCase{"2-4", {2, 3, 4}}, SliceCase{" 2 - 4 ", {2, 3, 4}}, SliceCase{"2 -4", {2, 3, 4}},
        SliceCase{"2- 4", {2, 3, 4}}, SliceCase{" 2 , 4 ", {2, 4}}, SliceCase{"\t1-2\n", {1, 2}},
        SliceCase{"\xC2\xA0"
                  "2\xE3\x80\x80",
                  {2}},
        SliceCase{"2\xE2\x80\xAF-\xC2\x85"
                  "4",
                  {2, 3, 4}},
        // overlapping and touching ranges
        SliceCase{"1-2,2-3", {1, 2, 3}}, SliceCase{"1-3,2", {1, 2, 3}},
        SliceCase{"1-2,4-5", {1, 2, 4, 5}}, SliceCase{"4-5,1-2,3", {1, 2, 3, 4, 5}},
        // clamped to the document
        SliceCase{"0-2", {1, 2}}, SliceCase{"3-99", {3, 4, 5}},
        SliceCase{"3-4294967295", {3, 4, 5}}, SliceCase{"1,4294967296", {1}},
        // every page: written anew
        SliceCase{"1-5", {1, 2, 3, 4, 5}}, SliceCase{"0-4294967295", {1, 2, 3, 4, 5}},
        SliceCase{"1,2,3,4,5", {1, 2, 3, 4, 5}},
        // number forms
        SliceCase{"+2", {2}}, SliceCase{"00002", {2}}, SliceCase{"1-+3", {1, 2, 3}},
        SliceCase{"1-2-5", {1, 2}}, SliceCase{"1-2-x", {1, 2}},
        // unreadable parts skipped, the rest kept
        SliceCase{",3,", {3}}, SliceCase{"2,abc,4", {2, 4}}, SliceCase{"2,-3,3-,4", {2, 4}},
        SliceCase{"2,2.0,4", {2, 4}}, SliceCase{"1,,,5", {1, 5}},
        // nothing survives: the input comes back unchanged
        SliceCase{"4-2", {}}, SliceCase{"0", {}}, SliceCase{"7", {}}, SliceCase{"-3", {}},
        SliceCase{"3-", {}}, SliceCase{"-3,3-", {}}, SliceCase{"2.0", {}}, SliceCase{"2 3", {}},
        SliceCase{"2\xE2\x80\x93"
                  "4",
                  {}},
        SliceCase{"+", {}}, SliceCase{"++2", {}}, SliceCase{"-", {}}, SliceCase{"+-2", {}},
        SliceCase{"4294967296", {}}, SliceCase{"4294967295", {}}, SliceCase{"4294967295-1", {}},
        SliceCase{"99999999999999999999", {}}, SliceCase{",", {}}, SliceCase{", ,", {}},
        SliceCase{"abc", {}},
        // blank: the reader is not even used
        SliceCase{"", {}}, SliceCase{"   ", {}}, SliceCase{"\xE3\x80\x80\t", {}}));

// With a blank text, bytes that are not a PDF still come back unchanged and ranges_applied stays
// false, so the reader is never asked to parse them.
TEST(SlicePdfPages, BlankRangesCopyBytesThatAreNoPdf) {
    for (std::string_view blank : {"", " ", "\t\r\n", "\xE2\x80\xA8"}) {
        const auto result = slice_pdf_pages("not a pdf", blank);
        ASSERT_TRUE(result.has_value()) << result.error().text();
        expect_the_same_from_a_file("not a pdf", blank);
        EXPECT_EQ(result->document, "not a pdf");
        EXPECT_FALSE(result->ranges_applied);
    }
}

// Any non-blank text on bytes that are not a PDF, even one naming no page, is an error with a
// text, and the capture at Debug must stay empty, so the slicer logs nothing itself.
TEST(SlicePdfPages, BytesThatAreNoPdfFailWhateverTheText) {
    log::LogCapture capture(log::Level::Debug);
    for (std::string_view bytes : {std::string_view("hello world"), std::string_view(""),
                                   std::string_view("%PDF-1.4\ngarbage")}) {
        for (std::string_view ranges : {"1", "7", "-3", "abc", "0-4294967295"}) {
            const auto result = slice_pdf_pages(bytes, ranges);
            ASSERT_FALSE(result.has_value()) << bytes << " / " << ranges;
            EXPECT_FALSE(result.error().text().empty());
            expect_the_same_from_a_file(bytes, ranges);
        }
    }
    EXPECT_THAT(capture.records(), IsEmpty());
}

// In the nested fixture, page 4 inherits /Rotate 90 and both kept pages inherit the MediaBox from
// ancestors. The slice must carry those values onto the kept pages while the branches holding
// pages 1, 3 and 5 go.
TEST(SlicePdfPages, KeepsInheritedAttributesAndDropsTheRestOfANestedPageTree) {
    const std::string input = test::nested_labelled_pdf();
    ASSERT_THAT(view_pdf(input).numbers(), ElementsAre(1, 2, 3, 4, 5));

    const auto result = slice_pdf_pages(input, "2,4");
    ASSERT_TRUE(result.has_value()) << result.error().text();
    const PdfView view = view_pdf(result->document);
    ASSERT_EQ(view.numbers(), (std::vector<int>{2, 4}));
    EXPECT_EQ(view.version, "1.6");
    EXPECT_EQ(view.pages[0].rotate, "");
    EXPECT_EQ(view.pages[1].rotate, "90");
    EXPECT_EQ(view.pages[0].media_box, "[ 0 0 300 400 ]");
    EXPECT_EQ(view.pages[1].media_box, "[ 0 0 300 400 ]");
    for (int removed : {1, 3, 5}) {
        EXPECT_FALSE(contains_page_content(result->document, removed)) << removed;
    }
}

// A zero-page document has nothing to keep for "1-3", so the input comes back as it is.
TEST(SlicePdfPages, ADocumentWithoutPagesComesBackUnchanged) {
    const std::string input = test::labelled_pdf(0);
    const auto result = slice_pdf_pages(input, "1-3");
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(result->document, input);
}

// Thirty listed pages out of 300 come back in order; "151-4294967295" clamps to 151-300, which is
// 150 pages.
TEST(SlicePdfPages, ReadsAManyPageDocumentAndAHugeRangeAtOnce) {
    const std::string input = test::labelled_pdf(300);
    const auto every_tenth = slice_pdf_pages(
        input,
        "10,20,30,40,50,60,70,80,90,100,110,120,130,140,150,160,170,180,190,200,210,"
        "220,230,240,250,260,270,280,290,300");
    ASSERT_TRUE(every_tenth.has_value()) << every_tenth.error().text();
    std::vector<int> expected;
    for (int page = 10; page <= 300; page += 10) {
        expected.push_back(page);
    }
    EXPECT_EQ(view_pdf(every_tenth->document).numbers(), expected);

    const auto back_half = slice_pdf_pages(input, "151-4294967295");
    ASSERT_TRUE(back_half.has_value()) << back_half.error().text();
    const std::vector<int> numbers = view_pdf(back_half->document).numbers();
    ASSERT_EQ(numbers.size(), 150u);
    EXPECT_EQ(numbers.front(), 151);
    EXPECT_EQ(numbers.back(), 300);
}

// A slice that the spool has no room for fails with the disk's reason (and the raw file goes).
TEST(SlicePdfDocument, AFullDiskFailsTheSlice) {
    // A 4096-byte tmpfs cannot hold the written slice of 299 pages out of an input of more than 8
    // KiB. The input itself is spooled in the default folder, so only the output hits the full
    // disk.
    test::SmallTmpfs disk(4096);
    if (!disk.mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here (it takes root)";
    }
    const std::string input = test::labelled_pdf(300);
    ASSERT_GT(input.size(), 8u * 1024);
    auto document = DocumentSpool().create().value();
    ASSERT_TRUE(document->write(input));
    const auto sliced = slice_pdf_document(document, "1-299", DocumentSpool(disk.folder()));
    ASSERT_FALSE(sliced);
    EXPECT_EQ(sliced.error().text(),
              "Cannot write the file to the spool folder: No space left on device");
}

// A fuzzing find: a two-level page tree whose trailer lost /Size and whose cross-reference
// offsets are off, so qpdf rebuilds the table by scanning. A broken copy of objects 3 to 5
// inside page 3's content stream (object 12) then stands for them: page 1 (object 5) reads as
// null, and pages 4 and 5 name content streams past the end of the file.
std::string repaired_nested_pdf() {
    // The fixture path comes from TAVLO_SOURCE_DIR, or from the working folder when that is unset.
    // A missing file reads as an empty string, which the size check in the test reports.
    const char* source = std::getenv("TAVLO_SOURCE_DIR");
    const std::string path =
        std::string(source ? source : ".") + "/tests/fuzz/corpus/pdf_mutate/repaired-nested";
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The decoded data of `stream`; nullopt when it is no stream.
std::optional<std::string> stream_data(qpdf_data q, qpdf_oh stream) {
    if (!qpdf_oh_is_stream(q, stream)) {
        return std::nullopt;
    }
    unsigned char* data = nullptr;
    std::size_t length = 0;
    std::optional<std::string> text;
    // qpdf_dl_generalized asks for the decoded stream data. The buffer is released with std::free
    // on every path, and free of a null pointer does nothing. The text is set only when qpdf
    // reports no error.
    if ((qpdf_oh_get_stream_data(q, stream, qpdf_dl_generalized, nullptr, &data, &length) &
         QPDF_ERRORS) == 0) {
        text.emplace(reinterpret_cast<const char*>(data), length);
    }
    std::free(data);
    return text;
}

// Per page of `pdf`, the data of its /Contents stream (nullopt where it has none).
std::vector<std::optional<std::string>> page_contents(const std::string& pdf) {
    std::vector<std::optional<std::string>> contents;
    const bool loaded = read_pdf(pdf, [&](qpdf_data q) {
        const int count = qpdf_get_num_pages(q);
        for (int i = 0; i < count; ++i) {
            const qpdf_oh page = qpdf_get_page_n(q, static_cast<std::size_t>(i));
            // Reads /Contents on the page itself, not inherited, and gives nullopt where it is
            // missing or not a stream.
            contents.push_back(stream_data(q, qpdf_oh_get_key(q, page, "/Contents")));
        }
    });
    // EXPECT rather than ASSERT, so the caller still gets a vector, which is empty when the PDF
    // does not load.
    EXPECT_TRUE(loaded) << "the PDF does not load";
    return contents;
}

// What the qpdf command line's own page selection writes for `ranges` of `pdf`.
std::string qpdf_selection(const std::string& pdf, const std::string& ranges) {
    // mkdtemp replaces the XXXXXX in place, which needs the writable buffer that std::string::data
    // gives. An empty result stands for every failure here, and the test turns it into an
    // assertion.
    std::string folder = std::filesystem::temp_directory_path() / "tavlo-slice-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
        return {};
    }
    const std::string in = folder + "/in.pdf";
    const std::string out = folder + "/out.pdf";
    std::ofstream(in, std::ios::binary).write(pdf.data(), static_cast<std::streamsize>(pdf.size()));
    // Exit 3: written, with warnings about the damage.
    const int status = std::system(
        fmt::format("qpdf --empty --pages '{}' '{}' -- '{}' >/dev/null 2>&1", in, ranges, out)
            .c_str());
    std::string written;
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3)) {
        std::ifstream file(out, std::ios::binary);
        written.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    // The temporary folder and both files are removed even when the tool failed.
    std::filesystem::remove_all(folder);
    return written;
}

// The input's object whose stream each kept page shows; 0 for a page without content.
struct RepairedCase {
    std::string ranges;
    std::vector<int> content_objects;
};

void PrintTo(const RepairedCase& c, std::ostream* os) {
    *os << '"' << c.ranges << '"';
}

class SliceRepairedPdf : public ::testing::TestWithParam<RepairedCase> {};

TEST_P(SliceRepairedPdf, HoldsThePagesQpdfsOwnSelectionKeeps) {
    const RepairedCase& c = GetParam();
    const std::string input = repaired_nested_pdf();
    // The exact size ties the test to this fixture's object numbers; a missing file reads as 0
    // bytes.
    ASSERT_EQ(input.size(), 1494u) << "the fixture is missing";
    std::vector<std::optional<std::string>> expected;
    // The expected contents come from the input's own objects, looked up by number with generation
    // 0, so the check names the source stream of each kept page rather than its bytes.
    read_pdf(input, [&](qpdf_data q) {
        for (int object : c.content_objects) {
            expected.push_back(object == 0 ? std::nullopt
                                           : stream_data(q, qpdf_get_object_by_id(q, object, 0)));
        }
    });
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Guards the table against the fixture: an object named in it must be a stream, and 0 must
        // stand for a page without content.
        ASSERT_EQ(expected[i].has_value(), c.content_objects[i] != 0) << "page " << i + 1;
    }

    const auto result = slice_pdf_pages(input, c.ranges);
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_THAT(page_contents(result->document), ElementsAreArray(expected));
    expect_the_same_from_a_file(input, c.ranges);

    // qpdf's own selection must yield the same content per page, so the slicer's handling of the
    // repaired file matches the reference tool's.
    const std::string theirs = qpdf_selection(input, c.ranges);
    ASSERT_FALSE(theirs.empty()) << "the qpdf command line wrote nothing";
    EXPECT_THAT(page_contents(theirs), ElementsAreArray(expected));
}

// For "1-5", page 1 (object 5) reads as null and shows nothing, pages 2 and 3 show objects 11 and
// 12, and pages 4 and 5 name streams past the end of the file, so both show none.
INSTANTIATE_TEST_SUITE_P(FuzzFinding, SliceRepairedPdf,
                         ::testing::Values(RepairedCase{"2", {11}},
                                           RepairedCase{"1,3-4", {0, 12, 0}},
                                           RepairedCase{"1-5", {0, 11, 12, 0, 0}}));

struct RangeCase {
    std::string text;
    std::uint32_t page_count;
    std::vector<PageSpan> spans;
};

void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << '"' << c.text << "\" of " << c.page_count;
}

class ReadPageRanges : public ::testing::TestWithParam<RangeCase> {};

// Compares spans field by field, since PageSpan is compared here only through first and last.
TEST_P(ReadPageRanges, GivesSortedMergedSpansWithinTheDocument) {
    const RangeCase& c = GetParam();
    const std::vector<PageSpan> spans = read_page_ranges(c.text, c.page_count);
    ASSERT_EQ(spans.size(), c.spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
        EXPECT_EQ(spans[i].first, c.spans[i].first) << i;
        EXPECT_EQ(spans[i].last, c.spans[i].last) << i;
    }
}

// The largest page count and page number the reader can be handed.
constexpr std::uint32_t kMaxPage = std::numeric_limits<std::uint32_t>::max();

// Against 10 pages, "9,1,5-6,7" gives 1, 5-7 and 9, because 7 touches 5-6. "3-5,1-2" merges into
// 1-5, while "1-2,4-5" stays two spans because of the gap at 3. "10-20" clamps to 10-10 and
// "11-20" leaves nothing. With kMaxPage pages, "4294967295,1-4294967294" must merge spans that
// touch at the very top of the 32-bit range.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReadPageRanges,
    ::testing::Values(RangeCase{"0-4294967295", kMaxPage, {{1, kMaxPage}}},
                      RangeCase{"4294967295,1-4294967294", kMaxPage, {{1, kMaxPage}}},
                      RangeCase{"4294967295", kMaxPage, {{kMaxPage, kMaxPage}}},
                      RangeCase{"1-4294967295,3-4294967295,2", 10, {{1, 10}}},
                      RangeCase{"9,1,5-6,7", 10, {{1, 1}, {5, 7}, {9, 9}}},
                      RangeCase{"3-5,1-2", 10, {{1, 5}}},
                      RangeCase{"1-2,4-5", 10, {{1, 2}, {4, 5}}}, RangeCase{"1-3", 0, {}},
                      RangeCase{"0", 10, {}}, RangeCase{"11-20", 10, {}},
                      RangeCase{"10-20", 10, {{10, 10}}}));

}  // namespace
}  // namespace tavlo
