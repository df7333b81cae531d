#pragma once

// The logging facade. Every record carries a level, a target (the program names its own) and a
// message; installed sinks turn it into one line:
//   2024-03-05 14:07:09 INFO <target> message
// (local time). The format string is always a literal checked at compile time, so outside text
// only ever reaches a line as an argument.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "base/clock.hpp"

namespace tavlo::log {

enum class Level { Debug, Info, Warn, Error };

// "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_name(Level level);

// The target of the lines the rooms below the program write on its behalf (a task that failed, a
// page message refused): the program names its own target before its first task; until then "".
void set_shared_target(std::string_view target);
std::string shared_target();

namespace detail {
bool enabled(Level level);
// Never throws: a failure to format is logged as such instead of the message.
void emit(Level level, std::string_view target, fmt::string_view format, fmt::format_args args);
}  // namespace detail

template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (detail::enabled(Level::Debug)) {
        detail::emit(Level::Debug, target, f, fmt::make_format_args(a...));
    }
}

template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (detail::enabled(Level::Info)) {
        detail::emit(Level::Info, target, f, fmt::make_format_args(a...));
    }
}

template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (detail::enabled(Level::Warn)) {
        detail::emit(Level::Warn, target, f, fmt::make_format_args(a...));
    }
}

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (detail::enabled(Level::Error)) {
        detail::emit(Level::Error, target, f, fmt::make_format_args(a...));
    }
}

// Installs the console sink (`console_fd`, standard output) and the daily-file sink for `log_dir`,
// both keeping info and above. The file of the current local date (`log_dir/%Y-%m-%d.log`) is
// opened for appending at once; an error when it cannot be. A second call replaces the sinks of
// the first. Before any install records reach only capture sinks. The console never holds a
// logging thread up: lines it cannot take while a quarter MiB waits for it are dropped there.
std::expected<void, std::string> install(const std::filesystem::path& log_dir, int console_fd = 1);

// Removes the sinks that install() added (capture sinks stay).
void uninstall();

// Flushes every sink. The installed sinks flush after each line already; this is for exit.
void flush();

// Replaces the clock that stamps records (and picks the day's file; the system clock until then)
// while it lives. Tests only.
class ScopedClock {
  public:
    explicit ScopedClock(Clock clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

  private:
    Clock previous_;
};

struct Record {
    Level level;
    std::string target;
    std::string message;
    bool operator==(const Record&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Record& record);

// Collects every record of `min_level` and above, from any thread, while it lives. Tests use it
// to check log lines without reading files.
class LogCapture {
  public:
    explicit LogCapture(Level min_level = Level::Info);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Record> records() const;
    bool contains(Level level, std::string_view target, std::string_view message) const;
    // Records whose message contains `part`.
    std::size_t count(std::string_view part) const;
    void clear();

    struct Sink;

  private:
    std::shared_ptr<Sink> sink_;
};

}  // namespace tavlo::log
