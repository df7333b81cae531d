#pragma once

// Shared pieces of the statistics and completed orders page tests: a mounted root that draws one
// page from real page signals on the test's thread, with a real HTTP client on a small pool
// talking to the fake order service, and a log capture.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/app_state.hpp"
#include "core/config.hpp"
#include "fakes/fake_order_service.hpp"
#include "platform/desktop/tree_query.hpp"
#include "platform/desktop/ui_root.hpp"
#include "platform/http_client.hpp"
#include "platform/logging.hpp"
#include "ui/page_state.hpp"

namespace tavlo::ui::order_test {

namespace asio = boost::asio;
using desktop::Element;
using desktop::EventType;

// The 23 signals with the page's initial values.
inline PageState make_page_state(const desktop::Scope& cx, Tab tab) {
    return PageState{
        .is_running = cx.create_signal(false),
        .active_tab = cx.create_signal(tab),
        .job_list = cx.create_signal(std::vector<JobRecord>{}),
        .printer_list = cx.create_signal(std::vector<PrinterInfo>{}),
        .completed_orders = cx.create_signal(std::vector<ApiOrder>{}),
        .order_search = cx.create_signal(std::string()),
        .stats_period = cx.create_signal(std::string("current")),
        .stats_document = cx.create_signal(StatsDocument{}),
        .now_seconds = cx.create_signal(std::uint64_t{0}),
        .requeue_choices = cx.create_signal(std::map<std::string, std::string>{}),
        .show_add_printer = cx.create_signal(false),
        .new_printer_name = cx.create_signal(std::string()),
        .new_printer_host = cx.create_signal(std::string()),
        .new_printer_port = cx.create_signal(std::string("9100")),
        .new_printer_color = cx.create_signal(ColorMode::Color),
        .add_printer_error = cx.create_signal(std::string()),
        .editing_printer = cx.create_signal(std::optional<PrinterInfo>{}),
        .edit_media = cx.create_signal(std::string("iso_a4_210x297mm")),
        .edit_media_source = cx.create_signal(std::string("auto")),
        .edit_orientation = cx.create_signal(std::string("portrait")),
        .edit_print_quality = cx.create_signal(std::string("normal")),
        .edit_sides = cx.create_signal(std::string("one-sided")),
        .edit_color_mode = cx.create_signal(ColorMode::Color),
    };
}

inline ApiOrder order(std::string id, std::optional<std::int32_t> status = 1) {
    ApiOrder o;
    o.id = std::move(id);
    o.status = status;
    return o;
}

// Draws `draw(page)` as the whole tree, the page's order service being the fake.
class OrderPageTest : public ::testing::Test {
  protected:
    using Draw = std::function<Element(desktop::Scope&, const PageContext&)>;

    ~OrderPageTest() override {
        if (root_) {
            drain();
        }
        root_.reset();
        app_.reset();
        client_.reset();
        pool_.join();
    }

    void mount(Tab tab, Draw draw, Config config = {}) {
        app_ = make_app_state(std::make_shared<const Config>(std::move(config)), client_,
                              pool_.get_executor());
        root_ = desktop::UiRoot::create(
            [this, tab, draw = std::move(draw)](desktop::Scope& cx) {
                PageState& state = cx.use_once([&] { return make_page_state(cx, tab); });
                state_ = &state;
                PageContext page{state, app_, cx.tasks(), nullptr};
                page.order_base_url = service_.base_url();
                desktop::Nodes nodes;
                nodes.emplace_back(draw(cx, page));
                return nodes;
            },
            {}, io_.get_executor());
        root_->mount();
    }

    const PageState& s() const { return *state_; }

    // Runs what is ready (render passes) without waiting for anything.
    void settle() {
        io_.restart();
        io_.poll();
    }
    // Runs until every task the page started has ended (a request in flight keeps work on the
    // context, so run() returns only when none is left).
    void drain() {
        io_.restart();
        io_.run();
    }

    const desktop::Nodes& tree() {
        settle();
        return root_->tree();
    }
    const Element* find_text(std::string_view tag, std::string_view text) {
        return desktop::find_by_text(tree(), tag, text);
    }
    const Element* find_class(std::string_view cls) {
        return desktop::find_first_by_class(tree(), cls);
    }
    std::vector<const Element*> all_class(std::string_view cls) {
        return desktop::find_by_class(tree(), cls);
    }
    std::vector<std::string> texts_of_class(std::string_view cls) {
        std::vector<std::string> out;
        for (const Element* e : all_class(cls)) {
            out.push_back(desktop::text_content(*e));
        }
        return out;
    }

    // Fires `type` on `target` of the current tree as the page would, then lets the render run.
    void fire(const Element* target, EventType type = EventType::Click, std::string value = {}) {
        ASSERT_NE(target, nullptr);
        EXPECT_TRUE(desktop::fire(root_->tree(), *target, type, std::move(value)));
        settle();
    }

    testing::FakeOrderService service_;
    log::LogCapture logs_;
    asio::thread_pool pool_{2};
    std::shared_ptr<HttpClient> client_ = HttpClient::create(pool_.get_executor()).value();
    std::shared_ptr<AppState> app_;
    asio::io_context io_;
    std::shared_ptr<desktop::UiRoot> root_;
    PageState* state_ = nullptr;
};

}  // namespace tavlo::ui::order_test
