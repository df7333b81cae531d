/*
 * Percent-encodes text with Boost.URL, keeping the unreserved characters and any bytes the caller
 * adds.
 */
#include "platform/url_text.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace tavlo {

std::string percent_encode(std::string_view text, std::string_view kept) {
    boost::urls::grammar::lut_chars chars = boost::urls::unreserved_chars;
    for (const char c : kept) {
        chars = chars + boost::urls::grammar::lut_chars(c);
    }
    return boost::urls::encode(text, chars);
}

std::string percent_encode_segment(std::string_view text) {
    // Dots are unreserved and would pass through unchanged, so a lone "." or ".." would be read as
    // a dot segment; they are escaped instead.
    if (text == ".") {
        return "%2E";
    }
    if (text == "..") {
        return "%2E%2E";
    }
    return percent_encode(text);
}

}  // namespace tavlo
