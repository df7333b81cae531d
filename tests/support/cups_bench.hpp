#pragma once

// The local bench's CUPS as tests use it: its environment, private queues made and removed with
// lpadmin through its local socket, and an origin where no CUPS answers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace tavlo::test {

// The variable's value, empty when it is unset.
inline std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The bench's CUPS origin ("http://localhost:631" in CI), empty when the bench is not up.
inline std::string bench_origin() {
    return env("TAVLO_CUPS_URL");
}

// An origin on a loopback port that nobody listens on: CUPS stopped.
inline std::string closed_origin() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// "tavlo_{owner}_{stem}_{pid}_{n}": a queue name that no other test, of this process or another
// running beside it, uses.
inline std::string unique_queue_name(std::string_view owner, std::string_view stem) {
    static std::atomic<int> counter{0};
    return "tavlo_" + std::string(owner) + "_" + std::string(stem) + "_" +
           std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

// lpadmin through the bench's local socket (CUPS_SERVER); true when it succeeded. Without the
// socket nothing runs: the machine's own CUPS is never touched.
inline bool lpadmin(const std::string& arguments) {
    if (env("CUPS_SERVER").empty()) {
        return false;
    }
    const std::string command = "lpadmin " + arguments + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// How many lines a shell command (an lpstat) prints; -1 when it cannot run or fails.
inline int output_lines(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) {
        return -1;
    }
    int lines = 0;
    for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) {
        lines += c == '\n';
    }
    return ::pclose(pipe) == 0 ? lines : -1;
}

// Deletes the queue when the scope ends, whatever the test did.
class QueueGuard {
  public:
    explicit QueueGuard(std::string name) : name_(std::move(name)) {}
    ~QueueGuard() { lpadmin("-x '" + name_ + "'"); }
    QueueGuard(const QueueGuard&) = delete;
    QueueGuard& operator=(const QueueGuard&) = delete;
    const std::string& name() const { return name_; }

  private:
    std::string name_;
};

}  // namespace tavlo::test
