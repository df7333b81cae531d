#include "view/page_message.hpp"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <utility>
#include <variant>

#include "json/json.hpp"

namespace tavlo::desktop {

namespace {

// JSON.stringify writes whole numbers as integer tokens; nothing else is a count.
json::Result<std::uint64_t> read_count(json::Reader& r, std::uint64_t limit,
                                       std::string_view expected) {
    auto n = r.read_number(expected);
    if (!n) {
        return std::unexpected(n.error());
    }
    const auto* u = std::get_if<std::uint64_t>(&*n);
    if (u == nullptr || *u > limit) {
        return std::unexpected(r.error(json::errors::invalid_value(json::describe(*n), expected)));
    }
    return *u;
}

using Status = std::expected<void, std::string>;

// Calls `member(key)` for each member of the object that comes next; `member` takes the value.
template <class F>
Status read_members(json::Reader& r, std::string_view what, F&& member) {
    if (auto ok = r.begin_object(what); !ok) {
        return std::unexpected(ok.error());
    }
    for (;;) {
        auto key = r.next_key();
        if (!key) {
            return std::unexpected(key.error());
        }
        if (!*key) {
            return {};
        }
        if (auto ok = member(**key); !ok) {
            return ok;
        }
    }
}

Status once(const json::Reader& r, bool& seen, std::string_view key) {
    if (seen) {
        return std::unexpected(r.error(json::errors::duplicate_field(key)));
    }
    seen = true;
    return {};
}

Status all_present(std::initializer_list<std::pair<bool, const char*>> fields) {
    for (auto [seen, key] : fields) {
        if (!seen) {
            return std::unexpected(json::errors::missing_field(key));
        }
    }
    return {};
}

json::Result<double> read_pixels(json::Reader& r, double low) {
    auto n = r.read_number("a length in pixels");
    if (!n) {
        return std::unexpected(n.error());
    }
    const double v = std::visit([](auto x) { return static_cast<double>(x); }, *n);
    if (!std::isfinite(v) || v < low || v > max_view_pixels) {
        return std::unexpected(r.error("a length out of range"));
    }
    return v;
}

// {"top":..,"height":..,"item":..}, each once; only `top` may be negative.
json::Result<ViewReport> read_view(json::Reader& r) {
    ViewReport view;
    bool top = false, height = false, item = false;
    auto read = read_members(r, "a view report", [&](const std::string& k) -> Status {
        bool* seen = k == "top" ? &top : k == "height" ? &height : k == "item" ? &item : nullptr;
        if (seen == nullptr) {
            return std::unexpected(r.error("unknown field in a view report"));
        }
        if (auto ok = once(r, *seen, k); !ok) {
            return ok;
        }
        auto v = read_pixels(r, k == "top" ? -max_view_pixels : 0);
        if (!v) {
            return std::unexpected(v.error());
        }
        (k == "top" ? view.top : k == "height" ? view.height : view.item) = *v;
        return {};
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    if (auto ok = all_present({{top, "top"}, {height, "height"}, {item, "item"}}); !ok) {
        return std::unexpected(ok.error());
    }
    return view;
}

// One member of a page message.
Status read_member(json::Reader& r, const std::string& k, PageMessage& msg, bool (&seen)[6]) {
    auto& [type, ids, value, seq, rev, view] = seen;
    if (k == "type") {
        if (auto ok = once(r, type, k); !ok) {
            return ok;
        }
        auto s = r.read_string("an event type");
        if (!s) {
            return std::unexpected(s.error());
        }
        const auto event = event_type_from_name(*s);
        if (!event) {
            return std::unexpected(r.error("unknown event type"));
        }
        msg.type = *event;
    } else if (k == "ids") {
        if (auto ok = once(r, ids, k); !ok) {
            return ok;
        }
        if (auto ok = r.begin_array("a list of node ids"); !ok) {
            return std::unexpected(ok.error());
        }
        for (;;) {
            auto more = r.next_element();
            if (!more) {
                return std::unexpected(more.error());
            }
            if (!*more) {
                break;
            }
            if (msg.ids.size() == max_page_message_ids) {
                return std::unexpected(r.error("too many node ids"));
            }
            auto id = read_count(r, std::numeric_limits<NodeId>::max(), "a node id");
            if (!id) {
                return std::unexpected(id.error());
            }
            msg.ids.push_back(static_cast<NodeId>(*id));
        }
    } else if (k == "value") {
        if (auto ok = once(r, value, k); !ok) {
            return ok;
        }
        auto s = r.read_string("the target's value");
        if (!s) {
            return std::unexpected(s.error());
        }
        msg.value = std::move(*s);
    } else if (k == "seq" || k == "rev") {
        const bool is_seq = k == "seq";
        if (auto ok = once(r, is_seq ? seq : rev, k); !ok) {
            return ok;
        }
        // Numbers the page counts with stay exact in a JS double up to 2^53.
        auto n = read_count(r, (std::uint64_t{1} << 53) - 1, "a count");
        if (!n) {
            return std::unexpected(n.error());
        }
        (is_seq ? msg.seq : msg.rev) = *n;
    } else if (k == "view") {
        if (auto ok = once(r, view, k); !ok) {
            return ok;
        }
        auto v = read_view(r);
        if (!v) {
            return std::unexpected(v.error());
        }
        msg.view = *v;
    } else {
        return std::unexpected(r.error("unknown field in a page message"));
    }
    return {};
}

}  // namespace

std::expected<PageMessage, std::string> parse_page_message(std::string_view text) {
    if (text.size() > max_page_message_bytes) {
        return std::unexpected("page message too large");
    }
    json::Reader r(text, json::ReadOptions{.redact_values = false, .max_depth = 4});
    PageMessage msg;
    bool seen[6] = {};
    auto read = read_members(r, "a page message",
                             [&](const std::string& k) { return read_member(r, k, msg, seen); });
    if (!read) {
        return std::unexpected(read.error());
    }
    if (auto ok = r.finish(); !ok) {
        return std::unexpected(ok.error());
    }
    const auto [type, ids, value, seq, rev, view] = seen;
    if (auto ok = all_present(
            {{type, "type"}, {ids, "ids"}, {value, "value"}, {seq, "seq"}, {rev, "rev"}});
        !ok) {
        return std::unexpected(ok.error());
    }
    if (view != (msg.type == EventType::View)) {
        return std::unexpected(view ? "a view report on another event"
                                    : json::errors::missing_field("view"));
    }
    return msg;
}

}  // namespace tavlo::desktop
