/*
 * Runs HTTP requests on libcurl's multi interface, driven by Boost.Asio, and hands each result to
 * an awaiting coroutine. prepare() validates a request and builds a Transfer around an easy
 * handle. StartTransfer then stores the awaiting handler in it and posts Impl::add to the client's
 * strand. libcurl's socket and timer callbacks arm asio waits on duplicated descriptors and a
 * steady_timer; their completions call socket_action, which collects finished transfers and
 * completes their handlers through each handler's own executor. Cancellation and client
 * destruction also reach Impl through posts to the strand, and passwords from the request and URL
 * are masked in error texts.
 */
#include "platform/http_client.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "platform/text_decoding.hpp"

namespace tavlo {

namespace {

using Result = std::expected<HttpResponse, HttpError>;

// Shared wording for requests ended by cancellation or by closing the client, so callers see the
// same text whichever path ran first.
constexpr std::string_view cancelled_text = "request cancelled";
constexpr std::string_view closed_text = "HTTP client closed";

// ASCII-only case folding: bytes outside A-Z, UTF-8 bytes included, pass through unchanged, so
// comparisons do not depend on the locale.
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Case-insensitive comparison for header names; a length difference fails at once, so
// "Content-Type" matches "content-type" but not "content-types".
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Spaces and tabs are stripped from the front, and also CR and LF from the back, where raw header
// lines end; inner whitespace stays.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// RFC 9110 token: what a method or a header name may consist of.
bool is_token(std::string_view s) {
    if (s.empty()) {
        return false;
    }
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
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
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            return false;
        }
    }
    return true;
}

// An ordinary failure with the second field false; the cancellation paths build HttpError with
// true there instead.
HttpError error(std::string message) {
    return HttpError{std::move(message), false};
}

// Masks every occurrence of secret with "***". Each search starts three bytes past the last match,
// just after the inserted mask, so the mask is never searched again: text "a:pw@pw" with secret
// "pw" becomes "a:***@***". An empty secret would match everywhere, hence the early return.
void replace_all(std::string& text, std::string_view secret) {
    if (secret.empty()) {
        return;
    }
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + 3)) {
        text.replace(at, secret.size(), "***");
    }
}

// Completion of one awaiting operation, erased so the transfer table holds any handler. The
// handler always runs through its own executor, never inside a libcurl call.
struct Completion {
    virtual ~Completion() = default;
    virtual void complete(Result result) = 0;
};

template <class Handler>
class HandlerCompletion final : public Completion {
  public:
    // The work guard on the handler's associated executor keeps that executor's context from
    // running out of work while the request is in flight.
    explicit HandlerCompletion(Handler handler)
        : handler_(std::move(handler)), work_(asio::get_associated_executor(handler_)) {}

    // Handler, result and work guard all move into the posted function, so the guard is released
    // only after the handler has run. Afterwards this object is empty; Transfer::complete releases
    // it before calling, so it completes only once.
    void complete(Result result) override {
        auto ex = work_.get_executor();
        asio::post(ex,
                   [handler = std::move(handler_), result = std::move(result),
                    work = std::move(work_)]() mutable { std::move(handler)(std::move(result)); });
    }

  private:
    Handler handler_;
    asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
};

// State of one request, shared between the client's table and the awaiting code. libcurl holds raw
// pointers into it (errbuf, the callback data, the request body), so it must stay at one address
// while the easy handle lives; copying is deleted and it is held by shared_ptr.
struct Transfer {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string body;  // libcurl reads the request body from here
    // Passwords from the request and from the URL, masked out of error texts built from libcurl
    // messages.
    std::vector<std::string> secrets;
    HttpResponse response;
    // Status number from the last status line, set by on_header_line; finish() falls back to it
    // when libcurl reports no code.
    long parsed_status = 0;
    // Set once a final (200 or higher) header block has ended; finish() uses it to choose between
    // a failed request and a response whose body broke off.
    bool headers_complete = false;
    // True once the easy handle is in the multi handle; cancel() uses it to tell a queued request
    // from a running one.
    bool added = false;
    // Set by complete(); a later add() or cancel() sees it and does nothing.
    bool finished = false;
    // Set when cancellation arrives before add() has run; add() then completes with the cancelled
    // error instead of starting the transfer.
    bool cancel_requested = false;
    char errbuf[CURL_ERROR_SIZE] = {};
    // Emptied by the first complete(), so a result is delivered at most once.
    std::unique_ptr<Completion> completion;

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() {
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
        }
        // curl_slist_free_all accepts null, so a request without headers needs no check.
        curl_slist_free_all(headers);
    }

    // The completion is moved out before it runs, so a second call finds it empty and does
    // nothing.
    void complete(Result result) {
        finished = true;
        if (auto c = std::move(completion)) {
            c->complete(std::move(result));
        }
    }

    // libcurl's detailed error buffer is preferred over the generic text for the code; the result
    // is trimmed of its line end and then every known secret is masked.
    std::string error_text(CURLcode code) const {
        std::string text = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(code);
        text = std::string(trim(text));
        for (const auto& secret : secrets) {
            replace_all(text, secret);
        }
        return text;
    }
};

// Write callback appending body bytes. Returning a count other than the one received makes libcurl
// abort with a write error, which is how an allocation failure is reported without letting the
// exception cross into C code.
size_t on_body(char* data, size_t size, size_t count, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    try {
        t->response.body.append(data, size * count);
    } catch (...) {
        return 0;  // aborts the transfer with a write error
    }
    return size * count;
}

// Header callback, called once per raw line, including each status line and the empty line that
// ends each block. Only the last block's headers are kept. Exceptions end the transfer as in
// on_body.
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
            // The status is the run of digits after the first space: "HTTP/1.1 204 No Content"
            // gives 204, "HTTP/2 200" gives 200; with no digits there it stays 0.
            std::size_t sp = line.find(' ');
            if (sp != std::string_view::npos) {
                for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9';
                     ++i) {
                    t->parsed_status = t->parsed_status * 10 + (line[i] - '0');
                }
            }
        } else if (t->headers_complete) {
            // trailers of a chunked body are not part of the headers
        } else if (line.empty()) {
            // An empty line after an interim block such as "HTTP/1.1 100 Continue" leaves
            // headers_complete false, so the next status line starts the real block.
            if (t->parsed_status >= 200) {
                t->headers_complete = true;
            }
        } else if ((line.front() == ' ' || line.front() == '\t') && !t->response.headers.empty()) {
            auto& value = t->response.headers.back().value;
            value += ' ';
            value += trim(line);
        } else {
            // A line without a colon gives the whole trimmed line as the name and an empty value.
            std::size_t colon = line.find(':');
            std::string_view name = line.substr(0, colon);
            std::string_view value =
                colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
            t->response.headers.push_back(
                HttpHeader{std::string(trim(name)), std::string(trim(value))});
        }
    } catch (...) {
        return 0;
    }
    return size * count;
}

// One socket that libcurl asked to watch, stored in Impl::sockets under libcurl's descriptor
// number.
struct Socket {
    Socket(curl_socket_t fd, asio::posix::stream_descriptor descriptor)
        : fd(fd), descriptor(std::move(descriptor)) {}
    curl_socket_t fd;
    // A duplicate of libcurl's descriptor, so closing ours never closes a number libcurl reuses.
    asio::posix::stream_descriptor descriptor;
    // The CURL_POLL_* bits from libcurl's latest socket callback; reading and writing mark an asio
    // wait already pending in that direction so arm() never starts a second one, and closed stops
    // re-arming once the socket has been forgotten.
    int want = 0;
    bool reading = false;
    bool writing = false;
    bool closed = false;
};

// Sets one easy option; on failure it records libcurl's text in failure and returns false, so
// prepare() can chain calls with && and stop at the first failure.
template <class T>
bool set(CURL* easy, CURLoption option, T value, std::string& failure) {
    CURLcode rc = curl_easy_setopt(easy, option, value);
    if (rc != CURLE_OK) {
        failure = curl_easy_strerror(rc);
        return false;
    }
    return true;
}

// Returns the URL's password both as written and percent-decoded, for example "p%40ss" and "p@ss",
// so error texts are masked in either form. A URL that does not parse, or has no password, gives
// none.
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

// Turns a request into a configured easy handle, or an error; nothing is started here. Method,
// header names and header values are checked before any libcurl object exists. The easy handle
// belongs to the Transfer from the moment it is created, so each early return frees it with the
// Transfer.
std::expected<std::shared_ptr<Transfer>, HttpError> prepare(HttpRequest req) {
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

    auto t = std::make_shared<Transfer>();
    t->easy = curl_easy_init();
    if (t->easy == nullptr) {
        return std::unexpected(error("failed to create an HTTP transfer"));
    }
    // An empty password is not kept, since replace_all ignores an empty secret anyway.
    if (req.password && !req.password->empty()) {
        t->secrets.push_back(*req.password);
    }
    for (auto& p : url_passwords(req.url)) {
        t->secrets.push_back(std::move(p));
    }

    bool has_content_type = false;
    bool has_expect = false;
    for (const auto& h : req.headers) {
        has_content_type = has_content_type || iequals(h.name, "content-type");
        has_expect = has_expect || iequals(h.name, "expect");
        // "Name:" with nothing after it would delete the header; "Name;" sends it empty.
        std::string line = trim(h.value).empty() ? h.name + ";" : h.name + ": " + h.value;
        curl_slist* next = curl_slist_append(t->headers, line.c_str());
        if (next == nullptr) {
            return std::unexpected(error("out of memory for HTTP headers"));
        }
        t->headers = next;
    }
    // POST, PUT and PATCH take the body path even with an empty body, so an empty body goes out
    // with an explicit size of 0; a GET with a body takes it too.
    const bool sends_body =
        !req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
    std::vector<std::string> extra;
    if (!has_expect) {
        extra.emplace_back("Expect:");  // no 100-continue round trip
    }
    if (sends_body && !has_content_type) {
        extra.emplace_back("Content-Type:");  // keeps libcurl from claiming form data
    }
    // libcurl treats a header given as "Name:" with nothing after it as removal of its own header
    // of that name.
    for (const auto& line : extra) {
        curl_slist* next = curl_slist_append(t->headers, line.c_str());
        if (next == nullptr) {
            return std::unexpected(error("out of memory for HTTP headers"));
        }
        t->headers = next;
    }

    CURL* e = t->easy;
    std::string failure;
    // NOSIGNAL keeps libcurl from using signals for timeouts, and both the first request and any
    // redirect are limited to http and https. The chain stops at the first failing option, leaving
    // its text in failure.
    bool ok = set(e, CURLOPT_URL, req.url.c_str(), failure) &&
              set(e, CURLOPT_PRIVATE, static_cast<void*>(t.get()), failure) &&
              set(e, CURLOPT_ERRORBUFFER, t->errbuf, failure) &&
              set(e, CURLOPT_NOSIGNAL, 1L, failure) &&
              // Proxies from the environment must never catch loopback services.
              set(e, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1", failure) &&
              set(e, CURLOPT_PROTOCOLS_STR, "http,https", failure) &&
              set(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https", failure) &&
              set(e, CURLOPT_HEADERFUNCTION, &on_header_line, failure) &&
              set(e, CURLOPT_HEADERDATA, static_cast<void*>(t.get()), failure) &&
              set(e, CURLOPT_WRITEFUNCTION, &on_body, failure) &&
              set(e, CURLOPT_WRITEDATA, static_cast<void*>(t.get()), failure) &&
              set(e, CURLOPT_HTTPHEADER, t->headers, failure);
    if (ok && sends_body) {
        // CURLOPT_POSTFIELDS does not copy, so the body is first moved into the Transfer and must
        // stay unchanged while the handle lives; the explicit size means libcurl sends every byte,
        // zero bytes included, without measuring the string.
        t->body = std::move(req.body);
        // For any method other than POST, CUSTOMREQUEST replaces the verb while libcurl still
        // sends the body as it would for POST.
        ok =
            set(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()), failure) &&
            set(e, CURLOPT_POSTFIELDS, t->body.data(), failure) &&
            (req.method == "POST" || set(e, CURLOPT_CUSTOMREQUEST, req.method.c_str(), failure));
    } else if (ok && req.method == "HEAD") {
        // NOBODY keeps libcurl from waiting for a body after the HEAD response's headers.
        ok = set(e, CURLOPT_NOBODY, 1L, failure);
    } else if (ok && req.method != "GET") {
        // Other methods without a body, such as DELETE or OPTIONS, are sent by name.
        ok = set(e, CURLOPT_CUSTOMREQUEST, req.method.c_str(), failure);
    }
    // Basic authentication is set only when a username is given, with an empty password when none
    // is. libcurl copies string options, so the local string may go away afterwards.
    if (ok && req.username) {
        const std::string password = req.password.value_or("");
        ok = set(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC), failure) &&
             set(e, CURLOPT_USERNAME, req.username->c_str(), failure) &&
             set(e, CURLOPT_PASSWORD, password.c_str(), failure);
    }
    // A zero or negative timeout leaves libcurl's own default in place.
    if (ok && req.connect_timeout.count() > 0) {
        ok = set(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()),
                 failure);
    }
    if (ok && req.total_timeout.count() > 0) {
        ok = set(e, CURLOPT_TIMEOUT_MS, static_cast<long>(req.total_timeout.count()), failure);
    }
    // The low-speed abort needs both values: a transfer below low_speed_bytes per second for
    // low_speed_time.count() seconds (libcurl reads that option in seconds) is ended.
    if (ok && req.low_speed_bytes > 0 && req.low_speed_time.count() > 0) {
        ok = set(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(req.low_speed_bytes), failure) &&
             set(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(req.low_speed_time.count()), failure);
    }
    // FRESH_CONNECT opens a new connection for this request and FORBID_REUSE closes it afterwards,
    // so no pooled connection is used in either direction.
    if (ok && req.fresh_connection) {
        ok =
            set(e, CURLOPT_FRESH_CONNECT, 1L, failure) && set(e, CURLOPT_FORBID_REUSE, 1L, failure);
    }
    // The option failure text is masked as well before it is returned.
    if (!ok) {
        std::string text = failure;
        for (const auto& secret : t->secrets) {
            replace_all(text, secret);
        }
        return std::unexpected(error(std::move(text)));
    }
    return t;
}

}  // namespace

// All libcurl multi calls and every member below run on `strand`.
struct HttpClient::Impl : std::enable_shared_from_this<HttpClient::Impl> {
    // The timer is bound to the strand, so its completions run serialized with the socket waits
    // and with the posted add, cancel and close calls.
    explicit Impl(asio::any_io_executor io) : strand(asio::make_strand(io)), timer(strand) {}

    ~Impl() {
        // Only reached without close() when the execution context went away first.
        if (multi != nullptr) {
            // tearing_down makes the socket and timer callbacks that curl_multi_remove_handle and
            // curl_multi_cleanup may trigger only drop sockets, instead of arming new waits on an
            // object being destroyed.
            tearing_down = true;
            for (auto& [easy, t] : transfers) {
                curl_multi_remove_handle(multi, easy);
            }
            curl_multi_cleanup(multi);
        }
    }

    asio::strand<asio::any_io_executor> strand;
    asio::steady_timer timer;
    // Null after close(), which is how the destructor knows the multi handle is already cleaned
    // up.
    CURLM* multi = nullptr;
    // Transfers currently in the multi handle, keyed by easy handle; the shared_ptr here keeps
    // each Transfer and its buffers alive while libcurl uses them.
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> transfers;
    // Keyed by libcurl's own descriptor number, not by the duplicate asio holds.
    std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> sockets;
    // Bumped on every timer change and by close(); a wait completing with an older number is stale
    // and ignored, even when its completion was already queued when the timer was cancelled.
    unsigned long timer_generation = 0;
    bool closed = false;
    bool tearing_down = false;

    // Runs inside libcurl multi calls, and so on the strand. A REMOVE request, or any call during
    // teardown, drops the socket. A new descriptor is duplicated with close-on-exec and wrapped
    // for asio; every call then records the wanted directions and arms any that are not yet waited
    // on. Returning -1 reports failure to libcurl, and no exception is allowed to cross into it.
    static int on_socket(CURL*, curl_socket_t fd, int what, void* userp, void*) {
        auto* self = static_cast<Impl*>(userp);
        try {
            if (what == CURL_POLL_REMOVE || self->tearing_down) {
                self->forget_socket(fd);
                return 0;
            }
            auto it = self->sockets.find(fd);
            if (it == self->sockets.end()) {
                int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
                if (copy < 0) {
                    return -1;
                }
                asio::posix::stream_descriptor descriptor(self->strand);
                boost::system::error_code ec;
                descriptor.assign(copy, ec);
                if (ec) {
                    ::close(copy);
                    return -1;
                }
                it = self->sockets.emplace(fd, std::make_shared<Socket>(fd, std::move(descriptor)))
                         .first;
            }
            it->second->want = what;
            self->arm(it->second);
            return 0;
        } catch (...) {
            return -1;
        }
    }

    // A timeout of -1 means libcurl wants no timer, so the wait is cancelled. Any other value, 0
    // included, starts an asynchronous wait, so socket_action is never called from inside this
    // callback. The generation is bumped before anything else, which makes the previous wait's
    // completion stale even if it is already queued.
    static int on_timer(CURLM*, long timeout_ms, void* userp) {
        auto* self = static_cast<Impl*>(userp);
        if (self->tearing_down) {
            return 0;
        }
        const unsigned long generation = ++self->timer_generation;
        if (timeout_ms < 0) {
            self->timer.cancel();
            return 0;
        }
        try {
            self->timer.expires_after(std::chrono::milliseconds(timeout_ms));
            self->timer.async_wait(
                [self = self->shared_from_this(), generation](boost::system::error_code ec) {
                    if (ec || generation != self->timer_generation || self->closed) {
                        return;
                    }
                    self->socket_action(CURL_SOCKET_TIMEOUT, 0);
                });
        } catch (...) {
            return -1;
        }
        return 0;
    }

    // Closing the duplicate ends pending waits with operation_aborted, and marking the shared
    // Socket closed keeps their handlers, which still hold it, from re-arming. libcurl's own
    // descriptor stays open.
    void forget_socket(curl_socket_t fd) {
        auto it = sockets.find(fd);
        if (it == sockets.end()) {
            return;
        }
        it->second->closed = true;
        boost::system::error_code ignored;
        it->second->descriptor.close(ignored);  // pending waits end with operation_aborted
        sockets.erase(it);
    }

    // At most one read wait and one write wait exist per socket. Each completion clears its flag
    // before on_ready, so the arm() that follows can start the next wait in that direction.
    void arm(const std::shared_ptr<Socket>& s) {
        if (s->closed) {
            return;
        }
        if ((s->want & CURL_POLL_IN) && !s->reading) {
            s->reading = true;
            s->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                     [self = shared_from_this(), s](boost::system::error_code ec) {
                                         s->reading = false;
                                         self->on_ready(s, CURL_CSELECT_IN, CURL_POLL_IN, ec);
                                     });
        }
        if ((s->want & CURL_POLL_OUT) && !s->writing) {
            s->writing = true;
            s->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                                     [self = shared_from_this(), s](boost::system::error_code ec) {
                                         s->writing = false;
                                         self->on_ready(s, CURL_CSELECT_OUT, CURL_POLL_OUT, ec);
                                     });
        }
    }

    // Ignores completions for a closed socket or client, aborted waits, and directions libcurl no
    // longer wants, since want may change while a wait is pending. Any other wait error is passed
    // on as CURL_CSELECT_ERR. asio waits fire once, so the socket is re-armed afterwards, unless
    // socket_action just removed it, which leaves it closed.
    void on_ready(const std::shared_ptr<Socket>& s, int select, int poll,
                  boost::system::error_code ec) {
        if (s->closed || closed || ec == asio::error::operation_aborted || !(s->want & poll)) {
            return;
        }
        socket_action(s->fd, ec ? CURL_CSELECT_ERR : select);
        arm(s);
    }

    // With CURL_SOCKET_TIMEOUT, libcurl handles expired timeouts instead of one socket. Finished
    // transfers are delivered after every call; the running count is not used.
    void socket_action(curl_socket_t fd, int mask) {
        int running = 0;
        curl_multi_socket_action(multi, fd, mask, &running);
        collect_finished();
    }

    // Each finished transfer is taken out of the table and the multi handle before its handler is
    // completed. Transfers no longer in the table, because cancel() or close() already ended them,
    // are skipped.
    void collect_finished() {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) {
                continue;
            }
            CURL* easy = msg->easy_handle;
            CURLcode code = msg->data.result;
            auto it = transfers.find(easy);
            if (it == transfers.end()) {
                continue;
            }
            auto t = std::move(it->second);
            transfers.erase(it);
            curl_multi_remove_handle(multi, easy);
            finish(*t, code);
        }
    }

    // A status from libcurl wins; otherwise the one parsed from the headers is used, so 0 from
    // libcurl with a parsed 200 gives 200. Success gives the response; a failure after the final
    // headers gives the response with body_error set to the masked text; any other failure gives a
    // plain error.
    void finish(Transfer& t, CURLcode code) {
        long status = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        t.response.status = status != 0 ? status : t.parsed_status;
        if (code == CURLE_OK) {
            t.complete(std::move(t.response));
        } else if (t.headers_complete) {
            // The status and headers arrived; only the body broke off.
            t.response.body_error = t.error_text(code);
            t.complete(std::move(t.response));
        } else {
            t.complete(std::unexpected(error(t.error_text(code))));
        }
    }

    // Runs on the strand after StartTransfer posts it. A request already completed, cancelled
    // before this point, or meeting a closed client never reaches libcurl. If
    // curl_multi_add_handle fails, the table entry is removed again before completing.
    void add(const std::shared_ptr<Transfer>& t) {
        if (t->finished) {
            return;
        }
        if (closed) {
            t->complete(std::unexpected(error(std::string(closed_text))));
            return;
        }
        if (t->cancel_requested) {
            t->complete(std::unexpected(HttpError{std::string(cancelled_text), true}));
            return;
        }
        transfers.emplace(t->easy, t);
        CURLMcode rc = curl_multi_add_handle(multi, t->easy);
        if (rc != CURLM_OK) {
            transfers.erase(t->easy);
            t->complete(std::unexpected(error(curl_multi_strerror(rc))));
            return;
        }
        t->added = true;
    }

    // Only a weak pointer is held, so a transfer already gone is a no-op. One not yet added is
    // flagged for add() to end; a running one is taken out of the table and the multi handle and
    // completed as cancelled, so collect_finished would skip it anyway.
    void cancel(const std::weak_ptr<Transfer>& weak) {
        auto t = weak.lock();
        if (!t || t->finished) {
            return;
        }
        if (!t->added) {
            t->cancel_requested = true;
            return;
        }
        transfers.erase(t->easy);
        curl_multi_remove_handle(multi, t->easy);
        t->complete(std::unexpected(HttpError{std::string(cancelled_text), true}));
    }

    // A second call does nothing. The table is moved out first so completions here find it empty,
    // and clear() makes the moved-from map certainly empty. Each pending request ends with the
    // closed error; then the sockets are closed, and the generation bump with cancel() turns a
    // queued timer completion into a no-op.
    void close() {
        if (closed) {
            return;
        }
        closed = true;
        auto pending = std::move(transfers);
        transfers.clear();
        for (auto& [easy, t] : pending) {
            curl_multi_remove_handle(multi, easy);
            t->complete(std::unexpected(error(std::string(closed_text))));
        }
        curl_multi_cleanup(multi);
        multi = nullptr;
        for (auto& [fd, s] : sockets) {
            s->closed = true;
            boost::system::error_code ignored;
            s->descriptor.close(ignored);
        }
        sockets.clear();
        ++timer_generation;
        timer.cancel();
    }
};

namespace {

// Starts a prepared transfer for the awaiting handler; runs on the caller's thread.
struct StartTransfer {
    // Weak, so an in-flight request does not keep the client alive.
    std::weak_ptr<HttpClient::Impl> client;

    // Called by async_initiate with the completion handler and the prepared Transfer. The
    // cancellation slot is read before the handler is moved into the Transfer. If the client is
    // already gone, the handler is completed at once with the closed error.
    template <class Handler>
    void operator()(Handler&& handler, std::shared_ptr<Transfer> t) const {
        auto slot = asio::get_associated_cancellation_slot(handler);
        t->completion = std::make_unique<HandlerCompletion<std::decay_t<Handler>>>(
            std::forward<Handler>(handler));
        auto self = client.lock();
        if (!self) {
            t->complete(std::unexpected(error(std::string(closed_text))));
            return;
        }
        // The slot handler captures only weak pointers and posts cancel() to the strand;
        // cancellation_type none carries no request and is ignored. The slot is assigned before
        // add() is posted, so a cancel can reach the strand ahead of add(), which then finds
        // cancel_requested set.
        if (slot.is_connected()) {
            // Called on the thread that cancels; the transfer itself is touched on the strand.
            slot.assign(
                [client = client, weak = std::weak_ptr<Transfer>(t)](asio::cancellation_type type) {
                    if (type == asio::cancellation_type::none) {
                        return;
                    }
                    if (auto impl = client.lock()) {
                        asio::post(impl->strand, [impl, weak] { impl->cancel(weak); });
                    }
                });
        }
        // Posting keeps all multi-handle work on the strand whatever thread the caller runs on.
        asio::post(self->strand, [self, t] { self->add(t); });
    }
};

// Errors from prepare() return without touching the client. Exceptions become HttpError values:
// operation_aborted becomes the same cancelled error that cancel() produces, and anything else
// carries its what() text.
asio::awaitable<Result> run_request(std::weak_ptr<HttpClient::Impl> client, HttpRequest req) {
    try {
        auto prepared = prepare(std::move(req));
        if (!prepared) {
            co_return std::unexpected(std::move(prepared.error()));
        }
        co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Result)>(
            StartTransfer{std::move(client)}, asio::use_awaitable, std::move(*prepared));
    } catch (const boost::system::system_error& e) {
        if (e.code() == asio::error::operation_aborted) {
            co_return std::unexpected(HttpError{std::string(cancelled_text), true});
        }
        co_return std::unexpected(error(e.what()));
    } catch (const std::exception& e) {
        co_return std::unexpected(error(e.what()));
    }
}

}  // namespace

// Serializes without indentation, keeps non-ASCII as raw UTF-8 and replaces invalid UTF-8 instead
// of throwing. A Content-Type already set, in any letter case, is kept; otherwise application/json
// is added.
void set_json_body(HttpRequest& request, const nlohmann::json& value) {
    request.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    for (const auto& h : request.headers) {
        if (iequals(h.name, "content-type")) {
            return;
        }
    }
    request.headers.push_back(HttpHeader{"Content-Type", "application/json"});
}

// Returns the first header with that name, compared case-insensitively; headers hold only the
// final block, so interim 1xx headers are never found.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (iequals(h.name, name)) {
            return h.value;
        }
    }
    return std::nullopt;
}

// The charset comes from Content-Type; without that header an empty charset name is passed.
std::string HttpResponse::text() const {
    auto content_type = header("content-type");
    return decode_to_utf8(body, content_type ? charset_of_content_type(*content_type) : "");
}

// curl_global_init runs once per process and its result is kept, so if it failed every later call
// fails the same way. The version check refuses libraries older than the one the message names.
// The multi callbacks receive the raw Impl pointer; they run only inside multi calls made by that
// Impl, so it is alive whenever they run.
std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::create(
    asio::any_io_executor io) {
    static std::once_flag once;
    static CURLcode global = CURLE_OK;
    std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (global != CURLE_OK) {
        return std::unexpected(
            fmt::format("failed to initialise libcurl: {}", curl_easy_strerror(global)));
    }
    const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
    if (version == nullptr || version->version_num < 0x075500) {
        return std::unexpected(std::string("libcurl 7.85 or newer is needed"));
    }
    try {
        auto impl = std::make_shared<Impl>(std::move(io));
        impl->multi = curl_multi_init();
        if (impl->multi == nullptr) {
            return std::unexpected(std::string("failed to create the libcurl multi handle"));
        }
        curl_multi_setopt(impl->multi, CURLMOPT_SOCKETFUNCTION, &Impl::on_socket);
        curl_multi_setopt(impl->multi, CURLMOPT_SOCKETDATA, impl.get());
        curl_multi_setopt(impl->multi, CURLMOPT_TIMERFUNCTION, &Impl::on_timer);
        curl_multi_setopt(impl->multi, CURLMOPT_TIMERDATA, impl.get());
        return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("failed to create the HTTP client: {}", e.what()));
    }
}

HttpClient::HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// close() is posted rather than called, since multi calls belong on the strand; the posted
// function holds the Impl until close() has run. If posting throws, the Impl destructor does the
// cleanup instead.
HttpClient::~HttpClient() {
    try {
        asio::post(impl_->strand, [impl = impl_] { impl->close(); });
    } catch (...) {
        // nothing left to do: the process is going down
    }
}

// impl_ converts to a weak pointer here, so a pending request does not keep the client's Impl
// alive.
asio::awaitable<std::expected<HttpResponse, HttpError>> HttpClient::request(HttpRequest req) {
    return run_request(impl_, std::move(req));
}

}  // namespace tavlo
