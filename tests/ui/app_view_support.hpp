#pragma once

// The root component mounted on the test's thread as the window would run it, with fake peers:
// a fake CUPS (counting its requests per operation), a fake order service, a virtual clock for
// the job refresher and a window handle that counts the moves it was asked for. HTTP requests go
// through a real client on a small pool and resume on the test's thread.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/logging.hpp"
#include "core/app_state.hpp"
#include "core/config.hpp"
#include "core/job_store.hpp"
#include "desktop/window_handle.hpp"
#include "fakes/fake_ipp_server.hpp"
#include "fakes/fake_order_service.hpp"
#include "http/http_client.hpp"
#include "support/settable_clock.hpp"
#include "support/tree_query.hpp"
#include "ui/app_view.hpp"
#include "ui/page_services.hpp"
#include "view/ui_root.hpp"

namespace tavlo::ui::testing {

namespace asio = boost::asio;
using view::Element;
using view::EventType;
using Duration = std::chrono::steady_clock::duration;

// The page's clock: a settable wall clock, and waits that end only when the test ticks. Runs on
// the test's thread only.
class VirtualClock {
  public:
    test::SettableClock wall{Clock::time_point(std::chrono::seconds(1'700'000'000))};

    PageServices services() {
        PageServices s;
        s.clock = wall.clock();
        s.sleep = [this](Duration d) { return sleep(this, d); };
        return s;
    }

    // Moves the wall clock on and ends every wait now pending.
    void advance(std::uint64_t seconds) {
        wall.advance(std::chrono::seconds(seconds));
        for (auto& weak : waiting_) {
            if (auto timer = weak.lock()) {
                timer->cancel();
            }
        }
        waiting_.clear();
    }

    std::size_t pending() const { return waiting_.size(); }
    const std::vector<Duration>& asked() const { return asked_; }

  private:
    static asio::awaitable<void> sleep(VirtualClock* clock, Duration d) {
        auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                          asio::steady_timer::time_point::max());
        clock->asked_.push_back(d);
        clock->waiting_.push_back(timer);
        co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    }

    std::vector<std::weak_ptr<asio::steady_timer>> waiting_;
    std::vector<Duration> asked_;
};

class CountingWindow : public desktop::WindowHandle {
  public:
    void start_move() override { ++moves; }
    int moves = 0;
};

// CUPS-Get-Printers lists `printers`; Get-Printer-Attributes answers with the defaults of one
// colour printer; anything else is refused.
class FakeCups {
  public:
    struct Listed {
        std::string name;
        std::string uri;
    };

    FakeCups() : server_([this](const tavlo::testing::FakeIppRequest& r) { return answer(r); }) {}

    std::string origin() const { return server_.url(); }
    void set_printers(std::vector<Listed> printers) {
        std::lock_guard lock(mutex_);
        printers_ = std::move(printers);
    }
    std::size_t count(ipp::Operation operation) const {
        std::size_t n = 0;
        for (const auto& request : server_.requests()) {
            n += request.ipp && request.ipp->operation == operation ? 1 : 0;
        }
        return n;
    }
    std::size_t listings() const { return count(ipp::Operation::CupsGetPrinters); }
    std::size_t total() const { return server_.request_count(); }

  private:
    tavlo::testing::FakeIppReply answer(const tavlo::testing::FakeIppRequest& request) {
        using tavlo::testing::FakeIppReply;
        if (!request.ipp) {
            return FakeIppReply::http_error(400);
        }
        if (request.ipp->operation == ipp::Operation::CupsGetPrinters) {
            std::lock_guard lock(mutex_);
            std::vector<std::vector<ipp::Attribute>> groups;
            for (const Listed& p : printers_) {
                groups.push_back({{"printer-uri-supported", {ipp::Value::uri(p.uri)}},
                                  {"printer-name", {ipp::Value::name(p.name)}}});
            }
            return FakeIppReply::ipp(tavlo::testing::printers_response(std::move(groups)));
        }
        if (request.ipp->operation == ipp::Operation::GetPrinterAttributes) {
            return FakeIppReply::ipp(tavlo::testing::successful_response());
        }
        return FakeIppReply::http_error(400);
    }

    mutable std::mutex mutex_;
    std::vector<Listed> printers_;
    tavlo::testing::FakeIppServer server_;
};

inline JobRecord job(std::string file_id, std::string status, std::string updated_at,
                     std::optional<std::string> order_id = std::nullopt) {
    JobRecord r;
    r.file_id = file_id;
    r.attributes.file_id = std::move(file_id);
    r.attributes.color = ColorMode::Monochrome;
    r.status = std::move(status);
    r.updated_at = std::move(updated_at);
    r.order_id = std::move(order_id);
    return r;
}

// Members are destroyed in reverse: the root, then the peers, then the UI context (which drops
// the suspended page tasks), then the pool.
class AppViewFixture : public ::testing::Test {
  protected:
    AppViewFixture() { http_ = HttpClient::create(pool_.get_executor()).value(); }
    ~AppViewFixture() override {
        root_.reset();
        page_.reset();
        // A request still in flight (the printer load of mount) holds the app state and so the
        // client: closing it hands its completion to the UI context, which drops it.
        http_->close();
        app_.reset();
    }

    // The peers of this fixture; no queue (no test here gives the client queue settings).
    Origins origins() const {
        return Origins{
            .cups = cups_.origin(), .queue_api = "", .order_service = orders_.base_url()};
    }

    // Mounts app_view with the peers of this fixture and `config`.
    void mount(Config config = {}) {
        app_ = make_app_state(std::make_shared<const Config>(std::move(config)), origins(), http_,
                              pool_.get_executor());
        view::RootContext context;
        context.provide<AppState>([app = app_] { return app; });
        context.provide_value<desktop::WindowHandle>(window_);
        PageServices services = clock_.services();
        context.provide_value(std::make_shared<PageServices>(std::move(services)));
        root_ = view::UiRoot::create(app_view, std::move(context), io_.get_executor());
        root_->mount();
    }

    // Mounts a root that draws only `draw` over page state of its own (the initial values of
    // app_view), so a test can write the signals through page().
    void mount_page(std::function<view::Nodes(const PageContext&)> draw, Config config = {}) {
        app_ = make_app_state(std::make_shared<const Config>(std::move(config)), origins(), http_,
                              pool_.get_executor());
        root_ = view::UiRoot::create(
            [this, draw = std::move(draw)](view::Scope& cx) {
                PageContext page{
                    .state = use_page_state(
                        cx, [] { return false; }, clock_.wall.clock()),
                    .app = app_,
                    .tasks = cx.tasks(),
                    .window = window_,
                };
                if (!page_) {
                    page_ = std::make_unique<PageContext>(page);
                }
                return draw(page);
            },
            {}, io_.get_executor());
        root_->mount();
    }
    const PageState& page() const { return page_->state; }

    // Runs what is ready on the UI context now (render passes, resumed tasks).
    void settle() {
        for (int i = 0; i < 5; ++i) {
            io_.restart();
            io_.poll();
        }
    }
    // Runs the UI context until `done` holds; false when `limit` ran out (a guard, not a check
    // of speed).
    bool pump_until(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            settle();
            if (done()) {
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            io_.restart();
            io_.run_for(std::chrono::milliseconds(5));
        }
    }
    // One refresher cycle: a second passes and the page redraws.
    void tick(std::uint64_t seconds = 1) {
        ASSERT_GT(clock_.pending(), 0u) << "the refresher is not waiting";
        clock_.advance(seconds);
        settle();
    }

    const view::Nodes& tree() const { return root_->tree(); }
    const Element* first(std::string_view cls) const {
        return view::find_first_by_class(tree(), cls);
    }
    std::string text_of(std::string_view cls) const {
        const Element* e = first(cls);
        return e ? view::text_content(*e) : std::string("<no ." + std::string(cls) + ">");
    }
    const Element* button(std::string_view text) const {
        return view::find_by_text(tree(), "button", text);
    }
    // Fires like the page would (up the tree), then lets the page redraw.
    void fire(const Element* target, EventType type = EventType::Click, std::string value = {}) {
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(view::fire(tree(), *target, type, std::move(value)));
        settle();
    }
    void click(std::string_view button_text) { fire(button(button_text)); }

    void store(std::vector<JobRecord> records) {
        asio::co_spawn(
            io_,
            [](SharedJobStore store, std::vector<JobRecord> records) -> asio::awaitable<void> {
                auto guard = co_await store.records->lock();
                for (auto& r : records) {
                    (*guard)[r.file_id] = std::move(r);
                }
            }(app_->job_store, std::move(records)),
            asio::detached);
        settle();
    }
    std::size_t store_size() {
        std::size_t n = 0;
        asio::co_spawn(
            io_,
            [](SharedJobStore store, std::size_t* n) -> asio::awaitable<void> {
                *n = (co_await store.records->lock())->size();
            }(app_->job_store, &n),
            asio::detached);
        settle();
        return n;
    }

    asio::thread_pool pool_{2};
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    std::shared_ptr<HttpClient> http_;
    VirtualClock clock_;
    std::shared_ptr<CountingWindow> window_ = std::make_shared<CountingWindow>();
    FakeCups cups_;
    tavlo::testing::FakeOrderService orders_;
    std::shared_ptr<AppState> app_;
    std::shared_ptr<view::UiRoot> root_;
    std::unique_ptr<PageContext> page_;
};

}  // namespace tavlo::ui::testing
