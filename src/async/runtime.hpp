#pragma once

// The two places tasks run: the worker pool (background client loop, per-message print tasks)
// and the GLib main loop on the main thread (everything the page runs).

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/thread_pool.hpp>

// GLib's own name, declared here so that this header needs no glib.h.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
typedef struct _GMainContext GMainContext;

namespace tavlo {

namespace asio = boost::asio;

// The worker runtime: a thread pool. Its destructor stops the pool and joins the threads; the
// program itself ends with _exit() instead, so running tasks are never joined there.
class WorkerRuntime {
  public:
    // `threads` 0: the hardware's thread count (at least one).
    explicit WorkerRuntime(std::size_t threads = 0);
    WorkerRuntime(const WorkerRuntime&) = delete;
    WorkerRuntime& operator=(const WorkerRuntime&) = delete;

    asio::any_io_executor executor();
    // Asks the threads to finish as soon as possible; queued work is abandoned.
    void stop();
    // Waits until the threads have finished (all work done, or stop()).
    void join();

  private:
    asio::thread_pool pool_;
};

namespace detail {
// One piece of work queued on a GLib main context.
struct UiWork {
    virtual ~UiWork() = default;
    virtual void run() = 0;
    // Released by the posting thread, acquired by the running one. GLib's own locking already
    // orders them; this makes the hand-over visible to thread sanitizers, which cannot see it.
    std::atomic<bool> posted{false};
};

template <class F>
struct UiWorkOf final : UiWork {
    explicit UiWorkOf(F f) : function(std::move(f)) {}
    void run() override { function(); }
    F function;
};
}  // namespace detail

// The execution context of one GLib main context. Holds a reference on the GMainContext. It must
// outlive every piece of work queued through it; the one of the default main context
// (ui_executor()) lives until the process ends.
class UiContext : public asio::execution_context {
  public:
    explicit UiContext(GMainContext* context);
    ~UiContext();
    UiContext(const UiContext&) = delete;
    UiContext& operator=(const UiContext&) = delete;

    // Attaches `work` to the main context as a one-shot idle source; takes ownership. Any
    // thread. The work runs on whichever thread runs the main context, never inside this call.
    void post(detail::UiWork* work) const;

    // True on the thread that currently runs (owns) the main context.
    bool running_in_this_thread() const noexcept;

  private:
    GMainContext* context_;
};

// Executor over a GLib main context, in Asio's executor form: asio::co_spawn(ui_executor(), task,
// handler) runs a coroutine on the main thread, and the timers, channels and HTTP requests it
// awaits (living on the worker pool) resume it there. Every piece of work is deferred, also
// when submitted from the main thread itself; work submitted from one thread runs in order. An
// exception escaping a piece of work is logged and dropped, since it must not unwind through GLib.
class UiExecutor {
  public:
    explicit UiExecutor(UiContext& context) noexcept : context_(&context) {}

    UiContext& query(asio::execution::context_t) const noexcept { return *context_; }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
        return asio::execution::blocking.never;
    }
    static constexpr asio::execution::relationship_t query(
        asio::execution::relationship_t) noexcept {
        return asio::execution::relationship.fork;
    }
    static constexpr asio::execution::outstanding_work_t query(
        asio::execution::outstanding_work_t) noexcept {
        return asio::execution::outstanding_work.untracked;
    }
    UiExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

    template <class F>
    void execute(F&& f) const {
        context_->post(new detail::UiWorkOf<std::decay_t<F>>(std::forward<F>(f)));
    }

    bool running_in_this_thread() const noexcept { return context_->running_in_this_thread(); }

    friend bool operator==(const UiExecutor&, const UiExecutor&) noexcept = default;

  private:
    UiContext* context_;
};

// The executor of the default main context (the one GTK runs on the main thread).
UiExecutor ui_executor();

// What an exception says: its what(), or "unknown exception" for one of no std::exception type.
std::string exception_text(const std::exception_ptr& error);

namespace detail {
// Completion of a detached task: logs an escaping exception, then calls `on_exception`.
struct DetachedCompletion {
    std::string name;
    std::function<void()> on_exception;
    void operator()(const std::exception_ptr& error);
};
}  // namespace detail

// co_spawn without a result. An exception escaping `task` is logged at error level (the shared
// target, with `name`) instead of being swallowed, then `on_exception` runs on the task's executor
// (e.g. to retry the message the task was working on).
template <class Ex>
void spawn_detached(Ex ex, asio::awaitable<void> task, std::string name,
                    std::function<void()> on_exception = {}) {
    asio::co_spawn(std::move(ex), std::move(task),
                   detail::DetachedCompletion{std::move(name), std::move(on_exception)});
}

}  // namespace tavlo
