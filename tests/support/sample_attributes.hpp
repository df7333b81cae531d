#pragma once

// The print settings tests hand to the job store and the print path, and send through the queue.

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/print_attributes.hpp"

namespace tavlo::test {

// The settings of one PDF as a queue message usually carries them: orientation "3", monochrome,
// one copy of A4, one page per side, one-sided, scaling "auto"; no page ranges, no target
// printer, no order.
inline PrintAttributes sample_attributes(std::string file_id) {
    PrintAttributes a;
    a.file_id = std::move(file_id);
    a.orientation = "3";
    a.color = ColorMode::Monochrome;
    a.copies = "1";
    a.paper_format = "iso_a4_210x297mm";
    a.number_up = "1";
    a.sides = "one-sided";
    a.document_format = "application/pdf";
    a.print_scaling = "auto";
    return a;
}

// The same settings as a queue message's JSON object carries them, printing to `target_printer`.
inline nlohmann::json sample_attributes_json(const std::string& file_id,
                                             const std::string& target_printer) {
    return {{"fileId", file_id},
            {"orientation", "3"},
            {"color", "Monochrome"},
            {"copies", "1"},
            {"paperFormat", "iso_a4_210x297mm"},
            {"pageRanges", ""},
            {"numberUp", "1"},
            {"sides", "one-sided"},
            {"documentFormat", "application/pdf"},
            {"printScaling", "auto"},
            {"targetPrinter", target_printer}};
}

}  // namespace tavlo::test
