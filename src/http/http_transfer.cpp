/*
 * Turns an HttpRequest into a configured libcurl easy handle and gathers the answer through
 * libcurl's callbacks, all of which get the Transfer as their user pointer. prepare checks the
 * request and collects its secrets: the request password, and URL passwords both as written and
 * decoded. It then builds the header list and sets destination, method and body, credentials and
 * limits in that order, masking secrets out of any failure text. on_header_line and on_body fill
 * `response` (or the sink), while on_read and on_seek stream the request body over `body` then
 * `body_rest` by `read_offset`. A callback that fails leaves `callback_error`, which error_text
 * prefers.
 */
#include "http/http_transfer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/text.hpp"

namespace tavlo::http_detail {

namespace {

// Header lines come with their line end.
std::string_view trim(std::string_view s) {
    return trim_ascii(s, " \t", " \t\r\n");
}

// RFC 9110 token: what a method or a header name may consist of.
bool is_token(std::string_view s) {
    if (s.empty()) {
        return false;
    }
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        // Bytes 0x80 and above fail both ranges and the find, so a method or header name with
        // non-ASCII bytes is refused.
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
        if (!ok) {
            return false;
        }
    }
    return true;
}

// The transfer library would split a value at CR or LF into a second header; refuse any control
// character but the tab that field values may hold.
bool is_field_value(std::string_view s) {
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        // For example "x\r\nX-Other: 1" stops at the CR (0x0D); DEL is refused too, while bytes
        // from 0x80 up pass, so UTF-8 values are allowed.
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            return false;
        }
    }
    return true;
}

// Any return other than size * count makes libcurl end the transfer with a write error; a sink
// failure is kept in callback_error so error_text reports the sink's reason. Exceptions are caught
// because they must not cross libcurl's C frames.
size_t on_body(char* data, size_t size, size_t count, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    try {
        if (t->sink) {
            auto written = t->sink->write(std::string_view(data, size * count));
            if (!written) {
                t->callback_error = std::move(written.error());
                return 0;
            }
        } else {
            t->response.body.append(data, size * count);
        }
    } catch (...) {
        return 0;  // aborts the transfer with a write error
    }
    return size * count;
}

// The request body: `body`, then `body_rest`.
size_t on_read(char* buffer, size_t size, size_t count, void* userp) {
    // Example: body 100 bytes, body_rest 1000, buffer 64: calls return 64 and 36 from `body`, then
    // read_at(0, 64) and onward from `body_rest`; 0 at offset 1100 tells libcurl the body ended.
    auto* t = static_cast<Transfer*>(userp);
    const std::size_t room = size * count;
    const std::uint64_t head = t->body.size();
    if (t->read_offset < head) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(room, head - t->read_offset));
        std::memcpy(buffer, t->body.data() + t->read_offset, n);
        t->read_offset += n;
        return n;
    }
    const std::uint64_t rest = t->body_rest ? t->body_rest->size() : 0;
    // A zero-sized buffer returns 0 without asking body_rest for anything.
    if (t->read_offset >= head + rest || room == 0) {
        return 0;
    }
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(room, head + rest - t->read_offset));
    auto read = t->body_rest->read_at(t->read_offset - head, std::span<char>(buffer, n));
    // POSTFIELDSIZE_LARGE announced head + rest bytes, so a source that yields nothing (or more
    // than asked) before that point aborts instead of sending a short body.
    if (!read || *read == 0 || *read > n) {
        t->callback_error = read ? std::string("request body ended before its announced size")
                                 : std::move(read.error());
        return CURL_READFUNC_ABORT;
    }
    t->read_offset += *read;
    return *read;
}

// libcurl calls this to rewind the body, for example before resending it; only absolute positions
// are taken, and a position past the end makes the next on_read return 0.
int on_seek(void* userp, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(userp);
    if (origin != SEEK_SET || offset < 0) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    t->read_offset = static_cast<std::uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// Called once per header line, including the status line of every response in a chain (1xx,
// redirects) and chunked trailers, so the state resets at each status line.
size_t on_header_line(char* data, size_t size, size_t count, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    std::string_view line(data, size * count);
    try {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        if (line.starts_with("HTTP/")) {
            // Each status line (an interim 1xx one too) starts a new header block.
            t->response.headers.clear();
            t->headers_complete = false;
            t->parsed_status = 0;
            std::size_t sp = line.find(' ');
            if (sp != std::string_view::npos) {
                // Digits right after the first space: "HTTP/1.1 404 Not Found" gives 4, 40, 404;
                // "HTTP/2 200" gives 200.
                for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9';
                     ++i) {
                    t->parsed_status = t->parsed_status * 10 + (line[i] - '0');
                }
            }
        } else if (t->headers_complete) {
            // trailers of a chunked body are not part of the headers
        } else if (line.empty()) {
            // The blank line after a 1xx block leaves headers open, so the final response's status
            // line clears them again; only a block with status 200 or more shuts out later
            // trailers.
            if (t->parsed_status >= 200) {
                t->headers_complete = true;
            }
        } else if ((line.front() == ' ' || line.front() == '\t') && !t->response.headers.empty()) {
            auto& value = t->response.headers.back().value;
            value += ' ';
            value += trim(line);
        } else {
            // A line without a colon becomes a header whose name is the whole trimmed line and
            // whose value is empty.
            std::size_t colon = line.find(':');
            std::string_view name = line.substr(0, colon);
            std::string_view value =
                colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
            t->response.headers.push_back(
                HttpHeader{std::string(trim(name)), std::string(trim(value))});
        }
    } catch (...) {
        // Returning 0 makes libcurl fail the transfer, for instance when the header vector cannot
        // grow.
        return 0;
    }
    return size * count;
}

// Stores libcurl's text for the failing code in `failure`, so a chain of set calls joined by &&
// stops at the first failing option with its reason kept.
template <class T>
bool set(CURL* easy, CURLoption option, T value, std::string& failure) {
    CURLcode rc = curl_easy_setopt(easy, option, value);
    if (rc != CURLE_OK) {
        failure = curl_easy_strerror(rc);
        return false;
    }
    return true;
}

std::vector<std::string> url_passwords(const std::string& url) {
    std::vector<std::string> out;
    CURLU* u = curl_url();
    if (u == nullptr) {
        return out;
    }
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        for (unsigned flags : {0u, static_cast<unsigned>(CURLU_URLDECODE)}) {
            char* part = nullptr;
            if (curl_url_get(u, CURLUPART_PASSWORD, &part, flags) == CURLUE_OK && part) {
                out.emplace_back(part);
            }
            curl_free(part);
        }
    }
    curl_url_cleanup(u);
    return out;
}

std::string without_secrets(std::string text, const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets) {
        mask_secret(text, secret);
    }
    return text;
}

// A method and header names the wire can carry, and header values that cannot split into a
// second header.
std::expected<void, HttpError> check_request(const HttpRequest& req) {
    if (!is_token(req.method)) {
        return std::unexpected(error("invalid HTTP method"));
    }
    for (const auto& h : req.headers) {
        if (!is_token(h.name)) {
            return std::unexpected(error("invalid HTTP header name"));
        }
        if (!is_field_value(h.value)) {
            return std::unexpected(
                error(fmt::format("invalid value of HTTP header {}: control character", h.name)));
        }
    }
    return {};
}

// POST, PUT and PATCH count as sending a body even when it is empty, so they still get a body size
// of 0.
bool sends_body(const HttpRequest& req) {
    return !req.body.empty() || req.body_rest || req.method == "POST" || req.method == "PUT" ||
           req.method == "PATCH";
}

bool append_header(Transfer& t, const std::string& line) {
    curl_slist* next = curl_slist_append(t.headers, line.c_str());
    if (next == nullptr) {
        return false;
    }
    t.headers = next;
    return true;
}

// The request's headers, then the empty ones that keep libcurl from adding its own. False when
// the list could not grow.
bool append_headers(Transfer& t, const HttpRequest& req) {
    bool has_content_type = false;
    bool has_expect = false;
    for (const auto& h : req.headers) {
        has_content_type = has_content_type || ascii_iequals(h.name, "content-type");
        has_expect = has_expect || ascii_iequals(h.name, "expect");
        // "Name:" with nothing after it would delete the header; "Name;" sends it empty.
        if (!append_header(t, trim(h.value).empty() ? h.name + ";" : h.name + ": " + h.value)) {
            return false;
        }
    }
    if (!has_expect && !append_header(t, "Expect:")) {  // no 100-continue round trip
        return false;
    }
    // Keeps libcurl from claiming form data.
    return has_content_type || !sends_body(req) || append_header(t, "Content-Type:");
}

// Where the transfer goes, and the callbacks that collect what comes back.
bool set_destination(Transfer& t, const HttpRequest& req, std::string& failure) {
    // CURLOPT_PRIVATE lets code holding only the easy handle find its Transfer. errbuf and the
    // header list are read by libcurl for the handle's life, which is why both live in the
    // Transfer; the protocol lists also bind redirect targets.
    CURL* e = t.easy;
    return set(e, CURLOPT_URL, req.url.c_str(), failure) &&
           set(e, CURLOPT_PRIVATE, static_cast<void*>(&t), failure) &&
           set(e, CURLOPT_ERRORBUFFER, t.errbuf, failure) &&
           set(e, CURLOPT_NOSIGNAL, 1L, failure) &&
           // Proxies from the environment must never catch loopback services.
           set(e, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1", failure) &&
           set(e, CURLOPT_PROTOCOLS_STR, "http,https", failure) &&
           set(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https", failure) &&
           set(e, CURLOPT_HEADERFUNCTION, &on_header_line, failure) &&
           set(e, CURLOPT_HEADERDATA, static_cast<void*>(&t), failure) &&
           set(e, CURLOPT_WRITEFUNCTION, &on_body, failure) &&
           set(e, CURLOPT_WRITEDATA, static_cast<void*>(&t), failure) &&
           set(e, CURLOPT_HTTPHEADER, t.headers, failure);
}

// A body with a part read as it goes out: libcurl asks on_read for every piece.
bool set_read_body(Transfer& t, std::string& failure) {
    // Example: `body` 100 bytes and `body_rest` 1000 give an announced size of 1100; with no
    // POSTFIELDS set, libcurl pulls all of it through on_read, and the seek callback lets it
    // rewind.
    CURL* e = t.easy;
    const auto size = static_cast<curl_off_t>(t.body.size() + t.body_rest->size());
    return set(e, CURLOPT_POST, 1L, failure) &&
           set(e, CURLOPT_POSTFIELDSIZE_LARGE, size, failure) &&
           set(e, CURLOPT_READFUNCTION, &on_read, failure) &&
           set(e, CURLOPT_READDATA, static_cast<void*>(&t), failure) &&
           set(e, CURLOPT_SEEKFUNCTION, &on_seek, failure) &&
           set(e, CURLOPT_SEEKDATA, static_cast<void*>(&t), failure);
}

// The method, with the body of those that send one (moved out of `req`).
bool set_method(Transfer& t, HttpRequest& req, std::string& failure) {
    // The body is moved into the Transfer because POSTFIELDS keeps only a pointer to the bytes,
    // which must outlive the transfer. Other methods with a body keep the POST setup and only
    // replace the method word through CUSTOMREQUEST; `req.method` is still read after the move
    // since only body fields were moved.
    CURL* e = t.easy;
    if (sends_body(req)) {
        t.body = std::move(req.body);
        t.body_rest = std::move(req.body_rest);
        const bool body_set = t.body_rest ? set_read_body(t, failure)
                                          : set(e, CURLOPT_POSTFIELDSIZE_LARGE,
                                                static_cast<curl_off_t>(t.body.size()), failure) &&
                                                set(e, CURLOPT_POSTFIELDS, t.body.data(), failure);
        return body_set &&
               (req.method == "POST" || set(e, CURLOPT_CUSTOMREQUEST, req.method.c_str(), failure));
    }
    if (req.method == "HEAD") {
        // NOBODY keeps libcurl from waiting for a body that a HEAD answer never has.
        return set(e, CURLOPT_NOBODY, 1L, failure);
    }
    return req.method == "GET" || set(e, CURLOPT_CUSTOMREQUEST, req.method.c_str(), failure);
}

bool set_credentials(CURL* e, const HttpRequest& req, std::string& failure) {
    // Without a user name no authentication is set up, even when a password is present; a missing
    // password is sent as empty.
    if (!req.username) {
        return true;
    }
    const std::string password = req.password.value_or("");
    return set(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC), failure) &&
           set(e, CURLOPT_USERNAME, req.username->c_str(), failure) &&
           set(e, CURLOPT_PASSWORD, password.c_str(), failure);
}

// The request's own time limits and connection choice; the low-speed limit is the client's
// unless the request names a whole one of its own.
bool set_limits(CURL* e, const HttpRequest& req, const HttpLimits& limits, std::string& failure) {
    // Zero or negative timeouts set nothing and leave libcurl's own defaults.
    if (req.connect_timeout.count() > 0 &&
        !set(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()),
             failure)) {
        return false;
    }
    if (req.total_timeout.count() > 0 &&
        !set(e, CURLOPT_TIMEOUT_MS, static_cast<long>(req.total_timeout.count()), failure)) {
        return false;
    }
    // Example: low_speed_bytes 1024 with low_speed_time 0 is not a whole pair, so the client's
    // bytes and time are both used; 1024 bytes with 30 s uses the request's pair.
    const bool own_low_speed = req.low_speed_bytes > 0 && req.low_speed_time.count() > 0;
    const std::size_t low_speed_bytes =
        own_low_speed ? req.low_speed_bytes : limits.low_speed_bytes;
    const std::chrono::seconds low_speed_time =
        own_low_speed ? req.low_speed_time : limits.low_speed_time;
    if (low_speed_bytes > 0 && low_speed_time.count() > 0 &&
        !(set(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(low_speed_bytes), failure) &&
          set(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(low_speed_time.count()), failure))) {
        return false;
    }
    // Both options together mean the connection is neither taken from nor left in the pool.
    return !req.fresh_connection || (set(e, CURLOPT_FRESH_CONNECT, 1L, failure) &&
                                     set(e, CURLOPT_FORBID_REUSE, 1L, failure));
}

}  // namespace

// Secrets are gathered before any option is set so every failure text can be masked. The header
// list is built before set_destination hands its pointer to libcurl, and the sink is taken before
// set_method moves the body out of `req`. On an early return the Transfer's destructor releases
// what was made.
std::expected<std::shared_ptr<Transfer>, HttpError> prepare(HttpRequest req,
                                                            const HttpLimits& limits) {
    if (auto checked = check_request(req); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    auto t = std::make_shared<Transfer>();
    t->easy = curl_easy_init();
    if (t->easy == nullptr) {
        return std::unexpected(error("failed to create an HTTP transfer"));
    }
    if (req.password && !req.password->empty()) {
        t->secrets.push_back(*req.password);
    }
    for (auto& p : url_passwords(req.url)) {
        t->secrets.push_back(std::move(p));
    }
    t->sink = std::move(req.response_sink);
    if (!append_headers(*t, req)) {
        return std::unexpected(error("out of memory for HTTP headers"));
    }
    std::string failure;
    if (!(set_destination(*t, req, failure) && set_method(*t, req, failure) &&
          set_credentials(t->easy, req, failure) && set_limits(t->easy, req, limits, failure))) {
        return std::unexpected(error(without_secrets(std::move(failure), t->secrets)));
    }
    return t;
}

// The easy handle is cleaned up before the header list is freed, since the handle refers to that
// list until cleanup.
Transfer::~Transfer() {
    if (easy != nullptr) {
        curl_easy_cleanup(easy);
    }
    curl_slist_free_all(headers);
}

// The completion is moved out first, so a second call finds it empty and hands nothing on.
void Transfer::complete(Result result) {
    finished = true;
    // libcurl is done with them: the caller's body file and sink go back before it resumes.
    body_rest.reset();
    sink.reset();
    if (auto c = std::move(completion)) {
        c->complete(std::move(result));
    }
}

std::string Transfer::error_text(CURLcode code) const {
    // The callback's own reason wins, then libcurl's detailed buffer when it was filled, then the
    // generic text for the code.
    std::string text = callback_error      ? *callback_error
                       : errbuf[0] != '\0' ? std::string(errbuf)
                                           : curl_easy_strerror(code);
    return without_secrets(std::string(trim(text)), secrets);
}

}  // namespace tavlo::http_detail
