#include "demo/sample_pdf.hpp"

#include <stdexcept>
#include <string>

#include <fmt/format.h>
// The C interface: qpdf's C++ headers do not build as C++23 under clang.
#include <qpdf/qpdf-c.h>

namespace tavlo::demo {

namespace {

// A PDF literal string: parentheses and backslashes escaped, anything outside printable ASCII
// dropped (the standard Helvetica has no encoding we could rely on for it).
std::string pdf_string(std::string_view text) {
    std::string out = "(";
    for (char c : text) {
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c >= 0x20 && c < 0x7f) {
            out += c;
        }
    }
    return out + ")";
}

std::string page_content(std::string_view title, std::string_view line, std::size_t page,
                         std::size_t pages) {
    // A frame, the title, the page's own line and a page footer.
    return fmt::format(
        "0.2 0.4 0.8 RG 4 w 36 36 540 720 re S\n"
        "BT /F1 36 Tf 72 680 Td {} Tj ET\n"
        "BT /F1 20 Tf 72 630 Td {} Tj ET\n"
        "BT /F1 12 Tf 72 72 Td {} Tj ET\n",
        pdf_string(title), pdf_string(line),
        pdf_string(fmt::format("tavlo desk demo - page {} of {}", page, pages)));
}

}  // namespace

std::string make_sample_pdf(std::string_view title, const std::vector<std::string>& page_texts) {
    qpdf_data q = qpdf_init();
    qpdf_set_suppress_warnings(q, QPDF_TRUE);
    qpdf_empty_pdf(q);
    const qpdf_oh font = qpdf_make_indirect_object(
        q, qpdf_oh_parse(q, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    for (std::size_t n = 0; n < page_texts.size(); ++n) {
        const std::string text = page_content(title, page_texts[n], n + 1, page_texts.size());
        const qpdf_oh content = qpdf_oh_new_stream(q);
        qpdf_oh_replace_stream_data(q, content, reinterpret_cast<const unsigned char*>(text.data()),
                                    text.size(), qpdf_oh_new_null(q), qpdf_oh_new_null(q));
        const qpdf_oh fonts = qpdf_oh_parse(q, "<< >>");
        qpdf_oh_replace_key(q, fonts, "/F1", font);
        const qpdf_oh resources = qpdf_oh_parse(q, "<< >>");
        qpdf_oh_replace_key(q, resources, "/Font", fonts);
        const qpdf_oh page = qpdf_oh_parse(q, "<< /Type /Page /MediaBox [0 0 612 792] >>");
        qpdf_oh_replace_key(q, page, "/Resources", resources);
        qpdf_oh_replace_key(q, page, "/Contents", content);
        qpdf_add_page(q, q, qpdf_make_indirect_object(q, page), QPDF_FALSE);
    }
    qpdf_init_write_memory(q);
    // Plain content streams, so what reaches a printer can be read back.
    qpdf_set_compress_streams(q, QPDF_FALSE);
    qpdf_write(q);
    std::string error;
    if (qpdf_has_error(q)) {
        error = qpdf_get_error_full_text(q, qpdf_get_error(q));
    }
    std::string out(reinterpret_cast<const char*>(qpdf_get_buffer(q)), qpdf_get_buffer_length(q));
    qpdf_cleanup(&q);
    if (!error.empty()) {
        throw std::runtime_error("cannot write a sample PDF: " + error);
    }
    return out;
}

}  // namespace tavlo::demo
