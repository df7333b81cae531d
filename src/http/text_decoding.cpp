/*
 * Turns response text into UTF-8. charset_of_content_type takes the charset parameter from a
 * Content-Type value, and decode_to_utf8 converts with iconv through the Iconv wrapper, which owns
 * the descriptor. It falls back to sanitize_utf8 for an empty, UTF-8, non-plain or unknown label.
 * convert drives iconv chunk by chunk and puts U+FFFD where bytes do not convert.
 */
#include "http/text_decoding.hpp"

#include <iconv.h>

#include <cerrno>
#include <cstddef>

#include "base/text.hpp"

namespace tavlo {

namespace {

// U+FFFD in UTF-8.
constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Only plain labels reach iconv: a "/" would be read as a conversion suffix.
bool plain_label(std::string_view label) {
    if (label.empty() || label.size() > 64) {
        return false;
    }
    for (char c : label) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_' || c == '.' || c == ':' || c == '+';
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool is_utf8_label(std::string_view label) {
    return ascii_iequals(label, "utf-8") || ascii_iequals(label, "utf8") ||
           ascii_iequals(label, "unicode-1-1-utf-8");
}

class Iconv {
  public:
    explicit Iconv(const std::string& from) : cd_(iconv_open("UTF-8", from.c_str())) {}
    ~Iconv() {
        if (ok()) {
            iconv_close(cd_);
        }
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    // (iconv_t)-1 is iconv_open's own failure value.
    bool ok() const {
        return cd_ != reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)
    }
    iconv_t get() const { return cd_; }

  private:
    iconv_t cd_;
};

// Each pass converts into a 4096-byte chunk and appends what was written; E2BIG only means the
// chunk is full. After the input is used up, one call with null input writes any closing shift
// sequence of a stateful encoding. errno is read right after iconv, before the append can change
// it.
std::string convert(iconv_t cd, std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    char chunk[4096];
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    bool flushing = false;
    for (;;) {
        char* dst = chunk;
        std::size_t dst_left = sizeof chunk;
        std::size_t r = flushing ? iconv(cd, nullptr, nullptr, &dst, &dst_left)
                                 : iconv(cd, &in, &in_left, &dst, &dst_left);
        int err = errno;
        out.append(chunk, static_cast<std::size_t>(dst - chunk));
        if (r != static_cast<std::size_t>(-1)) {
            if (flushing) {
                break;
            }
            flushing = true;
            continue;
        }
        if (err == E2BIG) {
            continue;
        }
        // A failure while flushing ends the output without a replacement.
        if (flushing) {
            break;
        }
        out.append(replacement);
        // An invalid sequence gets one U+FFFD and the input moves by one byte, so three bad bytes
        // in a row give three replacements.
        if (err == EILSEQ && in_left > 0) {
            ++in;
            --in_left;
            continue;
        }
        break;  // EINVAL: an incomplete sequence ends the input
    }
    return out;
}

}  // namespace

std::string charset_of_content_type(std::string_view content_type) {
    // Without a ';' the index is npos, the loop never runs and the result is empty.
    std::size_t i = content_type.find(';');
    const std::size_t n = content_type.size();
    // Parameters are read left to right and the first charset wins; its name is matched ignoring
    // case and its value is returned as written.
    while (i < n) {
        while (i < n &&
               (content_type[i] == ';' || content_type[i] == ' ' || content_type[i] == '\t')) {
            ++i;
        }
        std::size_t name_start = i;
        while (i < n && content_type[i] != '=' && content_type[i] != ';') {
            ++i;
        }
        std::string_view name = trim_blanks(content_type.substr(name_start, i - name_start));
        // Here i rests on the ';', which the next turn skips.
        if (i >= n || content_type[i] == ';') {
            continue;  // a parameter without a value
        }
        ++i;
        while (i < n && (content_type[i] == ' ' || content_type[i] == '\t')) {
            ++i;
        }
        std::string value;
        if (i < n && content_type[i] == '"') {
            for (++i; i < n && content_type[i] != '"'; ++i) {
                // A backslash takes the next character literally, so "a\"b" inside quotes gives
                // a"b; anything after the closing quote up to the next ';' is dropped.
                if (content_type[i] == '\\' && i + 1 < n) {
                    ++i;
                }
                value.push_back(content_type[i]);
            }
            while (i < n && content_type[i] != ';') {
                ++i;
            }
        } else {
            std::size_t value_start = i;
            while (i < n && content_type[i] != ';') {
                ++i;
            }
            value = std::string(trim_blanks(content_type.substr(value_start, i - value_start)));
        }
        if (ascii_iequals(name, "charset")) {
            return value;
        }
    }
    return {};
}

std::string decode_to_utf8(std::string_view bytes, std::string_view charset) {
    charset = trim_blanks(charset);
    // UTF-8 labels and labels iconv must not see are both read as UTF-8 by sanitize_utf8.
    if (charset.empty() || is_utf8_label(charset) || !plain_label(charset)) {
        return sanitize_utf8(bytes);
    }
    Iconv cd{std::string(charset)};
    if (!cd.ok()) {
        return sanitize_utf8(bytes);
    }
    return convert(cd.get(), bytes);
}

}  // namespace tavlo
