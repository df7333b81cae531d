#pragma once

// The IPP attributes of a print job, built from a file's print settings.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/print_attributes.hpp"
#include "ipp/ipp_message.hpp"

namespace tavlo {

// The document format every job announces: the queue's own `documentFormat` is not trusted.
inline constexpr std::string_view kJobDocumentFormat = "application/octet-stream";

// What a Print-Job carries for one file.
struct JobAttributes {
    // To follow printer-uri in the operation group: document-format as a mimeMediaType. RFC 8011
    // puts it there; a strict printer refuses it as a job-group keyword.
    std::vector<ipp::Attribute> operation;
    // The job group, in this order: orientation-requested, print-color-mode, copies, media,
    // page-ranges, number-up, sides, print-scaling (each only when given and, for the three
    // numeric ones, readable), then multiple-document-handling, media-col, and the four
    // binding hints of a two-sided job. Never two attributes of one name.
    std::vector<ipp::Attribute> job;
};

// Where the file's page ranges are applied: by the printer, or already in the document sent.
enum class PageRanges { ToPrinter, InDocument };

// Turns one file's settings and its optional input tray into the attributes of its Print-Job;
// page-ranges is left out when the document already holds only those pages.
// Queue words are sent unchanged (no mapping to IPP keywords). Cannot fail: a number that does
// not read drops only its own attribute, with a warning (target kelvaro::ipp).
JobAttributes build_job_attributes(const PrintAttributes& attributes,
                                   std::optional<std::string> media_source,
                                   PageRanges page_ranges = PageRanges::ToPrinter);

// Adds `attributes` to `request`: the operation ones to its operation group (after whatever is
// there, so make the request with its printer-uri first), the rest to its job group.
void add_job_attributes(ipp::Request& request, JobAttributes attributes);

// "true" and "false" become booleans, a 32-bit decimal number an integer, anything else a
// keyword holding the text unchanged. Exact and case-sensitive.
ipp::Value text_value(std::string_view text);

// A 32-bit signed decimal: an optional '+' or '-', then ASCII digits only (leading zeros fine).
// Errors: "invalid digit found in string", "number too large to fit in target type",
// "number too small to fit in target type", "cannot parse integer from empty string".
std::expected<std::int32_t, std::string> read_int32(std::string_view text);

}  // namespace tavlo
