#include "http/url_text.hpp"

#include <algorithm>

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <boost/url/url.hpp>

namespace tavlo {

std::string percent_encode(std::string_view text, std::string_view kept) {
    boost::urls::grammar::lut_chars chars = boost::urls::unreserved_chars;
    for (const char c : kept) {
        chars = chars + boost::urls::grammar::lut_chars(c);
    }
    return boost::urls::encode(text, chars);
}

std::string percent_encode_segment(std::string_view text) {
    if (text == ".") {
        return "%2E";
    }
    if (text == "..") {
        return "%2E%2E";
    }
    return percent_encode(text);
}

std::string without_userinfo(std::string_view text) {
    const auto parsed = boost::urls::parse_uri_reference(text);
    // After an authority the path is empty or begins with "/". The parser also takes
    // "ipp://a:b@c@host/x" as the userinfo "a:b", the host "c" and the path "@host/x", which
    // would keep the "c" of the password.
    const bool well_formed =
        parsed && (!parsed->has_authority() || parsed->encoded_path().empty() ||
                   parsed->encoded_path().starts_with('/'));
    if (well_formed) {
        if (!parsed->has_userinfo()) {
            return std::string(text);
        }
        boost::urls::url url(*parsed);
        url.remove_userinfo();
        return std::string(url.buffer());
    }
    // A password with a space or an "@" in it makes the text unparsable, and it is still a secret.
    const std::size_t scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) {
        return std::string(text);
    }
    const std::size_t authority = scheme_end + 3;
    const std::size_t authority_end = std::min(text.find_first_of("/?#", authority), text.size());
    const std::size_t at = text.substr(authority, authority_end - authority).rfind('@');
    if (at == std::string_view::npos) {
        return std::string(text);
    }
    std::string out(text.substr(0, authority));
    out += text.substr(authority + at + 1);
    return out;
}

}  // namespace tavlo
