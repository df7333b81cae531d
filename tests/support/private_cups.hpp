#pragma once

// A cupsd of one test's own, for a test that freezes it: the bench's cupsd serves every test
// running beside it and must keep answering. The bench tool builds it (tests/bench/bench.py
// private-cupsd) with the bench's configuration, a free port and one raw queue that prints to
// /dev/null; this side starts that helper, reads where the cupsd is, and signals the cupsd.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "support/cups_bench.hpp"

extern char** environ;

namespace tavlo::test {

class PrivateCups {
  public:
    // Starts the helper and waits until its queue takes jobs (the helper gives up after 30 s).
    // Without `keep_history` the cupsd forgets every job once it ends (PreserveJobHistory No).
    explicit PrivateCups(bool keep_history = true) { start(keep_history); }

    // Closing the helper's input makes it thaw and stop the cupsd and remove its folder; it does
    // the same when this process dies, so no frozen cupsd outlives a crashed test.
    ~PrivateCups() {
        if (frozen_) {
            thaw();
        }
        if (input_ >= 0) {
            ::close(input_);
        }
        if (output_ >= 0) {
            ::close(output_);
        }
        if (helper_ > 0) {
            int status = 0;
            while (::waitpid(helper_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;

    // Empty when it runs; otherwise why it does not.
    const std::string& error() const { return error_; }
    // The ipp address of its raw queue "desk".
    const std::string& queue_uri() const { return uri_; }
    // The cupsd's process id.
    pid_t pid() const { return cupsd_; }

    // SIGSTOP, then waits until the kernel reports the process stopped: from then on connections
    // are still accepted by the kernel but nothing is answered. False when it did not stop.
    bool freeze() {
        if (cupsd_ <= 0 || ::kill(cupsd_, SIGSTOP) != 0) {
            return false;
        }
        frozen_ = true;
        return wait_for_state(true);
    }

    // Ends the cupsd, as a package upgrade does: from then on connections are refused. True once
    // it has ended.
    bool stop() { return command("stop") == "stopped"; }

    // Starts it again on the same folder and port, with the jobs it kept. True once it answers.
    bool restart() { return started(command("start")); }

    // Stops it, forgets every job and the ids it gave, and starts it again: the next job is 1.
    bool start_afresh() { return started(command("afresh")); }

    // Runs a CUPS command line tool (lp, cupsenable, ...) against it; true when it succeeds.
    bool tool(const std::string& command_line) const {
        if (socket_.empty()) {
            return false;
        }
        const std::string line = "CUPS_SERVER='" + socket_ + "' " + command_line;
        return std::system(line.c_str()) == 0;
    }

    bool thaw() {
        if (cupsd_ <= 0 || ::kill(cupsd_, SIGCONT) != 0) {
            return false;
        }
        frozen_ = false;
        return wait_for_state(false);
    }

    // The ipp address of its queue `name`.
    std::string uri_of(const std::string& name) const {
        return uri_.substr(0, uri_.rfind('/') + 1) + name;
    }

    // How many jobs of the queue lpstat lists: completed ones, or those not finished yet.
    int completed_jobs() const { return count_lines("lpstat -W completed -o desk"); }
    int unfinished_jobs() const { return count_lines("lpstat -o desk"); }

  private:
    // True when the helper answered that the cupsd started; takes its new pid.
    bool started(const std::string& answer) {
        std::istringstream fields(answer);
        std::string word;
        pid_t pid = 0;
        fields >> word >> pid;
        if (word != "started" || pid <= 0) {
            return false;
        }
        cupsd_ = pid;
        return true;
    }

    // One command to the helper and its answer line; empty when it said nothing.
    std::string command(const std::string& text) {
        if (input_ < 0 || output_ < 0) {
            return {};
        }
        const std::string line = text + "\n";
        if (::write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            return {};
        }
        return read_line();
    }

    std::string read_line() {
        std::string line;
        char c = 0;
        while (::read(output_, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        return line;
    }

    void start(bool keep_history) {
        const std::string source = env("TAVLO_SOURCE_DIR");
        if (source.empty()) {
            error_ = "TAVLO_SOURCE_DIR is not set";
            return;
        }
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            error_ = "pipe failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // Nothing else of this process (listeners, client connections) may stay open in it.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        const std::string python = "/usr/bin/python3";
        const std::string script = source + "/tests/bench/bench.py";
        const std::string verb = "private-cupsd";
        const std::string no_history = "no-history";
        char* argv[] = {const_cast<char*>(python.c_str()), const_cast<char*>(script.c_str()),
                        const_cast<char*>(verb.c_str()),
                        keep_history ? nullptr : const_cast<char*>(no_history.c_str()), nullptr};
        const int spawned =
            ::posix_spawn(&helper_, python.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        if (spawned != 0) {
            helper_ = 0;
            ::close(out[0]);
            error_ = "could not start " + python;
            return;
        }
        // The one line the helper writes once the queue takes jobs; end of file when it failed.
        output_ = out[0];
        const std::string line = read_line();
        std::istringstream fields(line);
        std::string word;
        fields >> word >> cupsd_ >> uri_ >> socket_;
        if (word != "ready" || cupsd_ <= 0 || uri_.empty() || socket_.empty()) {
            cupsd_ = 0;
            error_ = "the private cupsd did not start (see the helper's message above)";
        }
    }

    // The process state letter of /proc/PID/stat, T while stopped.
    bool wait_for_state(bool stopped) const {
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < guard) {
            std::ifstream stat("/proc/" + std::to_string(cupsd_) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            const auto paren = text.rfind(')');
            if (paren != std::string::npos && paren + 2 < text.size() &&
                (text[paren + 2] == 'T') == stopped) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    int count_lines(const std::string& lpstat) const {
        if (socket_.empty()) {
            return -1;
        }
        return output_lines("CUPS_SERVER='" + socket_ + "' " + lpstat);
    }

    pid_t helper_ = 0;
    int input_ = -1;
    int output_ = -1;
    pid_t cupsd_ = 0;
    bool frozen_ = false;
    std::string uri_;
    std::string socket_;
    std::string error_;
};

}  // namespace tavlo::test
