#pragma once

// Shared pieces of the statistics and completed orders page tests: a mounted root that draws one
// page from real page signals, talking to the fake order service, and a log capture.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/logging.hpp"
#include "core/app_state.hpp"
#include "core/config.hpp"
#include "fakes/fake_order_service.hpp"
#include "http/http_client.hpp"
#include "page_root_support.hpp"
#include "support/tree_query.hpp"
#include "ui/page_state.hpp"
#include "view/ui_root.hpp"

namespace tavlo::ui::order_test {

namespace asio = boost::asio;
using view::Element;
using view::EventType;

inline ApiOrder order(std::string id, std::optional<std::int32_t> status = 1) {
    ApiOrder o;
    o.id = std::move(id);
    o.status = status;
    return o;
}

// Draws `draw(page)` as the whole tree, the page's order service being the fake.
class OrderPageTest : public page_test::PageRootTest {
  protected:
    using Draw = std::function<Element(view::Scope&, const PageContext&)>;

    // The page's requests go to service_ and log into logs_: both must outlive them.
    ~OrderPageTest() override { tear_down_root(); }

    void mount(Tab tab, Draw draw, Config config = {}) {
        const Origins origins{.cups = "", .queue_api = "", .order_service = service_.base_url()};
        mount_root(
            std::move(config), origins, [this, tab, draw = std::move(draw)](view::Scope& cx) {
                PageState& state = cx.use_once([&] {
                    return page_test::make_page_state(
                        cx, tab, {"iso_a4_210x297mm", "auto", "portrait", "normal", "one-sided"});
                });
                state_ = &state;
                PageContext page{state, app_, cx.tasks(), nullptr};
                view::Nodes nodes;
                nodes.emplace_back(draw(cx, page));
                return nodes;
            });
    }

    std::vector<std::string> texts_of_class(std::string_view cls) {
        std::vector<std::string> out;
        for (const Element* e : all_class(cls)) {
            out.push_back(view::text_content(*e));
        }
        return out;
    }

    // Fires `type` on `target` of the current tree as the page would, then lets the render run.
    void fire(const Element* target, EventType type = EventType::Click, std::string value = {}) {
        dispatch(target, type, std::move(value));
        settle();
    }
    // Only runs the handler: the tasks it starts wait for the next settle() or drain(), so a test
    // can change state before any answer can be taken in.
    void dispatch(const Element* target, EventType type = EventType::Click,
                  std::string value = {}) {
        ASSERT_NE(target, nullptr);
        EXPECT_TRUE(view::fire(root_->tree(), *target, type, std::move(value)));
    }

    testing::FakeOrderService service_;
    log::LogCapture logs_;
};

}  // namespace tavlo::ui::order_test
