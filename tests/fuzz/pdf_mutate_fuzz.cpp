// Page-range slicing of damaged PDFs, from memory and from a spooled file as the desk prints
// them: whatever the bytes, slicing ends (within the run's time and memory limits) with a PDF or
// an error, never a crash; a PDF it writes loads again with the pages it kept.

#include <array>
#include <optional>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "print/document_spool.hpp"
#include "print/pdf_slice.hpp"
#include "print/qpdf_document.hpp"

using namespace tavlo;

namespace {

std::optional<std::size_t> page_count(std::string_view pdf) {
    std::string error;
    const auto document = detail::QpdfDocument::load(pdf, error);
    std::size_t count = 0;
    if (!document || !document->page_count(count, error)) {
        return std::nullopt;
    }
    return count;
}

// The slice of `pdf` as slice_pdf_document writes it from a spooled copy.
std::optional<std::string> sliced_from_a_file(std::string_view pdf, std::string_view ranges) {
    static const DocumentSpool spool;
    auto document = spool.create();
    if (!document || !(*document)->write(pdf)) {
        return std::nullopt;
    }
    const auto slice = slice_pdf_document(*document, ranges, spool);
    if (!slice) {
        return std::nullopt;
    }
    auto bytes = slice->document->read_all();
    return bytes ? std::optional<std::string>(std::move(*bytes)) : std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view pdf = fuzz::text_of(data, size);
    const auto pages = page_count(pdf);
    for (const std::string_view ranges : {"2", "1,3-4", "1-4294967295"}) {
        const auto in_memory = slice_pdf_pages(pdf, ranges);
        const std::optional<std::string> slices[] = {
            in_memory ? std::optional<std::string>(in_memory->document) : std::nullopt,
            sliced_from_a_file(pdf, ranges)};
        for (const std::optional<std::string>& slice : slices) {
            if (!slice || !pages || *slice == pdf) {
                continue;
            }
            const auto kept = read_page_ranges(ranges, static_cast<std::uint32_t>(*pages));
            std::size_t expected = 0;
            for (const PageSpan& span : kept) {
                expected += span.last - span.first + 1;
            }
            fuzz::expect(page_count(*slice) == expected, "a slice does not load with its pages");
        }
    }
    return 0;
}
