#pragma once

// Small sample PDFs for the local demo, made in memory with qpdf, so nothing is downloaded or
// checked in: one Letter-sized page per entry of `page_texts`, each showing a title and its line.

#include <string>
#include <string_view>
#include <vector>

namespace tavlo::demo {

// The bytes of a PDF whose page n shows `title` and `page_texts[n - 1]`; throws
// std::runtime_error with qpdf's message when the PDF cannot be written.
std::string make_sample_pdf(std::string_view title, const std::vector<std::string>& page_texts);

}  // namespace tavlo::demo
