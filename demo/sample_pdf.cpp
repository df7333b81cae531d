#include "demo/sample_pdf.hpp"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "support/pdf_pages.hpp"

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
    try {
        return test::make_pdf(page_texts.size(), [&](std::size_t n) {
            return page_content(title, page_texts[n - 1], n, page_texts.size());
        });
    } catch (const std::runtime_error& e) {
        // Keep the demo's own wording in front of qpdf's message.
        std::string_view message = e.what();
        constexpr std::string_view prefix = "cannot write a PDF: ";
        if (message.starts_with(prefix)) {
            message.remove_prefix(prefix.size());
        }
        throw std::runtime_error("cannot write a sample PDF: " + std::string(message));
    }
}

}  // namespace tavlo::demo
