/*
 * Reads a file's print settings and its colour mode from JSON, either from text through a
 * streaming reader or from an already parsed value. One record description lists the fields in
 * array-form order with their JSON keys, so the object form and the array form share a single
 * definition. The colour field has its own codec, which accepts a bare variant name or a one-key
 * object with a null value. The list readers wrap that record's codec, and each public reader
 * picks the record or the list, and the text or the value path.
 */
#include "core/print_attributes.hpp"

#include <array>

#include "json/json_record.hpp"

namespace tavlo {

namespace {

// The variant names offered in unknown-variant errors; they must match what color_mode_named
// accepts.
constexpr std::array<std::string_view, 2> color_mode_names{"Color", "Monochrome"};

// Exact, case-sensitive match: "color" or "MONOCHROME" gives nullopt.
std::optional<ColorMode> color_mode_named(std::string_view name) {
    if (name == "Color") {
        return ColorMode::Color;
    }
    if (name == "Monochrome") {
        return ColorMode::Monochrome;
    }
    return std::nullopt;
}

const json::Codec<ColorMode>& color_mode_codec() {
    // Built once on first use; the first reader serves streaming text, the second a parsed value
    // and ignores the read options.
    static const json::Codec<ColorMode> codec(
        [](json::Reader& reader) { return read_color_mode(reader); },
        [](const json::Value& value, const json::ReadOptions&) {
            return read_color_mode_value(value);
        });
    return codec;
}

const json::Record<PrintAttributes>& print_attributes_record() {
    // With min_array_length 10, an array must hold the first ten fields; targetPrinter and order,
    // the last two, may be left off, and order is also read under the key orderId.
    static const json::Record<PrintAttributes> record{
        {.name = "PrintAttributes", .min_array_length = 10},
        {
            json::field<&PrintAttributes::file_id>("fileId"),
            json::field<&PrintAttributes::orientation>("orientation"),
            json::field<&PrintAttributes::color>("color", color_mode_codec()),
            json::field<&PrintAttributes::copies>("copies"),
            json::field<&PrintAttributes::paper_format>("paperFormat"),
            json::field<&PrintAttributes::page_ranges>("pageRanges"),
            json::field<&PrintAttributes::number_up>("numberUp"),
            json::field<&PrintAttributes::sides>("sides"),
            json::field<&PrintAttributes::document_format>("documentFormat"),
            json::field<&PrintAttributes::print_scaling>("printScaling"),
            json::field<&PrintAttributes::target_printer>("targetPrinter"),
            json::field<&PrintAttributes::order>("order").also({"orderId"}),
        }};
    return record;
}

const json::Codec<std::vector<PrintAttributes>>& list_codec() {
    // Each element is read by the same record codec, in either of its forms.
    static const json::Codec<std::vector<PrintAttributes>> codec =
        json::list_of(print_attributes_record().codec());
    return codec;
}

// The expected shape quoted in errors about the object form of a colour mode.
constexpr std::string_view single_key = "map with a single key";

}  // namespace

json::Result<ColorMode> read_color_mode(json::Reader& reader) {
    auto kind = reader.peek();
    if (!kind) {
        return std::unexpected(std::move(kind.error()));
    }
    // The string form, such as "Monochrome".
    if (*kind == json::Kind::String) {
        auto name = reader.read_string();
        if (!name) {
            return std::unexpected(std::move(name.error()));
        }
        if (auto mode = color_mode_named(*name)) {
            return *mode;
        }
        return std::unexpected(reader.error(json::errors::unknown_variant(
            *name, color_mode_names, reader.options().redact_values)));
    }
    if (*kind != json::Kind::Object) {
        return std::unexpected(reader.invalid_type("enum ColorMode"));
    }
    // The one-member object form: {"Monochrome": null}.
    if (auto r = reader.begin_object(); !r) {
        return std::unexpected(std::move(r.error()));
    }
    auto key = reader.next_key();
    if (!key) {
        return std::unexpected(std::move(key.error()));
    }
    // next_key yields an empty optional once the object ends, so a missing first key means the
    // object was {}.
    if (!*key) {
        return std::unexpected(reader.error(json::errors::invalid_value("empty map", single_key)));
    }
    // The key is checked before its value is read, so {"Grey": 5} fails as an unknown variant
    // rather than as a wrong type.
    const auto mode = color_mode_named(**key);
    if (!mode) {
        return std::unexpected(reader.error(json::errors::unknown_variant(
            **key, color_mode_names, reader.options().redact_values)));
    }
    // The member must be JSON null; any other value is refused here.
    if (auto r = reader.read_null(); !r) {
        return std::unexpected(std::move(r.error()));
    }
    auto end = reader.next_key();
    if (!end) {
        return std::unexpected(std::move(end.error()));
    }
    // A second key, even a repeat of the first, makes the object too large.
    if (*end) {
        return std::unexpected(
            reader.error(json::errors::invalid_value("map with more than one key", single_key)));
    }
    return *mode;
}

json::Result<ColorMode> read_color_mode_value(const json::Value& value) {
    if (value.is_string()) {
        const auto& name = value.get_ref<const std::string&>();
        if (auto mode = color_mode_named(name)) {
            return *mode;
        }
        return std::unexpected(json::errors::unknown_variant(name, color_mode_names));
    }
    if (!value.is_object()) {
        return std::unexpected(json::errors::invalid_type(json::describe(value), "enum ColorMode"));
    }
    // Checked before the name, so {"Grey": null, "Color": null} reports too many keys rather than
    // an unknown variant.
    if (value.size() != 1) {
        return std::unexpected(json::errors::invalid_value(
            value.empty() ? "empty map" : "map with more than one key", single_key));
    }
    // The object has exactly one member here, so begin() is that member.
    const auto& [name, member] = *value.get_ref<const json::Value::object_t&>().begin();
    const auto mode = color_mode_named(name);
    if (!mode) {
        return std::unexpected(json::errors::unknown_variant(name, color_mode_names));
    }
    // The name is checked first: {"Color": 1} fails as a wrong type, naming the member's kind
    // against "null".
    if (!member.is_null()) {
        return std::unexpected(json::errors::invalid_type(json::describe(member), "null"));
    }
    return *mode;
}

json::Result<PrintAttributes> read_print_attributes(std::string_view text) {
    return json::read_text(text, print_attributes_record());
}

json::Result<std::vector<PrintAttributes>> read_print_attributes_list(std::string_view text) {
    return json::read_text(text, list_codec());
}

json::Result<PrintAttributes> read_print_attributes_value(const json::Value& value) {
    return print_attributes_record().read(value);
}

json::Result<std::vector<PrintAttributes>> read_print_attributes_list_value(
    const json::Value& value) {
    return list_codec().read(value);
}

}  // namespace tavlo
