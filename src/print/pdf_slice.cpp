#include "print/pdf_slice.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"
#include "print/qpdf_document.hpp"

namespace tavlo {

namespace {

// Optional '+', then one or more ASCII digits, at most 4294967295.
std::optional<std::uint32_t> read_unsigned(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

// The span that one comma-separated part asks for, before clamping to the document.
std::optional<PageSpan> read_part(std::string_view part) {
    const std::size_t dash = part.find('-');
    if (dash == std::string_view::npos) {
        const auto page = read_unsigned(part);
        if (!page) {
            return std::nullopt;
        }
        return PageSpan{*page, *page};
    }
    std::string_view end = part.substr(dash + 1);
    end = end.substr(0, end.find('-'));  // whatever follows a second '-' is ignored
    const auto first = read_unsigned(trim_white_space(part.substr(0, dash)));
    const auto last = read_unsigned(trim_white_space(end));
    if (!first || !last) {
        return std::nullopt;
    }
    return PageSpan{*first, *last};
}

// How one slice reads its input, writes its output and reads that back.
struct SliceIo {
    std::function<std::unique_ptr<detail::QpdfDocument>(std::string& error)> load;
    std::function<bool(detail::QpdfDocument& pdf, std::string& error)> write;
    std::function<std::unique_ptr<detail::QpdfDocument>(std::string& error)> load_written;
};

// What a slice gave: the input as it is, or the output it wrote.
enum class Sliced { Whole, Written };

// Reads the written slice back and compares its page count with what was selected.
std::expected<void, BoxedError> holds_pages(const SliceIo& io, std::size_t selected) {
    std::string error;
    const auto written = io.load_written(error);
    std::size_t count = 0;
    if (!written || !written->page_count(count, error)) {
        return std::unexpected(BoxedError("the sliced PDF does not load again: " + error));
    }
    if (count != selected) {
        return std::unexpected(BoxedError(
            fmt::format("the sliced PDF holds {} pages where {} were selected", count, selected)));
    }
    return {};
}

std::expected<Sliced, BoxedError> slice(const SliceIo& io, std::string_view page_ranges) {
    const std::string_view text = trim_white_space(page_ranges);
    if (text.empty()) {
        return Sliced::Whole;
    }

    std::string error;
    auto pdf = io.load(error);
    if (!pdf) {
        return std::unexpected(BoxedError(std::move(error)));
    }
    std::size_t count = 0;
    if (!pdf->page_count(count, error)) {
        return std::unexpected(BoxedError(std::move(error)));
    }
    // Page numbers are 32-bit; pages past that could never be asked for.
    const auto addressable = static_cast<std::uint32_t>(
        std::min<std::size_t>(count, std::numeric_limits<std::uint32_t>::max()));

    const std::vector<PageSpan> kept = read_page_ranges(text, addressable);
    if (kept.empty()) {
        return Sliced::Whole;
    }

    const bool every_page =
        count == addressable && kept.size() == 1 && kept.front() == PageSpan{1, addressable};
    if (!every_page) {
        std::vector<detail::PageSpanView> spans;
        spans.reserve(kept.size());
        for (const PageSpan& span : kept) {
            spans.push_back({span.first, span.last});
        }
        std::size_t removed = 0;
        if (!pdf->keep_only(spans, removed, error)) {
            return std::unexpected(BoxedError(std::move(error)));
        }
    }

    if (!io.write(*pdf, error)) {
        return std::unexpected(BoxedError(std::move(error)));
    }

    // A damaged input is read as qpdf could make sense of it, and a slice that a reader then
    // takes for other pages than asked for would print the wrong sheets. Reading the slice
    // back can cost a fifth of the slice again (it resolves every page), so only documents qpdf
    // warned about get it.
    if (pdf->warned()) {
        pdf.reset();  // the read-back need not sit on top of the whole loaded document
        std::size_t selected = 0;
        for (const PageSpan& span : kept) {
            selected += std::size_t{span.last} - span.first + 1;
        }
        if (auto held = holds_pages(io, selected); !held) {
            return std::unexpected(std::move(held.error()));
        }
    }
    return Sliced::Written;
}

// Slices through `io` and makes the result with `made`, told whether the input goes whole and
// whether the ranges are answered. The copies of a large document are the one thing here that
// can throw: running out of memory is a failure like the slicer's own.
template <class Made>
auto slice_through(const SliceIo& io, std::string_view page_ranges, Made made)
    -> std::expected<decltype(made(true, true)), BoxedError> {
    try {
        auto sliced = slice(io, page_ranges);
        if (!sliced) {
            return std::unexpected(std::move(sliced.error()));
        }
        return made(*sliced == Sliced::Whole, !trim_white_space(page_ranges).empty());
    } catch (const std::bad_alloc&) {
        return std::unexpected(BoxedError("out of memory while slicing the PDF"));
    }
}

}  // namespace

std::vector<PageSpan> read_page_ranges(std::string_view text, std::uint32_t page_count) {
    std::vector<PageSpan> spans;
    if (page_count == 0) {
        return spans;
    }
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t comma = text.find(',', begin);
        if (comma == std::string_view::npos) {
            comma = text.size();
        }
        const std::string_view part = trim_white_space(text.substr(begin, comma - begin));
        begin = comma + 1;
        if (part.empty()) {
            continue;
        }
        const auto span = read_part(part);
        if (!span) {
            continue;
        }
        const std::uint32_t first = std::max<std::uint32_t>(span->first, 1);
        const std::uint32_t last = std::min(span->last, page_count);
        if (first <= last) {
            spans.push_back({first, last});
        }
    }

    std::sort(spans.begin(), spans.end(),
              [](const PageSpan& a, const PageSpan& b) { return a.first < b.first; });
    std::vector<PageSpan> merged;
    for (const PageSpan& span : spans) {
        // 64-bit so that a span ending at the last 32-bit page cannot wrap.
        if (!merged.empty() && std::uint64_t{span.first} <= std::uint64_t{merged.back().last} + 1) {
            merged.back().last = std::max(merged.back().last, span.last);
        } else {
            merged.push_back(span);
        }
    }
    return merged;
}

std::expected<SlicedPdf, BoxedError> slice_pdf_pages(std::string_view document,
                                                     std::string_view page_ranges) {
    std::string out;
    const SliceIo io{
        .load = [&](std::string& error) { return detail::QpdfDocument::load(document, error); },
        .write = [&](detail::QpdfDocument& pdf,
                     std::string& error) { return pdf.write(out, error); },
        .load_written = [&](std::string& error) { return detail::QpdfDocument::load(out, error); },
    };
    return slice_through(io, page_ranges, [&](bool whole, bool applied) {
        return SlicedPdf{whole ? std::string(document) : std::move(out), applied};
    });
}

std::expected<SlicedDocument, BoxedError> slice_pdf_document(
    std::shared_ptr<SpooledDocument> document, std::string_view page_ranges,
    const DocumentSpool& spool) {
    std::shared_ptr<SpooledDocument> out;
    auto append = [&](const char* data, std::size_t size, std::string& failure) {
        auto written = out->write(std::string_view(data, size));
        if (!written) {
            failure = std::move(written.error());
        }
        return written.has_value();
    };
    const SliceIo io{
        .load =
            [&](std::string& error) {
                return detail::QpdfDocument::load_file(document->descriptor(), error);
            },
        .write =
            [&](detail::QpdfDocument& pdf, std::string& error) {
                auto created = spool.create();
                if (!created) {
                    error = std::move(created.error());
                    return false;
                }
                out = std::move(*created);
                return pdf.write(append, error);
            },
        .load_written =
            [&](std::string& error) {
                return detail::QpdfDocument::load_file(out->descriptor(), error);
            },
    };
    return slice_through(io, page_ranges, [&](bool whole, bool applied) {
        return SlicedDocument{whole ? std::move(document) : std::move(out), applied};
    });
}

}  // namespace tavlo
