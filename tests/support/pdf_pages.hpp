#pragma once

// PDFs made in memory with qpdf for tests, the benchmarks and the demo's samples, and a reader of
// the page labels they carry. Header-only over qpdf's C interface (its C++ headers do not build
// as C++23 under clang), so the support library stays free of qpdf; whoever includes this links
// libqpdf (tavlo_ipp brings it).

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <qpdf/qpdf-c.h>

#include "support/pdf_assembly.hpp"

namespace tavlo::test {

// A PDF of `pages` Letter-sized pages with uncompressed content streams, so what a page shows can
// be looked for in the bytes: page n (from 1) draws `content(n)`, with the standard Helvetica as
// /F1. Throws std::runtime_error with qpdf's message when the PDF cannot be written.
inline std::string make_pdf(std::size_t pages,
                            const std::function<std::string(std::size_t)>& content) {
    qpdf_data q = qpdf_init();
    qpdf_set_suppress_warnings(q, QPDF_TRUE);
    qpdf_empty_pdf(q);
    const qpdf_oh font = qpdf_make_indirect_object(
        q, qpdf_oh_parse(q, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    for (std::size_t n = 1; n <= pages; ++n) {
        const std::string text = content(n);
        const qpdf_oh stream = qpdf_oh_new_stream(q);
        qpdf_oh_replace_stream_data(q, stream, reinterpret_cast<const unsigned char*>(text.data()),
                                    text.size(), qpdf_oh_new_null(q), qpdf_oh_new_null(q));
        const qpdf_oh fonts = qpdf_oh_parse(q, "<< >>");
        qpdf_oh_replace_key(q, fonts, "/F1", font);
        const qpdf_oh resources = qpdf_oh_parse(q, "<< >>");
        qpdf_oh_replace_key(q, resources, "/Font", fonts);
        const qpdf_oh page = qpdf_oh_parse(q, "<< /Type /Page /MediaBox [0 0 612 792] >>");
        qpdf_oh_replace_key(q, page, "/Resources", resources);
        qpdf_oh_replace_key(q, page, "/Contents", stream);
        qpdf_add_page(q, q, qpdf_make_indirect_object(q, page), QPDF_FALSE);
    }
    qpdf_init_write_memory(q);
    qpdf_set_compress_streams(q, QPDF_FALSE);
    qpdf_write(q);
    std::string error;
    if (qpdf_has_error(q)) {
        error = qpdf_get_error_full_text(q, qpdf_get_error(q));
    }
    std::string out(reinterpret_cast<const char*>(qpdf_get_buffer(q)), qpdf_get_buffer_length(q));
    qpdf_cleanup(&q);
    if (!error.empty()) {
        throw std::runtime_error("cannot write a PDF: " + error);
    }
    return out;
}

// Content that labels page n "(Page n)".
inline std::string page_label_content(std::size_t n) {
    return fmt::format("BT /F1 24 Tf 72 720 Td (Page {}) Tj ET", n);
}

// A PDF whose page n says "(Page n)", so the surviving pages of a slice can be told apart and a
// removed page's content can be looked for in the bytes.
inline std::string labelled_pdf(std::size_t pages) {
    return make_pdf(pages, page_label_content);
}

// The n of the first "(Page n)" in the content of `page` of the loaded `q`; 0 when it has none.
inline int page_label(qpdf_data q, qpdf_oh page) {
    unsigned char* data = nullptr;
    std::size_t length = 0;
    int number = 0;
    if ((qpdf_oh_get_page_content_data(q, page, &data, &length) & QPDF_ERRORS) == 0) {
        const std::string text(reinterpret_cast<const char*>(data), length);
        const std::size_t at = text.find("(Page ");
        if (at != std::string::npos) {
            number = std::atoi(text.c_str() + at + 6);
        }
    }
    std::free(data);
    return number;
}

// The page labels of the PDF in `bytes` in page order; nullopt when it does not load.
inline std::optional<std::vector<int>> page_labels(std::string_view bytes) {
    qpdf_data q = qpdf_init();
    qpdf_set_suppress_warnings(q, QPDF_TRUE);
    std::optional<std::vector<int>> labels;
    if ((qpdf_read_memory(q, "", bytes.data(), bytes.size(), nullptr) & QPDF_ERRORS) == 0) {
        labels.emplace();
        const int count = qpdf_get_num_pages(q);
        for (int i = 0; i < count; ++i) {
            labels->push_back(page_label(q, qpdf_get_page_n(q, static_cast<std::size_t>(i))));
        }
    }
    qpdf_cleanup(&q);
    return labels;
}

// The stream object of page n's label content, for PDFs assembled by hand.
inline std::string label_content_stream(int page) {
    const std::string text = page_label_content(page);
    return fmt::format("<< /Length {} >>\nstream\n{}\nendstream", text.size(), text);
}

// Five pages in a two-level page tree: the media box comes from the root, the rotation of pages
// 3 to 5 from their intermediate node.
inline std::string nested_labelled_pdf() {
    return assemble_pdf(
        "1.6", {
                   "<< /Type /Catalog /Pages 2 0 R >>",
                   "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 5 /MediaBox [0 0 300 400] >>",
                   "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 >>",
                   "<< /Type /Pages /Parent 2 0 R /Kids [7 0 R 8 0 R 9 0 R] /Count 3 "
                   "/Rotate 90 >>",
                   "<< /Type /Page /Parent 3 0 R /Contents 10 0 R >>",
                   "<< /Type /Page /Parent 3 0 R /Contents 11 0 R >>",
                   "<< /Type /Page /Parent 4 0 R /Contents 12 0 R >>",
                   "<< /Type /Page /Parent 4 0 R /Contents 13 0 R >>",
                   "<< /Type /Page /Parent 4 0 R /Contents 14 0 R >>",
                   label_content_stream(1),
                   label_content_stream(2),
                   label_content_stream(3),
                   label_content_stream(4),
                   label_content_stream(5),
               });
}

}  // namespace tavlo::test
