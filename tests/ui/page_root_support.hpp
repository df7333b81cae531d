#pragma once

// What the page tests share: the page's signals with their initial values, and a fixture that
// mounts a root on the test's thread over an AppState with a real HTTP client on a small pool, and
// reads its tree.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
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
#include "http/http_client.hpp"
#include "support/tree_query.hpp"
#include "ui/page_state.hpp"
#include "view/ui_root.hpp"

namespace tavlo::ui::page_test {

namespace asio = boost::asio;
using view::Element;

// The page's signals with their initial values; the properties dialog's fields start as `edit`.
inline PageState make_page_state(const view::Scope& cx, Tab tab,
                                 const PrinterProperties& edit = {}) {
    return PageState{
        .is_running = cx.create_signal(false),
        .active_tab = cx.create_signal(tab),
        .job_list = cx.create_signal(std::vector<JobRecord>{}),
        .printer_list = cx.create_signal(std::vector<PrinterInfo>{}),
        .completed_orders = cx.create_signal(std::vector<ApiOrder>{}),
        .order_search = cx.create_signal(std::string()),
        .stats_period = cx.create_signal(std::string("current")),
        .stats_document = cx.create_signal(StatsDocument{}),
        .stats_shown_period = cx.create_signal(std::string("current")),
        .now_seconds = cx.create_signal(std::uint64_t{0}),
        .requeue_choices = cx.create_signal(std::map<std::string, std::string>{}),
        .requeue_errors = cx.create_signal(std::map<std::string, std::string>{}),
        .show_add_printer = cx.create_signal(false),
        .new_printer_name = cx.create_signal(std::string()),
        .new_printer_host = cx.create_signal(std::string()),
        .new_printer_port = cx.create_signal(std::string("9100")),
        .new_printer_color = cx.create_signal(ColorMode::Color),
        .add_printer_error = cx.create_signal(std::string()),
        .editing_printer = cx.create_signal(std::optional<PrinterInfo>{}),
        .edit_media = cx.create_signal(edit.media),
        .edit_media_source = cx.create_signal(edit.media_source),
        .edit_orientation = cx.create_signal(edit.orientation),
        .edit_print_quality = cx.create_signal(edit.print_quality),
        .edit_sides = cx.create_signal(edit.sides),
        .edit_color_mode = cx.create_signal(ColorMode::Color),
        .job_window = cx.create_signal(view::ListWindow{}),
    };
}

class PageRootTest : public ::testing::Test {
  protected:
    using Render = std::function<view::Nodes(view::Scope&)>;

    ~PageRootTest() override { tear_down_root(); }

    // Lets the page's tasks end and takes the root down. A fixture whose members the render or
    // the tasks use calls it from its own destructor, before those members go.
    void tear_down_root() {
        if (torn_down_) {
            return;
        }
        torn_down_ = true;
        if (root_) {
            drain();
        }
        root_.reset();
        app_.reset();
        client_.reset();
        pool_.join();
    }

    // Mounts `render` as the whole tree over a new AppState with `config` and `origins`.
    void mount_root(Config config, Origins origins, Render render) {
        app_ = make_app_state(std::make_shared<const Config>(std::move(config)), std::move(origins),
                              client_, pool_.get_executor());
        root_ = view::UiRoot::create(std::move(render), {}, io_.get_executor());
        root_->mount();
    }

    const PageState& s() const { return *state_; }

    // Runs what is ready (render passes) without waiting for anything.
    void settle() {
        io_.restart();
        io_.poll();
    }
    // Runs until every task the page started has ended: an HTTP request in flight holds work on
    // this context, so run() returns only when none is left.
    void drain() {
        io_.restart();
        io_.run();
    }

    const view::Nodes& tree() {
        settle();
        return root_->tree();
    }
    const Element* find_text(std::string_view tag, std::string_view text) {
        return view::find_by_text(tree(), tag, text);
    }
    const Element* find_class(std::string_view cls) {
        return view::find_first_by_class(tree(), cls);
    }
    std::vector<const Element*> all_class(std::string_view cls) {
        return view::find_by_class(tree(), cls);
    }

    asio::thread_pool pool_{2};
    std::shared_ptr<HttpClient> client_ = HttpClient::create(pool_.get_executor()).value();
    std::shared_ptr<AppState> app_;
    asio::io_context io_;
    std::shared_ptr<view::UiRoot> root_;
    PageState* state_ = nullptr;

  private:
    bool torn_down_ = false;
};

}  // namespace tavlo::ui::page_test
