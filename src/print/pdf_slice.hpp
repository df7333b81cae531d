#pragma once

// Page ranges and cutting a PDF down to them before it is sent.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/boxed_error.hpp"
#include "print/document_spool.hpp"

namespace tavlo {

// Inclusive span of 1-based page numbers.
struct PageSpan {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    bool operator==(const PageSpan&) const = default;
};

// Reads a comma-separated page-range text leniently: "3", "2-4", "+2", blanks around numbers,
// hyphens and commas; unreadable parts and pages outside 1..page_count are dropped without a word.
// A range "a-b-c" reads as "a-b". The result is the kept set as sorted, disjoint, non-touching
// spans within 1..page_count (empty when nothing survives). Works on spans, never page by page,
// so "1-4294967295" costs the same as "1-2".
std::vector<PageSpan> read_page_ranges(std::string_view text, std::uint32_t page_count);

// A slice: the document to print and whether `page_ranges` is answered by it, so that the
// printer must not apply the ranges again. Answered for every text that is not blank, also one
// that keeps no page: that text is void and the document goes whole.
struct SlicedPdf {
    std::string document;
    bool ranges_applied = false;
};

// Rebuilds the PDF in `document` with only the pages that `page_ranges` asks for, in the order
// they have in the document. A blank `page_ranges` gives a copy of `document` without parsing it;
// a text that keeps no page gives a copy of `document` as well (a success). Otherwise the result
// is always newly written, even when every page is kept. Fails with the PDF reader's or writer's
// message when `document` cannot be loaded (whatever the text says) or cannot be written; a
// document the reader had to recover from damage also fails when its slice, read back, does not
// hold as many pages as were selected. Synchronous, logs nothing, never throws, never
// modifies `document`. Memory: the input, the loaded document and the output exist at once;
// pages are never copied one by one.
std::expected<SlicedPdf, BoxedError> slice_pdf_pages(std::string_view document,
                                                     std::string_view page_ranges);

// A slice of a spooled document: `document` itself where slice_pdf_pages gives a copy, else a new
// document of `spool`.
struct SlicedDocument {
    std::shared_ptr<SpooledDocument> document;
    bool ranges_applied = false;
};

// slice_pdf_pages for a spooled document, with the same results and failures (and the spool's,
// a full disk among them), read from its file and written into a new one. Memory: the loaded
// document's objects; stream data goes from file to file without being held.
std::expected<SlicedDocument, BoxedError> slice_pdf_document(
    std::shared_ptr<SpooledDocument> document, std::string_view page_ranges,
    const DocumentSpool& spool);

}  // namespace tavlo
