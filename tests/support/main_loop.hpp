#pragma once

// Runs the default GLib main context on the test's thread, the way the window's loop does.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <glib.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

namespace tavlo::test {

class MainLoop {
  public:
    MainLoop() = default;
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    // Iterates the default main context on this thread until quit(). `limit` only keeps a broken
    // test from hanging: false when it, not quit(), ended the run.
    bool run(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        GMainContext* context = g_main_context_default();
        struct Limit {
            std::atomic<bool> reached{false};
            static gboolean fire(gpointer data) {
                static_cast<Limit*>(data)->reached = true;
                return G_SOURCE_REMOVE;
            }
        } guard;
        GSource* timeout = g_timeout_source_new(static_cast<guint>(limit.count()));
        g_source_set_callback(timeout, &Limit::fire, &guard, nullptr);
        g_source_attach(timeout, context);
        g_main_context_acquire(context);
        while (!quit_.exchange(false) && !guard.reached) {
            g_main_context_iteration(context, TRUE);
        }
        g_main_context_release(context);
        g_source_destroy(timeout);
        g_source_unref(timeout);
        return !guard.reached;
    }

    // Runs `task` on `ex` (the main-thread executor or another) while this loop runs, until the
    // task ends; what it threw, if anything. A task still running at `limit` counts as a failure.
    template <class Ex>
    std::exception_ptr run_task(Ex ex, boost::asio::awaitable<void> task,
                                std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::exception_ptr failure;
        boost::asio::co_spawn(ex, std::move(task), [this, &failure](std::exception_ptr e) {
            failure = e;
            quit();
        });
        if (!run(limit)) {
            // The task still refers to this frame: stop here rather than let it run on.
            std::fputs("task did not end within the limit\n", stderr);
            std::abort();
        }
        return failure;
    }

    // Any thread; a quit() before run() ends the next run at once.
    void quit() {
        quit_ = true;
        g_main_context_wakeup(g_main_context_default());
    }

  private:
    std::atomic<bool> quit_{false};
};

}  // namespace tavlo::test
