#pragma once

// PDFs written byte by byte, for tests that must control every object (and for those that want
// a PDF without qpdf).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace tavlo::test {

// A PDF of `version` ("1.4") whose objects are `objects`, numbered from 1 in the order given,
// object 1 the catalog, with a correct cross-reference table.
inline std::string assemble_pdf(std::string_view version, const std::vector<std::string>& objects) {
    std::string out = fmt::format("%PDF-{}\n", version);
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    const std::size_t xref = out.size();
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    for (std::size_t offset : offsets) {
        out += fmt::format("{:010} 00000 n \n", offset);
    }
    out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n",
                       objects.size() + 1, xref);
    return out;
}

// The objects of a PDF of one A4 page showing `text` (a PDF literal string's content: no
// unbalanced parentheses or backslashes) in Helvetica, catalog first.
inline std::vector<std::string> one_page_objects(std::string_view text) {
    const std::string content = fmt::format("BT /F1 24 Tf 72 720 Td ({}) Tj ET", text);
    return {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
        "/Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
}

// A PDF 1.4 of that one page.
inline std::string one_page_pdf(std::string_view text) {
    return assemble_pdf("1.4", one_page_objects(text));
}

// The same page with an unused stream of `filler` bytes beside it: a file of about that size.
inline std::string one_page_pdf(std::string_view text, std::size_t filler) {
    std::vector<std::string> objects = one_page_objects(text);
    objects.push_back(
        fmt::format("<< /Length {} >>\nstream\n{}\nendstream", filler, std::string(filler, 'x')));
    return assemble_pdf("1.4", objects);
}

}  // namespace tavlo::test
