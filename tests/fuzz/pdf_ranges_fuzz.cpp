// Page-range slicing with any range text on small sound PDFs. The first byte picks the PDF, the
// rest is the range text. The kept spans are sorted, disjoint and within the document, and the
// slice holds exactly their pages, in order.

#include <array>
#include <limits>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "fuzz/fuzz_support.hpp"
#include "print/pdf_slice.hpp"
#include "support/pdf_pages.hpp"

using namespace tavlo;

namespace {

// A sound test PDF with its page count, as stated in the list below.
struct Document {
    std::string bytes;
    std::uint32_t pages;
};

// Built once on first use; the pick byte chooses an entry by remainder, so with three entries a
// pick of 4 selects the seven-page PDF.
const std::vector<Document>& documents() {
    static const std::vector<Document> all{
        {test::labelled_pdf(1), 1},
        {test::labelled_pdf(7), 7},
        {test::nested_labelled_pdf(), 5},
    };
    return all;
}

// Spans are one-based and inclusive. Adjacent spans must leave at least one page between them: 1-2
// then 3-4 fail, because 2 + 1 < 3 is false. The addition is done in 64 bits so a last page of
// 4294967295 does not wrap to 0.
void check_spans(const std::vector<PageSpan>& spans, std::uint32_t pages) {
    for (std::size_t i = 0; i < spans.size(); ++i) {
        fuzz::expect(
            spans[i].first >= 1 && spans[i].first <= spans[i].last && spans[i].last <= pages,
            "a span outside the document");
        fuzz::expect(i == 0 || std::uint64_t{spans[i - 1].last} + 1 < spans[i].first,
                     "spans out of order, overlapping or touching");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::pick_of(data, size);
    if (!input) {
        return 0;
    }
    const Document& document = documents()[input->pick % documents().size()];
    const std::string_view ranges = input->rest;

    // Reading against the largest page count checks the span rules over the whole 32-bit range.
    check_spans(read_page_ranges(ranges, std::numeric_limits<std::uint32_t>::max()),
                std::numeric_limits<std::uint32_t>::max());
    const std::vector<PageSpan> kept = read_page_ranges(ranges, document.pages);
    check_spans(kept, document.pages);

    const auto slice = slice_pdf_pages(document.bytes, ranges);
    fuzz::expect(slice.has_value(), "a sound PDF could not be sliced");
    // With blank range text or no span kept, the slice must be the input bytes unchanged.
    if (trim_white_space(ranges).empty() || kept.empty()) {
        fuzz::expect(slice->document == document.bytes, "nothing to keep, yet the PDF changed");
        return 0;
    }
    // Kept spans 1-2 and 5-5 expect the page labels {1, 2, 5}, in that order.
    std::vector<int> expected;
    for (const PageSpan& span : kept) {
        for (std::uint32_t page = span.first; page <= span.last; ++page) {
            expected.push_back(static_cast<int>(page));
        }
    }
    fuzz::expect(test::page_labels(slice->document) == expected, "the slice holds other pages");
    return 0;
}
