#pragma once

// Stands between the desk and a real cupsd on a loopback port: forwards every request and hands
// its answer back, except, while `hold` is set, the answer to a Print-Job: CUPS took the job, and
// the desk never learns its id (as when the desk dies between the two). It counts what it
// forwarded by IPP operation, for tests of how many requests something costs.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "fakes/loopback_server.hpp"
#include "ipp/ipp_message.hpp"

namespace tavlo::testing {

class CupsRelay {
  public:
    explicit CupsRelay(std::uint16_t cups_port) : cups_port_(cups_port) {}

    // The relay's address for the queue `name` of the cupsd.
    std::string printer_uri(const std::string& name) const {
        return "ipp://127.0.0.1:" + std::to_string(server_.port()) + "/printers/" + name;
    }

    // How many requests of `operation` it has forwarded so far.
    std::size_t count(ipp::Operation operation) const {
        std::size_t n = 0;
        for (const RecordedRequest& request : server_.requests()) {
            n += operation_of(request) == static_cast<std::uint16_t>(operation) ? 1 : 0;
        }
        return n;
    }
    // Every request it has forwarded so far.
    std::size_t count() const { return server_.requests().size(); }

    std::atomic<bool> hold{false};
    // Print-Jobs that reached CUPS while their answers were held.
    std::atomic<int> held{0};

  private:
    // The operation code of an IPP request body (after its two version octets); 0 when too short.
    static std::uint16_t operation_of(const RecordedRequest& request) {
        if (request.body.size() < 4) {
            return 0;
        }
        return static_cast<std::uint16_t>(static_cast<unsigned char>(request.body[2]) << 8 |
                                          static_cast<unsigned char>(request.body[3]));
    }

    ScriptedReply relay(const RecordedRequest& request) {
        ScriptedReply reply;
        std::optional<std::string> answer = forward(request);
        if (!answer) {
            reply.status = 502;
            return reply;
        }
        const auto end = answer->find("\r\n\r\n");
        const auto space = answer->find(' ');
        if (end == std::string::npos || space == std::string::npos) {
            reply.status = 502;
            return reply;
        }
        reply.status = std::atoi(answer->c_str() + space + 1);
        reply.headers = {{"Content-Type", "application/ipp"}};
        reply.body = answer->substr(end + 4);
        const bool print_job =
            operation_of(request) == static_cast<std::uint16_t>(ipp::Operation::PrintJob);
        if (print_job && hold.load()) {
            reply.hold = ScriptedReply::Hold::before_reply;
            reply.hold_limit = std::chrono::minutes(5);
            ++held;
        }
        return reply;
    }

    // The whole answer of the cupsd, head and body (HTTP/1.0: it closes when done).
    std::optional<std::string> forward(const RecordedRequest& request) const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(cups_port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            if (fd >= 0) {
                ::close(fd);
            }
            return std::nullopt;
        }
        const std::string out = "POST " + request.target +
                                " HTTP/1.0\r\nHost: localhost:" + std::to_string(cups_port_) +
                                "\r\nContent-Type: application/ipp\r\nContent-Length: " +
                                std::to_string(request.body.size()) + "\r\n\r\n" + request.body;
        std::size_t sent = 0;
        while (sent < out.size()) {
            const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                ::close(fd);
                return std::nullopt;
            }
            sent += static_cast<std::size_t>(n);
        }
        std::string in;
        char buffer[16384];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;) {
            in.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        return in;
    }

    std::uint16_t cups_port_;
    LoopbackServer server_{[this](const RecordedRequest& request) { return relay(request); }};
};

}  // namespace tavlo::testing
