#pragma once

// What the client start/stop and client loop tests share: a worker pool with the shared HTTP
// client and an AppState, the fake queue service, a CUPS stand-in whose listing can be held, a
// virtual clock for the loop's waits, a recording message dispatcher and captured log lines.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "async/runtime.hpp"
#include "async/stop_channel.hpp"
#include "base/logging.hpp"
#include "core/app_state.hpp"
#include "core/log_targets.hpp"
#include "fakes/fake_ipp_server.hpp"
#include "fakes/fake_queue_service.hpp"
#include "http/http_client.hpp"
#include "queue/client_loop.hpp"
#include "queue/client_toggle.hpp"
#include "support/wait_until.hpp"

namespace tavlo::client_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Duration = std::chrono::steady_clock::duration;

// Guards against hangs only; never a timing check.
inline constexpr auto kLimit = std::chrono::seconds(20);

using test::wait_until;

// Waits until cancelled (a day at most, so a lost cancellation shows as a hang, not a leak).
inline asio::awaitable<void> hold_until_cancelled() {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(24));
    co_await timer.async_wait(asio::use_awaitable);
}

inline asio::awaitable<void> no_wait() {
    co_return;
}

inline Sleeper holding_sleeper() {
    return [](Duration) { return hold_until_cancelled(); };
}

inline Sleeper immediate_sleeper() {
    return [](Duration) { return no_wait(); };
}

// A real pause, but never longer than `most`: the loop's 2 s waits become a few milliseconds.
inline Sleeper short_sleeper(Duration most = 5ms) {
    return [most](Duration d) { return sleep_for(std::min(d, most)); };
}

// The loop's clock: records every wait asked for; the first `free_waits` end at once, later ones
// last until the stop cancels them.
class VirtualClock {
  public:
    explicit VirtualClock(std::size_t free_waits = std::numeric_limits<std::size_t>::max())
        : state_(std::make_shared<State>()) {
        state_->free_waits = free_waits;
    }

    Sleeper sleeper() const {
        return [state = state_](Duration d) { return sleep(state, d); };
    }

    std::vector<std::chrono::seconds> waits() const {
        std::lock_guard lock(state_->mutex);
        std::vector<std::chrono::seconds> out;
        for (Duration d : state_->waits) {
            out.push_back(std::chrono::duration_cast<std::chrono::seconds>(d));
        }
        return out;
    }

    // True once a wait is being held (the loop sits in a wait now).
    bool wait_for_held(std::chrono::milliseconds limit = kLimit) const {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, limit, [&] { return state_->held > 0; });
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Duration> waits;
        std::size_t free_waits = 0;
        std::size_t held = 0;
    };

    static asio::awaitable<void> sleep(std::shared_ptr<State> state, Duration d) {
        bool hold = false;
        {
            std::lock_guard lock(state->mutex);
            state->waits.push_back(d);
            hold = state->waits.size() > state->free_waits;
            if (hold) {
                ++state->held;
            }
        }
        state->changed.notify_all();
        if (hold) {
            co_await hold_until_cancelled();
        }
    }

    std::shared_ptr<State> state_;
};

// A CUPS stand-in: answers CUPS-Get-Printers with the printers listed when the request came,
// once it is open (and, for a request held by hold_next(), once released).
class FakeCups {
  public:
    FakeCups() {
        server_.set_handler([this](const testing::FakeIppRequest&) { return answer(); });
    }
    ~FakeCups() {
        open();
        release_held();
        server_.stop();
    }

    std::string origin() const { return server_.url(); }
    std::size_t requests() const { return server_.request_count(); }

    void list(std::vector<std::vector<ipp::Attribute>> printers) {
        std::lock_guard lock(mutex_);
        listing_ = std::move(printers);
    }
    // Listings wait until open().
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            closed_ = false;
        }
        changed_.notify_all();
    }
    bool wait_for_requests(std::size_t count) const {
        return wait_until([&] { return server_.request_count() >= count; });
    }
    // The next listing alone waits until release_held(); later ones are not held by it.
    void hold_next() {
        std::lock_guard lock(mutex_);
        hold_next_ = true;
        released_ = false;
    }
    void release_held() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

    static std::vector<ipp::Attribute> printer(const std::string& name, const std::string& uri,
                                               bool color = true) {
        return {{"printer-uri-supported", {ipp::Value::uri(uri)}},
                {"printer-name", {ipp::Value::name(name)}},
                {"color-supported", {ipp::Value::boolean(color)}}};
    }

  private:
    testing::FakeIppReply answer() {
        std::unique_lock lock(mutex_);
        auto listing = listing_;
        if (hold_next_) {
            hold_next_ = false;
            changed_.wait_for(lock, kLimit, [&] { return released_; });
        }
        changed_.wait_for(lock, kLimit, [&] { return !closed_; });
        return testing::FakeIppReply::ipp(testing::printers_response(std::move(listing)));
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::vector<ipp::Attribute>> listing_;
    bool closed_ = false;
    bool hold_next_ = false;
    bool released_ = true;
    testing::FakeIppServer server_;
};

// Collects what the loop hands out, in order.
class RecordingDispatcher {
  public:
    MessageDispatcher dispatcher() {
        return [this](CfQueueMessage message, const QueueSettings& settings) {
            std::lock_guard lock(mutex_);
            messages_.push_back(std::move(message));
            settings_.push_back(settings);
        };
    }
    std::vector<std::string> ids() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& m : messages_) {
            out.push_back(m.id);
        }
        return out;
    }
    std::vector<QueueSettings> settings() const {
        std::lock_guard lock(mutex_);
        return settings_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<CfQueueMessage> messages_;
    std::vector<QueueSettings> settings_;
};

inline const char* kLoopStopped = "tavlo background client loop stopped";

// The product's dispatcher over the handles `state` holds now, as the client loop makes it.
inline MessageDispatcher state_dispatcher(const AppState& state, QueueMessageOptions options = {}) {
    return print_dispatcher(print_services(state),
                            QueueApi{.http = state.http_client, .origin = state.origins.queue_api},
                            state.worker, std::move(options));
}

class ClientFixture : public ::testing::Test {
  protected:
    // `queue_total`: the limit of each queue request of the loops the fixture starts.
    explicit ClientFixture(std::chrono::milliseconds queue_total = kQueueRequestLimit)
        : queue_total_(queue_total) {
        auto client = HttpClient::create(pool.executor());
        if (!client) {
            ADD_FAILURE() << client.error();
            std::abort();
        }
        http = std::move(*client);
    }

    ~ClientFixture() override {
        // Nothing may be left running against the fakes when they go away; a test that ended
        // early may have left a listing or a pull held.
        cups.open();
        cups.release_held();
        queue.release_held();
        if (state && state->client_running->load()) {
            run(stop_client(state));
        }
        if (loops_started() > 0) {
            EXPECT_TRUE(wait_for_log_count(kLoopStopped, loops_started()));
        }
        state.reset();
        http.reset();
        pool.join();
    }

    // The configuration with the fake queue's settings; `edit` changes it before use.
    void make_state(std::function<void(Config&)> edit = {}) {
        Config config;
        config.s3_base_url = "http://127.0.0.1:9/files/";
        config.base_url = "https://orders.invalid";
        config.cf_account_id = queue.options().account_id;
        config.cf_queue_id = queue.options().queue_id;
        config.cf_api_token = queue.options().api_token;
        if (edit) {
            edit(config);
        }
        const Origins origins{
            .cups = cups.origin(), .queue_api = queue.origin(), .order_service = config.base_url};
        state = make_app_state(std::make_shared<const Config>(std::move(config)), origins, http,
                               pool.executor());
    }

    ClientLoopOptions options() {
        ClientLoopOptions options;
        options.sleeper = clock.sleeper();
        options.listing_timer = holding_sleeper();
        options.dispatch = dispatched.dispatcher();
        options.queue_total = queue_total_;
        return options;
    }

    // Runs `task` on a strand of the pool and waits for its result.
    template <class T>
    T run(asio::awaitable<T> task) {
        return asio::co_spawn(asio::make_strand(pool.executor()), std::move(task), asio::use_future)
            .get();
    }

    std::string start() { return run(start_client(state, options())); }
    std::string stop() { return run(stop_client(state)); }

    std::size_t loops_started() const {
        return logs.count("starting tavlo background client loop");
    }

    bool wait_for_log(std::string_view text) const {
        return wait_until([&] { return logs.count(text) > 0; });
    }
    bool wait_for_log_count(std::string_view text, std::size_t count) const {
        return wait_until([&] { return logs.count(text) >= count; });
    }
    bool has_log(log::Level level, std::string_view text) const {
        return logs.contains(level, log::app, text);
    }
    // The messages of target "kelvaro", in order.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& r : logs.records()) {
            if (r.target == log::app) {
                out.push_back(r.message);
            }
        }
        return out;
    }
    std::size_t pulls() const { return queue.requests_to(Endpoint::Pull).size(); }

    // Waits for the lock: the loop logs "printer manager initialized in background task" while
    // it still holds it.
    std::optional<PrinterManager> registry() {
        return run(
            [](SharedPrinterManager manager) -> asio::awaitable<std::optional<PrinterManager>> {
                auto guard = co_await manager->lock();
                co_return *guard;
            }(state->printer_manager));
    }
    void install_registry(PrinterManager manager) {
        auto guard = state->printer_manager->try_lock();
        ASSERT_TRUE(guard.has_value());
        **guard = std::move(manager);
    }
    // Waits for the lock: a loop that just ended, or a stop just sent, may hold it a moment
    // longer.
    bool sender_stored() {
        return run([](std::shared_ptr<AppState> s) -> asio::awaitable<bool> {
            auto guard = co_await s->stop_sender.lock();
            co_return guard->has_value();
        }(state));
    }

    using Endpoint = testing::FakeQueueService::Endpoint;

    WorkerRuntime pool{4};
    log::LogCapture logs{log::Level::Debug};
    testing::FakeQueueService queue;
    FakeCups cups;
    VirtualClock clock;
    RecordingDispatcher dispatched;
    std::shared_ptr<HttpClient> http;
    std::shared_ptr<AppState> state;

  private:
    std::chrono::milliseconds queue_total_;
};

}  // namespace tavlo::client_test
