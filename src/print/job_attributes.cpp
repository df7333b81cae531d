#include "print/job_attributes.hpp"

#include <cstdint>
#include <limits>
#include <utility>

#include "base/logging.hpp"
#include "core/log_targets.hpp"

namespace tavlo {

namespace {

ipp::Attribute single(std::string name, ipp::Value value) {
    return ipp::Attribute{std::move(name), {std::move(value)}};
}

ipp::Attribute keyword(std::string name, std::string_view word) {
    return single(std::move(name), ipp::Value::keyword(std::string(word)));
}

// Printers that ignore "sides" still read one of these vendor hints for a two-sided job.
void add_binding_hints(std::vector<ipp::Attribute>& job, std::string_view sides) {
    struct Hints {
        std::string_view bind_edge, binding_edge, binding;
    };
    std::optional<Hints> hints;
    if (sides == "two-sided-long-edge") {
        hints = Hints{"Left", "left", "LeftBinding"};
    } else if (sides == "two-sided-short-edge") {
        hints = Hints{"Top", "top", "TopBinding"};
    }
    if (!hints) {
        return;
    }
    job.push_back(keyword("BindEdge", hints->bind_edge));
    job.push_back(keyword("binding-edge", hints->binding_edge));
    job.push_back(keyword("Binding", hints->binding));
    job.push_back(keyword("KMDuplex", "2Sided"));
}

}  // namespace

std::expected<std::int32_t, std::string> read_int32(std::string_view text) {
    if (text.empty()) {
        return std::unexpected("cannot parse integer from empty string");
    }
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
        if (text.empty()) {
            return std::unexpected("invalid digit found in string");
        }
    }
    // Left to right, like the reasons say: the first fault met is the one reported.
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::unexpected("invalid digit found in string");
        }
        const int digit = c - '0';
        value = negative ? value * 10 - digit : value * 10 + digit;
        if (value > std::numeric_limits<std::int32_t>::max()) {
            return std::unexpected("number too large to fit in target type");
        }
        if (value < std::numeric_limits<std::int32_t>::min()) {
            return std::unexpected("number too small to fit in target type");
        }
    }
    return static_cast<std::int32_t>(value);
}

ipp::Value text_value(std::string_view text) {
    if (text == "true") {
        return ipp::Value::boolean(true);
    }
    if (text == "false") {
        return ipp::Value::boolean(false);
    }
    if (const auto number = read_int32(text)) {
        return ipp::Value::integer(*number);
    }
    return ipp::Value::keyword(std::string(text));
}

namespace {

// One setting before conversion: its IPP attribute name and the text the queue gave for it.
struct AttributePair {
    std::string name;
    std::string value;
};

// One pair by its exact name: "orientation-requested" becomes an enum, "copies" and "number-up"
// integers; nothing, after a warning, when such a value is no number. Any other name goes by the
// text rule of `text_value`.
std::optional<ipp::Attribute> to_ipp_attribute(std::string_view name, std::string_view value) {
    if (name == "orientation-requested") {
        const auto number = read_int32(value);
        if (!number) {
            log::warn(log::ipp, "Skipping enum IPP attribute '{}' with value '{}': {}", name, value,
                      number.error());
            return std::nullopt;
        }
        return single(std::string(name), ipp::Value::enumeration(*number));
    }
    if (name == "copies" || name == "number-up") {
        const auto number = read_int32(value);
        if (!number) {
            log::warn(log::ipp, "Skipping integer IPP attribute '{}' with value '{}': {}", name,
                      value, number.error());
            return std::nullopt;
        }
        return single(std::string(name), ipp::Value::integer(*number));
    }
    return single(std::string(name), text_value(value));
}

// Converts the pairs in order, dropping those with an empty value (spaces are not empty)
// silently and those `to_ipp_attribute` refuses.
std::vector<ipp::Attribute> collect_job_attributes(const std::vector<AttributePair>& pairs) {
    std::vector<ipp::Attribute> out;
    for (const AttributePair& pair : pairs) {
        if (pair.value.empty()) {
            continue;
        }
        if (auto attribute = to_ipp_attribute(pair.name, pair.value)) {
            out.push_back(std::move(*attribute));
        }
    }
    return out;
}

}  // namespace

JobAttributes build_job_attributes(const PrintAttributes& attributes,
                                   std::optional<std::string> media_source,
                                   PageRanges page_ranges) {
    const std::vector<AttributePair> pairs = {
        {"orientation-requested", attributes.orientation},
        {"print-color-mode", attributes.color == ColorMode::Color ? "color" : "monochrome"},
        {"copies", attributes.copies},
        {"media", attributes.paper_format},
        {"page-ranges",
         page_ranges == PageRanges::ToPrinter ? attributes.page_ranges : std::string()},
        {"number-up", attributes.number_up},
        {"sides", attributes.sides},
        {"print-scaling", attributes.print_scaling},
    };

    JobAttributes out;
    out.job = collect_job_attributes(pairs);
    // An unreadable copies value was dropped above with its warning, and counts as one copy.
    if (const auto copies = read_int32(attributes.copies); copies && *copies >= 2) {
        out.job.push_back(
            keyword("multiple-document-handling", "separate-documents-uncollated-copies"));
    }
    if (media_source) {
        out.job.push_back(
            single("media-col", ipp::Value::collection({keyword("media-source", *media_source)})));
    }
    add_binding_hints(out.job, attributes.sides);

    out.operation.push_back(
        single("document-format", ipp::Value::mime_media_type(std::string(kJobDocumentFormat))));
    return out;
}

void add_job_attributes(ipp::Request& request, JobAttributes attributes) {
    for (ipp::Attribute& attribute : attributes.operation) {
        request.add(ipp::GroupTag::Operation, std::move(attribute));
    }
    for (ipp::Attribute& attribute : attributes.job) {
        request.add(ipp::GroupTag::Job, std::move(attribute));
    }
}

}  // namespace tavlo
