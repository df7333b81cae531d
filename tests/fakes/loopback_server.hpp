#pragma once

// A small HTTP/1.1 server on 127.0.0.1 with an ephemeral port for tests that must see a request
// exactly as it went over the wire: header order, repeated and empty headers, body bytes. Its
// answers are scripted per request, including held, truncated and raw answers.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tavlo::testing {

struct RecordedRequest {
    std::string method;
    std::string target;   // as on the request line: path and query
    std::string version;  // "HTTP/1.1"
    // In the order received, names as sent, values without surrounding blanks.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // bytes, de-chunked when sent chunked
    std::string head;  // the raw request line and header lines, up to the empty line

    // The first header of that name (ASCII case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
    std::size_t header_count(std::string_view name) const;
    // Every header name in the order received.
    std::vector<std::string> header_names() const;
};

struct ScriptedReply {
    enum class Hold {
        none,
        before_reply,  // send nothing until release_held() or stop()
        after_head,    // send the status line and headers, then wait before the body
    };

    int status = 200;
    std::string reason;  // empty: a standard phrase
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The announced Content-Length (default: the body's size); a larger one with `close` makes a
    // truncated body. Not sent when `headers` already hold Content-Length or Transfer-Encoding.
    std::optional<std::size_t> content_length;
    bool close = false;  // close the connection after the reply
    Hold hold = Hold::none;
    // A held answer goes on by itself after this long, so a client that fails to give up makes a
    // test fail instead of hang.
    std::chrono::milliseconds hold_limit = std::chrono::seconds(20);
    std::optional<std::string> raw;  // send exactly these bytes instead, then close
    // A slow peer: the body goes out `trickle_bytes` at a time, one piece every `trickle_every`,
    // until it is sent, the client goes away or the server stops (0 bytes: all at once).
    std::size_t trickle_bytes = 0;
    std::chrono::milliseconds trickle_every{0};
};

class LoopbackServer {
  public:
    // Called on a connection thread for every request, possibly on several threads at once.
    using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

    // Starts listening at once; the default handler answers 200 with an empty body.
    explicit LoopbackServer(Handler handler = {});
    // The same on a fixed `port` (0: ephemeral); throws std::runtime_error when it is taken.
    LoopbackServer(Handler handler, std::uint16_t port);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(std::string_view path = "/") const;

    std::vector<RecordedRequest> requests() const;
    std::size_t connections_accepted() const;
    // Connections the client gave up before it had an answer: closed while the answer was held
    // or trickled, or before the request was complete (a client whose time ran out before it had
    // sent it).
    std::size_t abandoned() const;

    // Wait up to `limit` (a guard against hangs, not a timing check); false when it ran out.
    bool wait_for_requests(std::size_t count,
                           std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    bool wait_for_abandoned(std::size_t count,
                            std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

    // Lets every held answer go on.
    void release_held();
    // Closes the listener and every connection and joins the threads; idempotent.
    void stop();

  private:
    void accept_loop();
    void serve(int fd);
    bool wait_held(int fd, std::chrono::milliseconds limit);
    bool send_trickled(int fd, const ScriptedReply& reply);

    Handler handler_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RecordedRequest> requests_;
    std::vector<int> open_fds_;
    std::vector<std::thread> workers_;
    std::size_t accepted_ = 0;
    std::size_t abandoned_ = 0;
    std::uint64_t release_generation_ = 0;
    bool stopping_ = false;
};

// A loopback port whose listener never accepts and whose backlog is full, so a connection
// attempt to it stays unanswered until the connecting side gives up.
class UnansweredPort {
  public:
    UnansweredPort();
    ~UnansweredPort();
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;
    std::uint16_t port() const { return port_; }
    std::string url(std::string_view path = "/") const;

  private:
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> fillers_;
};

// A loopback port that is bound but not listening: a connection to it is refused.
class RefusingPort {
  public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    std::uint16_t port() const { return port_; }
    std::string url(std::string_view path = "/") const;

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace tavlo::testing
