/*
 * Drives libcurl's multi interface from an asio strand. libcurl reports the sockets it wants
 * watched and the timeout it wants through on_socket and on_timer. Impl turns these into
 * async_waits on duplicated descriptors and a steady_timer, and calls curl_multi_socket_action
 * when they fire. Finished transfers are read with curl_multi_info_read and passed to their
 * Transfer's completion, which posts the result to the awaiting coroutine's executor. request,
 * cancellation and close all post their work onto the strand, and a generation counter stops a
 * stale timer wait from acting.
 */
#include "http/http_client.hpp"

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
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "base/text.hpp"
#include "http/http_transfer.hpp"
#include "http/text_decoding.hpp"

namespace tavlo {

namespace {

using http_detail::cancelled_text;
using http_detail::closed_text;
using http_detail::Completion;
using http_detail::error;
using http_detail::prepare;
using http_detail::Result;
using http_detail::Transfer;

// The work guard keeps the handler's executor from running out of work while the transfer is in
// flight. complete posts the handler instead of calling it, so the coroutine resumes on its own
// executor and never inside a libcurl callback on the strand.
template <class Handler>
class HandlerCompletion final : public Completion {
  public:
    explicit HandlerCompletion(Handler handler)
        : handler_(std::move(handler)), work_(asio::get_associated_executor(handler_)) {}

    // Moves the handler and the guard into the posted lambda. The guard is released only when that
    // lambda is destroyed, after the handler has run.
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

// One per descriptor libcurl asked to watch, keyed in `sockets` by libcurl's number, not by the
// duplicate's.
struct Socket {
    Socket(curl_socket_t fd, asio::posix::stream_descriptor descriptor)
        : fd(fd), descriptor(std::move(descriptor)) {}
    curl_socket_t fd;
    // A duplicate of libcurl's descriptor, so closing ours never closes a number libcurl reuses.
    asio::posix::stream_descriptor descriptor;
    // `want` is the last CURL_POLL_* mask libcurl gave. `reading` and `writing` mark a wait
    // already pending, so arm never starts a second wait of the same direction.
    int want = 0;
    bool reading = false;
    bool writing = false;
    // Set when the socket is forgotten, so a completion still queued for it does nothing.
    bool closed = false;
};

}  // namespace

// All libcurl multi calls and every member below run on `strand`.
struct HttpClient::Impl : std::enable_shared_from_this<HttpClient::Impl> {
    explicit Impl(asio::any_io_executor io) : strand(asio::make_strand(io)), timer(strand) {}

    ~Impl() {
        // Only reached without close() when the execution context went away first.
        if (multi != nullptr) {
            // Makes on_socket only forget sockets and on_timer do nothing while removal and
            // cleanup call back into them.
            tearing_down = true;
            for (auto& [easy, t] : transfers) {
                curl_multi_remove_handle(multi, easy);
            }
            curl_multi_cleanup(multi);
        }
    }

    asio::strand<asio::any_io_executor> strand;
    asio::steady_timer timer;
    CURLM* multi = nullptr;
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> transfers;
    std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> sockets;
    // Bumped by each on_timer call and by close. A timer wait acts only if no bump happened after
    // it was started.
    unsigned long timer_generation = 0;
    bool closed = false;
    bool tearing_down = false;

    // libcurl's socket callback, run inside curl_multi_* calls on the strand. A new descriptor is
    // duplicated and wrapped in a stream_descriptor bound to the strand. Then the wanted mask is
    // stored and the waits are armed. Any failure returns -1 to libcurl.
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

    // Timeout -1 cancels the timer. Example: calls with 200 and then 50 ms give generations 1 and
    // 2. Resetting the expiry aborts the first wait, and its generation check would fail anyway,
    // so only the 50 ms wait reaches socket_action. A timeout of 0 still goes through the timer,
    // so socket_action is never re-entered from inside this callback.
    static int on_timer(CURLM*, long timeout_ms, void* userp) {
        auto* self = static_cast<Impl*>(userp);
        if (self->tearing_down) {
            return 0;
        }
        // Incremented before the -1 case, so a wait already queued for completion is also stale.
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

    void forget_socket(curl_socket_t fd) {
        auto it = sockets.find(fd);
        if (it == sockets.end()) {
            return;
        }
        it->second->closed = true;
        boost::system::error_code ignored;
        it->second->descriptor.close(ignored);  // pending waits end with operation_aborted
        // Erasing drops only the map's reference. Pending wait handlers hold the Socket until they
        // run and see `closed`.
        sockets.erase(it);
    }

    // Waits are one-shot, so this is called again after each readiness event. It only starts waits
    // for directions libcurl wants that are not already pending.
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

    void on_ready(const std::shared_ptr<Socket>& s, int select, int poll,
                  boost::system::error_code ec) {
        // A result is dropped if libcurl has stopped wanting this direction since the wait began.
        if (s->closed || closed || ec == asio::error::operation_aborted || !(s->want & poll)) {
            return;
        }
        // Any error other than an abort is passed on as CURL_CSELECT_ERR, so libcurl notices the
        // broken socket.
        socket_action(s->fd, ec ? CURL_CSELECT_ERR : select);
        // socket_action may have changed `want` or forgotten this socket. arm rechecks both.
        arm(s);
    }

    void socket_action(curl_socket_t fd, int mask) {
        int running = 0;
        curl_multi_socket_action(multi, fd, mask, &running);
        collect_finished();
    }

    // Messages for easy handles no longer in `transfers` (cancelled or closed) are skipped.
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
            // Moved out before the erase so the Transfer lives through remove_handle and finish.
            auto t = std::move(it->second);
            transfers.erase(it);
            curl_multi_remove_handle(multi, easy);
            finish(*t, code);
        }
    }

    // Three outcomes. A clean end completes with the response. An error after the headers
    // completes with a partial response that carries body_error and timed_out. An earlier error
    // completes with an HttpError. Example: status 200 and headers, then a timeout, gives status
    // 200, part of the body, and timed_out set.
    void finish(Transfer& t, CURLcode code) {
        long status = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        // Uses the parsed status when libcurl reports 0.
        t.response.status = status != 0 ? status : t.parsed_status;
        if (code == CURLE_OK) {
            t.complete(std::move(t.response));
        } else if (t.headers_complete) {
            // The status and headers arrived; only the body broke off.
            t.response.body_error = t.error_text(code);
            t.response.timed_out = code == CURLE_OPERATION_TIMEDOUT;
            t.complete(std::move(t.response));
        } else {
            t.complete(std::unexpected(error(t.error_text(code))));
        }
    }

    // The checks run in order: already finished, client closed, cancel asked before the transfer
    // reached the strand. The map entry is made before the handle is added and is undone if adding
    // fails.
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
        // Tells cancel whether the handle sits in the multi handle.
        t->added = true;
    }

    void cancel(const std::weak_ptr<Transfer>& weak) {
        auto t = weak.lock();
        if (!t || t->finished) {
            return;
        }
        // Before add has run, only the flag is set. add then completes the transfer as cancelled.
        if (!t->added) {
            t->cancel_requested = true;
            return;
        }
        transfers.erase(t->easy);
        curl_multi_remove_handle(multi, t->easy);
        t->complete(std::unexpected(HttpError{std::string(cancelled_text), true}));
    }

    // Idempotent. Transfers are moved out first, so nothing met during their completions finds
    // them in the map. The generation bump makes any queued timer handler return at once.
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
    // Weak, so a request waiting to start never keeps Impl alive.
    std::weak_ptr<HttpClient::Impl> client;

    template <class Handler>
    void operator()(Handler&& handler, const std::shared_ptr<Transfer>& t) const {
        auto slot = asio::get_associated_cancellation_slot(handler);
        // The completion is installed before the client check, so a request to a dead client still
        // completes through its handler.
        t->completion = std::make_unique<HandlerCompletion<std::decay_t<Handler>>>(
            std::forward<Handler>(handler));
        auto self = client.lock();
        if (!self) {
            t->complete(std::unexpected(error(std::string(closed_text))));
            return;
        }
        if (slot.is_connected()) {
            // Called on the thread that cancels; the transfer itself is touched on the strand.
            slot.assign(
                [client = client, weak = std::weak_ptr<Transfer>(t)](asio::cancellation_type type) {
                    // A `none` type carries no cancellation request.
                    if (type == asio::cancellation_type::none) {
                        return;
                    }
                    if (auto impl = client.lock()) {
                        asio::post(impl->strand, [impl, weak] { impl->cancel(weak); });
                    }
                });
        }
        asio::post(self->strand, [self, t] { self->add(t); });
    }
};

// Preparation errors return without touching the strand. An operation_aborted system_error is
// reported as a cancellation, and other exceptions become plain errors.
asio::awaitable<Result> run_request(std::weak_ptr<HttpClient::Impl> client, HttpRequest req,
                                    HttpLimits limits) {
    try {
        auto prepared = prepare(std::move(req), limits);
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

void set_json_body(HttpRequest& request, const nlohmann::json& value) {
    // The replace handler turns invalid UTF-8 in strings into U+FFFD instead of throwing.
    request.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    for (const auto& h : request.headers) {
        if (ascii_iequals(h.name, "content-type")) {
            return;
        }
    }
    request.headers.push_back(HttpHeader{"Content-Type", "application/json"});
}

std::expected<HttpResponse, HttpError> timed_out_as_no_answer(
    std::expected<HttpResponse, HttpError> result) {
    // Only bodies cut off by a time limit become errors. Other body errors pass through as partial
    // responses.
    if (result && result->timed_out && result->body_error) {
        return std::unexpected(error(std::move(*result->body_error)));
    }
    return result;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (ascii_iequals(h.name, name)) {
            return h.value;
        }
    }
    return std::nullopt;
}

std::string HttpResponse::text() const {
    auto content_type = header("content-type");
    // Without a Content-Type header, no charset name is passed.
    return decode_to_utf8(body, content_type ? charset_of_content_type(*content_type) : "");
}

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::create(asio::any_io_executor io,
                                                                           HttpLimits limits) {
    static std::once_flag once;
    static CURLcode global = CURLE_OK;
    // libcurl is initialised once per process. The result is kept, so every later create fails the
    // same way.
    std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (global != CURLE_OK) {
        return std::unexpected(
            fmt::format("failed to initialise libcurl: {}", curl_easy_strerror(global)));
    }
    const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
    // An older libcurl, or one whose version cannot be read, is refused with the text below.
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
        // The callbacks get a raw pointer. close and ~Impl both clean up the multi handle before
        // Impl can be freed.
        curl_multi_setopt(impl->multi, CURLMOPT_SOCKETDATA, impl.get());
        curl_multi_setopt(impl->multi, CURLMOPT_TIMERFUNCTION, &Impl::on_timer);
        curl_multi_setopt(impl->multi, CURLMOPT_TIMERDATA, impl.get());
        return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl), limits));
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("failed to create the HTTP client: {}", e.what()));
    }
}

HttpClient::HttpClient(std::shared_ptr<Impl> impl, HttpLimits limits)
    : impl_(std::move(impl)), limits_(limits) {}

HttpClient::~HttpClient() {
    try {
        // Posts close without waiting. The captured shared_ptr keeps Impl alive until close has
        // run.
        asio::post(impl_->strand, [impl = impl_] { impl->close(); });
    } catch (...) {
        // nothing left to do: the process is going down
    }
}

void HttpClient::close() {
    // use_future blocks the caller until close has run on the strand.
    asio::post(impl_->strand, asio::use_future([impl = impl_] { impl->close(); })).get();
}

asio::awaitable<std::expected<HttpResponse, HttpError>> HttpClient::request(HttpRequest req) {
    // The shared_ptr converts to the weak_ptr that run_request holds, so the awaitable does not
    // pin Impl.
    return run_request(impl_, std::move(req), limits_);
}

}  // namespace tavlo
