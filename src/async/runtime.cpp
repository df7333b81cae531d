#include "async/runtime.hpp"

#include <algorithm>
#include <thread>

#include <glib.h>

#include "base/logging.hpp"

namespace tavlo {

std::string exception_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

namespace {

std::size_t pool_size(std::size_t threads) {
    if (threads != 0) {
        return threads;
    }
    return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

gboolean run_work(gpointer data) {
    // Nothing may unwind through GLib's dispatch.
    auto* work = static_cast<detail::UiWork*>(data);
    (void)work->posted.load(std::memory_order_acquire);
    try {
        work->run();
    } catch (...) {
        log::error(log::shared_target(), "A task on the main thread failed: {}",
                   exception_text(std::current_exception()));
    }
    return G_SOURCE_REMOVE;
}

void drop_work(gpointer data) {
    delete static_cast<detail::UiWork*>(data);
}

}  // namespace

WorkerRuntime::WorkerRuntime(std::size_t threads) : pool_(pool_size(threads)) {}

asio::any_io_executor WorkerRuntime::executor() {
    return pool_.get_executor();
}

void WorkerRuntime::stop() {
    pool_.stop();
}

void WorkerRuntime::join() {
    pool_.join();
}

UiContext::UiContext(GMainContext* context) : context_(g_main_context_ref(context)) {}

UiContext::~UiContext() {
    // Services first: they may still hold work that refers to this context.
    shutdown();
    destroy();
    g_main_context_unref(context_);
}

void UiContext::post(detail::UiWork* work) const {
    // An idle source rather than g_main_context_invoke(): invoke runs the function at once when
    // called on the owning thread, and Asio relies on execute() never running work inline.
    // g_source_attach() wakes the context when another thread is polling it.
    work->posted.store(true, std::memory_order_release);
    GSource* source = g_idle_source_new();
    g_source_set_static_name(source, "tavlo task");
    g_source_set_callback(source, &run_work, work, &drop_work);
    g_source_attach(source, context_);
    g_source_unref(source);
}

bool UiContext::running_in_this_thread() const noexcept {
    return g_main_context_is_owner(context_) != FALSE;
}

UiExecutor ui_executor() {
    // Never destroyed: work may still be queued on the default context when the process ends.
    static UiContext* const context = new UiContext(g_main_context_default());
    return UiExecutor(*context);
}

namespace detail {

void DetachedCompletion::operator()(const std::exception_ptr& error) {
    if (!error) {
        return;
    }
    log::error(log::shared_target(), "Task {} failed: {}", name, exception_text(error));
    if (!on_exception) {
        return;
    }
    try {
        on_exception();
    } catch (...) {
        log::error(log::shared_target(), "Recovery of task {} failed: {}", name,
                   exception_text(std::current_exception()));
    }
}

}  // namespace detail

}  // namespace tavlo
