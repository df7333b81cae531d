#include "base/logging.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <exception>
#include <iterator>
#include <mutex>
#include <ostream>
#include <string_view>
#include <system_error>
#include <thread>

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/sink.h>

#include "base/text.hpp"

namespace tavlo::log {
namespace {

using TimePoint = std::chrono::system_clock::time_point;

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::Debug:
            return spdlog::level::debug;
        case Level::Info:
            return spdlog::level::info;
        case Level::Warn:
            return spdlog::level::warn;
        case Level::Error:
            return spdlog::level::err;
    }
    return spdlog::level::err;
}

Level from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
        case spdlog::level::debug:
            return Level::Debug;
        case spdlog::level::info:
            return Level::Info;
        case spdlog::level::warn:
            return Level::Warn;
        default:
            return Level::Error;
    }
}

std::tm local_tm(TimePoint time) {
    std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

std::string local_date(TimePoint time) {
    std::tm tm = local_tm(time);
    return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// Control characters would let a message end its line early or drive the terminal, so each
// record stays one line: line breaks and other controls are written as escapes.
void append_escaped(spdlog::string_view_t text, spdlog::memory_buf_t& out) {
    const std::string line = escaped(std::string_view(text.data(), text.size()), Escape::LogLine);
    out.append(line.data(), line.data() + line.size());
}

// `%Y-%m-%d %H:%M:%S LEVEL target message` in local time.
class LineFormatter final : public spdlog::formatter {
  public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        std::tm tm = local_tm(msg.time);
        fmt::format_to(std::back_inserter(dest), "{:04}-{:02}-{:02} {:02}:{:02}:{:02} {} {} ",
                       tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                       tm.tm_sec, level_name(from_spdlog(msg.level)),
                       std::string_view(msg.logger_name.data(), msg.logger_name.size()));
        append_escaped(msg.payload, dest);
        dest.push_back('\n');
    }
    std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<LineFormatter>();
    }
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::expected<File, std::string> open_append(const std::filesystem::path& path) {
    // "e": the descriptor must not leak into programs we start.
    std::FILE* file = std::fopen(path.c_str(), "ae");
    if (file == nullptr) {
        return std::unexpected(fmt::format("cannot open log file {}: {}", path.string(),
                                           std::generic_category().message(errno)));
    }
    return File(file);
}

// One file per local date, named after the date of each record: the file changes whenever a
// record's date differs from the open file's, whatever time of day that happens.
class DailyFileSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    static std::expected<std::shared_ptr<DailyFileSink>, std::string> open(
        std::filesystem::path dir, TimePoint now) {
        std::string date = local_date(now);
        auto file = open_append(dir / (date + ".log"));
        if (!file) {
            return std::unexpected(std::move(file.error()));
        }
        return std::shared_ptr<DailyFileSink>(
            new DailyFileSink(std::move(dir), std::move(date), std::move(*file)));
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::string date = local_date(msg.time);
        if (date != date_) {
            switch_to(std::move(date));
        }
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        bool written = std::fwrite(line.data(), 1, line.size(), file_.get()) == line.size();
        if ((std::fflush(file_.get()) != 0 || !written) && !write_failure_reported_) {
            write_failure_reported_ = true;
            std::fprintf(stderr, "log file for %s could not be written: %s\n", date_.c_str(),
                         std::generic_category().message(errno).c_str());
        }
    }

    void flush_() override { std::fflush(file_.get()); }

  private:
    DailyFileSink(std::filesystem::path dir, std::string date, File file)
        : spdlog::sinks::base_sink<std::mutex>(std::make_unique<LineFormatter>()),
          dir_(std::move(dir)),
          date_(std::move(date)),
          file_(std::move(file)) {}

    // When the new day's file cannot be opened the lines keep going to the open file (each line
    // carries its own date) and the next record tries again.
    void switch_to(std::string date) {
        auto file = open_append(dir_ / (date + ".log"));
        if (!file) {
            if (open_failure_reported_ != date) {
                open_failure_reported_ = date;
                std::fprintf(stderr, "%s\n", file.error().c_str());
            }
            return;
        }
        file_ = std::move(*file);
        date_ = std::move(date);
        write_failure_reported_ = false;
    }

    std::filesystem::path dir_;
    std::string date_;
    File file_;
    std::string open_failure_reported_;
    bool write_failure_reported_ = false;
};

// Standard output through a thread of its own: a console that nobody reads (a full pipe, a
// terminal on hold) must never hold up the thread that logs, the window's included. What the
// console cannot take is dropped once the buffer is full; the daily file keeps every line.
class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    explicit ConsoleSink(int fd)
        : spdlog::sinks::base_sink<std::mutex>(std::make_unique<LineFormatter>()),
          state_(std::make_shared<State>()) {
        // A copy of its own, closed when the writer ends, so the writer never writes to a number
        // that was closed and reused meanwhile.
        state_->fd = ::dup(fd);
        // Detached: a writer stuck in write() must not make the sink's end wait for it.
        std::thread([state = state_] { state->run(); }).detach();
    }

    ~ConsoleSink() override {
        {
            std::lock_guard lock(state_->mutex);
            state_->closing = true;
        }
        state_->changed.notify_all();
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        {
            std::lock_guard lock(state_->mutex);
            if (state_->pending.size() + line.size() > kConsoleBuffer) {
                return;
            }
            state_->pending.append(line.data(), line.size());
        }
        state_->changed.notify_all();
    }

    // Waits for the console to take what is pending (at exit), but not for a console that has
    // been stuck in one write for a moment: that one may never take it.
    void flush_() override {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::unique_lock lock(state_->mutex);
        while (!state_->pending.empty() || state_->writing) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= give_up ||
                (state_->writing && now - state_->write_started > std::chrono::milliseconds(200))) {
                return;
            }
            state_->changed.wait_for(lock, std::chrono::milliseconds(20));
        }
    }

  private:
    static constexpr std::size_t kConsoleBuffer = std::size_t{256} * 1024;

    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::string pending;
        bool writing = false;
        std::chrono::steady_clock::time_point write_started;
        bool closing = false;
        int fd = 1;

        void run() {
            std::unique_lock lock(mutex);
            for (;;) {
                changed.wait(lock, [this] { return closing || !pending.empty(); });
                if (pending.empty()) {
                    if (fd >= 0) {
                        ::close(fd);
                    }
                    return;
                }
                std::string out = std::move(pending);
                pending.clear();
                writing = true;
                write_started = std::chrono::steady_clock::now();
                lock.unlock();
                write_all(out);
                lock.lock();
                writing = false;
                changed.notify_all();
            }
        }

        void write_all(std::string_view out) const {
            while (fd >= 0 && !out.empty()) {
                const ssize_t n = ::write(fd, out.data(), out.size());
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    return;
                }
                out.remove_prefix(static_cast<std::size_t>(n));
            }
        }
    };

    std::shared_ptr<State> state_;
};

// Sinks and clock as one immutable snapshot, swapped under the mutex, so a record never holds a
// lock of ours while it is written.
struct Snapshot {
    std::vector<spdlog::sink_ptr> sinks;
    Clock clock;
};

struct Registry {
    std::mutex mutex;
    std::vector<spdlog::sink_ptr> installed;
    std::vector<spdlog::sink_ptr> captures;
    Clock clock;
    std::shared_ptr<const Snapshot> snapshot = std::make_shared<Snapshot>();
    // The most verbose level any sink keeps; records below it are not even formatted.
    std::atomic<int> lowest{static_cast<int>(spdlog::level::off)};

    // Called with `mutex` held.
    void publish() {
        auto next = std::make_shared<Snapshot>();
        next->sinks = installed;
        next->sinks.insert(next->sinks.end(), captures.begin(), captures.end());
        next->clock = clock;
        int low = static_cast<int>(spdlog::level::off);
        for (const auto& sink : next->sinks) {
            low = std::min(low, static_cast<int>(sink->level()));
        }
        snapshot = std::move(next);
        lowest.store(low, std::memory_order_release);
    }

    std::shared_ptr<const Snapshot> current() {
        std::lock_guard lock(mutex);
        return snapshot;
    }
};

Registry& registry() {
    // Leaked on purpose: records may still be written by threads running at exit.
    static Registry* instance = new Registry;
    return *instance;
}

}  // namespace

struct LogCapture::Sink final : spdlog::sinks::sink {
    void log(const spdlog::details::log_msg& msg) override {
        std::lock_guard lock(mutex);
        records.push_back(Record{from_spdlog(msg.level),
                                 std::string(msg.logger_name.data(), msg.logger_name.size()),
                                 std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush() override {}
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

    mutable std::mutex mutex;
    std::vector<Record> records;
};

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Debug:
            return "DEBUG";
        case Level::Info:
            return "INFO";
        case Level::Warn:
            return "WARN";
        case Level::Error:
            return "ERROR";
    }
    return "ERROR";
}

namespace detail {

bool enabled(Level level) {
    return static_cast<int>(to_spdlog(level)) >= registry().lowest.load(std::memory_order_acquire);
}

void emit(Level level, std::string_view target, fmt::string_view format, fmt::format_args args) {
    try {
        auto snapshot = registry().current();
        if (snapshot->sinks.empty()) {
            return;
        }
        std::string message;
        try {
            message = fmt::vformat(format, args);
        } catch (const std::exception& e) {
            message = fmt::format("log record could not be formatted ({}): {}", e.what(),
                                  std::string_view(format.data(), format.size()));
        }
        spdlog::details::log_msg msg(snapshot->clock.now(), spdlog::source_loc{},
                                     spdlog::string_view_t(target.data(), target.size()),
                                     to_spdlog(level), message);
        for (const auto& sink : snapshot->sinks) {
            if (!sink->should_log(msg.level)) {
                continue;
            }
            try {
                sink->log(msg);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "log sink failed: %s\n", e.what());
            }
        }
    } catch (...) {
        // Logging must never take its caller down; a record lost to memory exhaustion is gone.
    }
}

}  // namespace detail

std::expected<void, std::string> install(const std::filesystem::path& log_dir, int console_fd) {
    auto& reg = registry();
    try {
        auto file = DailyFileSink::open(log_dir, reg.current()->clock.now());
        if (!file) {
            return std::unexpected(std::move(file.error()));
        }
        (*file)->set_level(spdlog::level::info);
        auto console = std::make_shared<ConsoleSink>(console_fd);
        console->set_level(spdlog::level::info);

        std::lock_guard lock(reg.mutex);
        reg.installed = {console, *file};
        reg.publish();
        return {};
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("cannot install logging: {}", e.what()));
    }
}

void uninstall() {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.installed.clear();
    reg.publish();
}

void flush() {
    for (const auto& sink : registry().current()->sinks) {
        try {
            sink->flush();
        } catch (const std::exception&) {
            // A sink that cannot flush keeps what it holds; the other sinks still flush.
        }
    }
}

namespace {

struct SharedTarget {
    std::mutex mutex;
    std::string target;
};

SharedTarget& shared() {
    static SharedTarget* const target = new SharedTarget();  // outlives every logging thread
    return *target;
}

}  // namespace

void set_shared_target(std::string_view target) {
    std::lock_guard lock(shared().mutex);
    shared().target = target;
}

std::string shared_target() {
    std::lock_guard lock(shared().mutex);
    return shared().target;
}

ScopedClock::ScopedClock(Clock clock) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    previous_ = std::exchange(reg.clock, std::move(clock));
    reg.publish();
}

ScopedClock::~ScopedClock() {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.clock = std::move(previous_);
    reg.publish();
}

std::ostream& operator<<(std::ostream& out, const Record& record) {
    return out << level_name(record.level) << ' ' << record.target << ' ' << record.message;
}

LogCapture::LogCapture(Level min_level) : sink_(std::make_shared<Sink>()) {
    sink_->set_level(to_spdlog(min_level));
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.captures.push_back(sink_);
    reg.publish();
}

LogCapture::~LogCapture() {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    std::erase(reg.captures, std::static_pointer_cast<spdlog::sinks::sink>(sink_));
    reg.publish();
}

std::vector<Record> LogCapture::records() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->records;
}

bool LogCapture::contains(Level level, std::string_view target, std::string_view message) const {
    std::lock_guard lock(sink_->mutex);
    for (const auto& r : sink_->records) {
        if (r.level == level && r.target == target && r.message == message) {
            return true;
        }
    }
    return false;
}

std::size_t LogCapture::count(std::string_view part) const {
    std::lock_guard lock(sink_->mutex);
    std::size_t n = 0;
    for (const auto& r : sink_->records) {
        if (r.message.find(part) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

void LogCapture::clear() {
    std::lock_guard lock(sink_->mutex);
    sink_->records.clear();
}

}  // namespace tavlo::log
