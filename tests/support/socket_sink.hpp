#pragma once

// A loopback AppSocket printer for a queue of a test's own: the device a test adds to the bench's
// CUPS, so it sees exactly the jobs that reached that queue.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavlo::test {

// A loopback AppSocket printer: accepts connections and keeps what each one sent. Like a real
// printer it takes one job at a time, and `per_job` long after the job's last byte before it
// lets the connection go (CUPS shows the job processing meanwhile).
class SocketSink {
  public:
    // `hang_up_after`: a device that breaks off: it closes each connection once it has taken
    // that many bytes (the sender's further writes fail).
    explicit SocketSink(std::chrono::milliseconds per_job = std::chrono::milliseconds(0),
                        std::size_t hang_up_after = 0)
        : per_job_(per_job), hang_up_after_(hang_up_after) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(listener_, 4);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~SocketSink() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    SocketSink(const SocketSink&) = delete;
    SocketSink& operator=(const SocketSink&) = delete;

    std::uint16_t port() const { return port_; }

    // Waits until a connection has closed after sending something; its bytes, or nullopt when
    // none came within `limit` (a guard against a hang, not a speed check).
    std::optional<std::string> wait_for_job(std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, limit, [this] { return !jobs_.empty(); })) {
            return std::nullopt;
        }
        return jobs_.front();
    }

    // Every job so far, in arrival order.
    std::vector<std::string> jobs() const {
        std::lock_guard lock(mutex_);
        return jobs_;
    }

  private:
    void serve() {
        while (!stop_) {
            pollfd listening{listener_, POLLIN, 0};
            if (::poll(&listening, 1, 100) <= 0) {
                continue;
            }
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) {
                continue;
            }
            std::string bytes;
            char buffer[4096];
            while (!stop_) {
                pollfd reading{connection, POLLIN, 0};
                if (::poll(&reading, 1, 100) <= 0) {
                    continue;
                }
                const ssize_t n = ::read(connection, buffer, sizeof(buffer));
                if (n <= 0) {
                    break;
                }
                bytes.append(buffer, static_cast<std::size_t>(n));
                if (hang_up_after_ > 0 && bytes.size() >= hang_up_after_) {
                    break;
                }
            }
            // The sheets come out: the printer's own speed, not a wait of the test.
            if (!bytes.empty() && per_job_.count() > 0 && !stop_) {
                std::this_thread::sleep_for(per_job_);
            }
            ::close(connection);
            if (!bytes.empty()) {
                std::lock_guard lock(mutex_);
                jobs_.push_back(std::move(bytes));
                arrived_.notify_all();
            }
        }
    }

    std::chrono::milliseconds per_job_;
    std::size_t hang_up_after_ = 0;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> jobs_;
};

}  // namespace tavlo::test
