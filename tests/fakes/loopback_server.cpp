#include "fakes/loopback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "base/text.hpp"

namespace tavlo::testing {

namespace {

std::string_view reason_for(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// Binds `port` on 127.0.0.1, an ephemeral one when it is 0, and stores the port bound.
int loopback_socket(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket() failed");
    }
    if (port != 0) {
        // A fixed port (the local demo) must be usable again at once after a restart, while
        // connections of the previous run linger in TIME_WAIT; a live listener still refuses it.
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int error = errno;
        ::close(fd);
        throw std::runtime_error(port == 0 ? std::string("bind() failed")
                                           : "cannot listen on 127.0.0.1:" + std::to_string(port) +
                                                 ": " + std::strerror(error));
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

std::string loopback_url(std::uint16_t port, std::string_view path) {
    return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Buffered reading of one connection.
class Reader {
  public:
    explicit Reader(int fd) : fd_(fd) {}

    // Reads until `delim` is buffered; returns the bytes before it and consumes it.
    std::optional<std::string> until(std::string_view delim) {
        for (;;) {
            std::size_t at = buffer_.find(delim);
            if (at != std::string::npos) {
                std::string out = buffer_.substr(0, at);
                buffer_.erase(0, at + delim.size());
                return out;
            }
            if (!fill()) {
                return std::nullopt;
            }
        }
    }

    std::optional<std::string> exactly(std::size_t n) {
        while (buffer_.size() < n) {
            if (!fill()) {
                return std::nullopt;
            }
        }
        std::string out = buffer_.substr(0, n);
        buffer_.erase(0, n);
        return out;
    }

    // Bytes received and not yet taken: a request begun.
    bool pending() const { return !buffer_.empty(); }

  private:
    bool fill() {
        char chunk[16384];
        for (;;) {
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
    }

    int fd_;
    std::string buffer_;
};

std::optional<RecordedRequest> read_request(Reader& reader) {
    auto head = reader.until("\r\n\r\n");
    if (!head) {
        return std::nullopt;
    }
    RecordedRequest req;
    req.head = *head;
    std::string_view rest = *head;
    std::size_t eol = rest.find("\r\n");
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 2);
    std::size_t sp1 = line.find(' ');
    std::size_t sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) {
        return std::nullopt;
    }
    req.method = std::string(line.substr(0, sp1));
    req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    req.version = std::string(line.substr(sp2 + 1));
    while (!rest.empty()) {
        eol = rest.find("\r\n");
        line = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 2);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        req.headers.emplace_back(std::string(line.substr(0, colon)),
                                 std::string(trim_blanks(line.substr(colon + 1))));
    }
    if (auto te = req.header("transfer-encoding"); te && ascii_iequals(*te, "chunked")) {
        for (;;) {
            auto size_line = reader.until("\r\n");
            if (!size_line) {
                return std::nullopt;
            }
            std::size_t size = std::stoul(*size_line, nullptr, 16);
            if (size == 0) {
                while (true) {  // trailers up to the empty line
                    auto trailer = reader.until("\r\n");
                    if (!trailer) {
                        return std::nullopt;
                    }
                    if (trailer->empty()) {
                        break;
                    }
                }
                break;
            }
            auto data = reader.exactly(size + 2);
            if (!data) {
                return std::nullopt;
            }
            req.body.append(*data, 0, size);
        }
    } else if (auto cl = req.header("content-length")) {
        auto body = reader.exactly(std::stoul(*cl));
        if (!body) {
            return std::nullopt;
        }
        req.body = std::move(*body);
    }
    return req;
}

std::string reply_head(const ScriptedReply& reply) {
    std::string out =
        "HTTP/1.1 " + std::to_string(reply.status) + " " +
        (reply.reason.empty() ? std::string(reason_for(reply.status)) : reply.reason) + "\r\n";
    bool framed = false;
    bool has_connection = false;
    for (const auto& [name, value] : reply.headers) {
        framed = framed || ascii_iequals(name, "content-length") ||
                 ascii_iequals(name, "transfer-encoding");
        has_connection = has_connection || ascii_iequals(name, "connection");
        out += name + ": " + value + "\r\n";
    }
    if (!framed) {
        out +=
            "Content-Length: " + std::to_string(reply.content_length.value_or(reply.body.size())) +
            "\r\n";
    }
    if (reply.close && !has_connection) {
        out += "Connection: close\r\n";
    }
    out += "\r\n";
    return out;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (ascii_iequals(n, name)) {
            return v;
        }
    }
    return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
    return static_cast<std::size_t>(
        std::count_if(headers.begin(), headers.end(),
                      [&](const auto& h) { return ascii_iequals(h.first, name); }));
}

std::vector<std::string> RecordedRequest::header_names() const {
    std::vector<std::string> names;
    for (const auto& [name, value] : headers) {
        names.push_back(name);
    }
    return names;
}

LoopbackServer::LoopbackServer(Handler handler) : LoopbackServer(std::move(handler), 0) {}

LoopbackServer::LoopbackServer(Handler handler, std::uint16_t port)
    : handler_(std::move(handler)), port_(port) {
    if (!handler_) {
        handler_ = [](const RecordedRequest&) { return ScriptedReply{}; };
    }
    listen_fd_ = loopback_socket(port_);
    if (::listen(listen_fd_, 64) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("listen() failed");
    }
    acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
    stop();
}

std::string LoopbackServer::url(std::string_view path) const {
    return loopback_url(port_, path);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t LoopbackServer::connections_accepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

std::size_t LoopbackServer::abandoned() const {
    std::lock_guard lock(mutex_);
    return abandoned_;
}

bool LoopbackServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

bool LoopbackServer::wait_for_abandoned(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return abandoned_ >= count; });
}

void LoopbackServer::release_held() {
    std::lock_guard lock(mutex_);
    ++release_generation_;
    changed_.notify_all();
}

void LoopbackServer::stop() {
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        stopping_ = true;
        for (int fd : open_fds_) {
            ::shutdown(fd, SHUT_RDWR);
        }
        changed_.notify_all();
    }
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) {
        acceptor_.join();
    }
    {
        std::lock_guard lock(mutex_);
        workers = std::move(workers_);
    }
    for (auto& w : workers) {
        w.join();
    }
    ::close(listen_fd_);
}

void LoopbackServer::accept_loop() {
    for (;;) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return;  // the listener was shut down
        }
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        ++accepted_;
        open_fds_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

// True when released or after `limit`; false when stopping or when the client went away.
bool LoopbackServer::wait_held(int fd, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    const std::uint64_t generation = release_generation_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (stopping_) {
            return false;
        }
        if (release_generation_ != generation || std::chrono::steady_clock::now() >= deadline) {
            return true;
        }
        lock.unlock();
        pollfd p{fd, POLLIN, 0};
        bool gone = false;
        if (::poll(&p, 1, 0) > 0) {
            char byte;
            ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            gone = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
        }
        lock.lock();
        if (gone) {
            ++abandoned_;
            changed_.notify_all();
            return false;
        }
        changed_.wait_for(lock, std::chrono::milliseconds(10));
    }
}

// True when the whole body went out; false when stopping or when the client went away.
bool LoopbackServer::send_trickled(int fd, const ScriptedReply& reply) {
    std::string_view rest = reply.body;
    while (!rest.empty()) {
        const std::string_view piece = rest.substr(0, reply.trickle_bytes);
        rest.remove_prefix(piece.size());
        if (!send_all(fd, piece)) {
            std::lock_guard lock(mutex_);
            if (!stopping_) {
                ++abandoned_;
                changed_.notify_all();
            }
            return false;
        }
        std::unique_lock lock(mutex_);
        if (!rest.empty() &&
            changed_.wait_for(lock, reply.trickle_every, [&] { return stopping_; })) {
            return false;
        }
    }
    return true;
}

void LoopbackServer::serve(int fd) {
    Reader reader(fd);
    bool answered = false;
    for (;;) {
        auto req = read_request(reader);
        if (!req) {
            // A connection that closes between exchanges is done; one that closes before its
            // first request, or within one, was given up.
            std::lock_guard lock(mutex_);
            if ((!answered || reader.pending()) && !stopping_) {
                ++abandoned_;
                changed_.notify_all();
            }
            break;
        }
        bool client_closes = req->header("connection").has_value() &&
                             ascii_iequals(*req->header("connection"), "close");
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(*req);
            changed_.notify_all();
        }
        ScriptedReply reply = handler_(*req);
        if (reply.hold == ScriptedReply::Hold::before_reply && !wait_held(fd, reply.hold_limit)) {
            break;
        }
        if (reply.raw) {
            send_all(fd, *reply.raw);
            break;
        }
        if (!send_all(fd, reply_head(reply))) {
            break;
        }
        if (reply.hold == ScriptedReply::Hold::after_head && !wait_held(fd, reply.hold_limit)) {
            break;
        }
        if (reply.trickle_bytes > 0) {
            if (!send_trickled(fd, reply)) {
                break;
            }
        } else if (!send_all(fd, reply.body)) {
            break;
        }
        if (reply.close || client_closes) {
            break;
        }
        answered = true;
    }
    std::lock_guard lock(mutex_);
    std::erase(open_fds_, fd);
    ::close(fd);
}

UnansweredPort::UnansweredPort() {
    listen_fd_ = loopback_socket(port_);
    // A backlog of 0 leaves room for one queued connection; once that is taken, the kernel drops
    // further SYNs, so later connection attempts wait for an answer that never comes.
    if (::listen(listen_fd_, 0) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("listen() failed");
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port_);
    for (int i = 0; i < 16; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            break;
        }
        fillers_.push_back(fd);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            continue;
        }
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 300) == 0) {
            break;  // this one is left unanswered: the backlog is full
        }
    }
}

UnansweredPort::~UnansweredPort() {
    for (int fd : fillers_) {
        ::close(fd);
    }
    ::close(listen_fd_);
}

std::string UnansweredPort::url(std::string_view path) const {
    return loopback_url(port_, path);
}

RefusingPort::RefusingPort() {
    fd_ = loopback_socket(port_);
}

RefusingPort::~RefusingPort() {
    ::close(fd_);
}

std::string RefusingPort::url(std::string_view path) const {
    return loopback_url(port_, path);
}

}  // namespace tavlo::testing
