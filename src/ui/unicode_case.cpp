#include "ui/unicode_case.hpp"

#include <climits>
#include <memory>

#include <unicode/ucasemap.h>

#include "base/text.hpp"

namespace tavlo::ui {

namespace {

struct CaseMapCloser {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// The root locale: no Turkish or Lithuanian rules, whatever LANG says. Opened once; a const
// UCaseMap may be shared between threads.
const UCaseMap* root_case_map() {
    static const std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        UCaseMap* opened = ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
        if (U_FAILURE(status)) {
            opened = nullptr;
        }
        return std::unique_ptr<UCaseMap, CaseMapCloser>(opened);
    }();
    return map.get();
}

}  // namespace

std::string to_lower_unicode(std::string_view text) {
    const UCaseMap* map = root_case_map();
    if (text.empty() || text.size() > INT32_MAX / 3 || map == nullptr) {
        // Without ICU's data only ASCII can be mapped; an id that long is no id.
        return ascii_lower(text);
    }
    const auto length = static_cast<int32_t>(text.size());
    // Lower-casing grows a text by at most a factor of 3 in UTF-8 (e.g. U+0130 -> "i̇" is 2 -> 3
    // bytes); start with some room and retry with the length ICU asks for.
    std::string out(text.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        // The text's length goes with its data.
        // NOLINTBEGIN(bugprone-suspicious-stringview-data-usage)
        const int32_t needed = ucasemap_utf8ToLower(
            map, out.data(), static_cast<int32_t>(out.size()), text.data(), length, &status);
        // NOLINTEND(bugprone-suspicious-stringview-data-usage)
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(needed), '\0');
            continue;
        }
        if (U_FAILURE(status)) {
            return ascii_lower(text);
        }
        out.resize(static_cast<std::size_t>(needed));
        return out;
    }
    return ascii_lower(text);
}

}  // namespace tavlo::ui
