#pragma once

// Shared pieces of the printer page and dialog tests: a mounted root that draws the settings page
// and both dialogs from real page signals on the test's thread, with a real HTTP client on a small
// pool; a fake CUPS that answers the administration requests; and the bench's environment with
// private queues.

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/url/parse.hpp>

#include "core/app_state.hpp"
#include "core/config.hpp"
#include "fakes/fake_ipp_server.hpp"
#include "http/http_client.hpp"
#include "ipp/ipp_client.hpp"
#include "page_root_support.hpp"
#include "support/cups_bench.hpp"
#include "support/tree_query.hpp"
#include "ui/add_printer_dialog.hpp"
#include "ui/page_state.hpp"
#include "ui/properties_dialog.hpp"
#include "ui/settings_page.hpp"
#include "view/ui_root.hpp"

namespace tavlo::ui::printer_test {

namespace asio = boost::asio;
using view::Element;
using view::EventType;

// ---- the bench ----

using test::bench_origin;
using test::closed_origin;
using test::env;
using test::lpadmin;
using test::QueueGuard;

// The bench is up and lets us create queues (lpadmin through its local socket) and add them
// over IPP as its lpadmin user.
inline bool bench_admin_ready() {
    return !bench_origin().empty() && !env("CUPS_SERVER").empty() &&
           !env("TAVLO_BENCH_USER").empty() && !env("TAVLO_BENCH_PASSWORD").empty();
}

#define TAVLO_REQUIRE_ADMIN_BENCH()                                                       \
    do {                                                                                  \
        if (!::tavlo::ui::printer_test::bench_admin_ready()) {                            \
            GTEST_SKIP() << "the bench is not up, or exports no lpadmin user and socket"; \
        }                                                                                 \
    } while (false)

// A queue name no other test (of this or another process) uses.
inline std::string unique_queue(std::string_view stem) {
    return test::unique_queue_name("uiset", stem);
}

inline Config bench_user_config() {
    Config config;
    config.cups_username = env("TAVLO_BENCH_USER");
    config.cups_password = env("TAVLO_BENCH_PASSWORD");
    return config;
}

// ---- a fake CUPS ----

// Answers CUPS-Get-Printers with `printers`, Get-Printer-Attributes with `defaults` (for any
// printer; a listed printer adds its color-supported) and CUPS-Add-Modify-Printer with `modify`;
// `all` replaces every answer when set.
// Change the fields between requests only while no task is running.
class FakeCups {
  public:
    struct Listed {
        std::string name;
        std::string uri;
        bool color_supported = true;
    };

    FakeCups()
        : server_([this](const testing::FakeIppRequest& request) { return answer(request); }) {}

    std::string origin() const { return server_.url(); }
    testing::FakeIppServer& server() { return server_; }

    void set_printers(std::vector<Listed> printers) {
        std::lock_guard lock(mutex_);
        printers_ = std::move(printers);
    }
    void set_defaults(std::vector<ipp::Attribute> defaults) {
        std::lock_guard lock(mutex_);
        defaults_ = std::move(defaults);
    }
    void set_modify(testing::FakeIppReply reply) {
        std::lock_guard lock(mutex_);
        modify_ = std::move(reply);
    }
    void set_all(std::optional<testing::FakeIppReply> reply) {
        std::lock_guard lock(mutex_);
        all_ = std::move(reply);
    }

    // The decoded requests of one operation, in arrival order.
    std::vector<testing::FakeIppRequest> requests(ipp::Operation operation) const {
        std::vector<testing::FakeIppRequest> out;
        for (auto& request : server_.requests()) {
            if (request.ipp && request.ipp->operation == operation) {
                out.push_back(request);
            }
        }
        return out;
    }

  private:
    testing::FakeIppReply answer(const testing::FakeIppRequest& request) {
        std::lock_guard lock(mutex_);
        if (all_) {
            return *all_;
        }
        if (!request.ipp) {
            return testing::FakeIppReply::http_error(400);
        }
        switch (request.ipp->operation) {
            case ipp::Operation::CupsGetPrinters: {
                std::vector<std::vector<ipp::Attribute>> groups;
                for (const Listed& p : printers_) {
                    groups.push_back(
                        {{"printer-uri-supported", {ipp::Value::uri(p.uri)}},
                         {"printer-name", {ipp::Value::name(p.name)}},
                         {"color-supported", {ipp::Value::boolean(p.color_supported)}}});
                }
                return testing::FakeIppReply::ipp(testing::printers_response(std::move(groups)));
            }
            case ipp::Operation::GetPrinterAttributes: {
                ipp::Response response = testing::successful_response();
                std::vector<ipp::Attribute> attributes = defaults_;
                for (const Listed& p : printers_) {
                    if (request.path == "/printers/" + p.name) {
                        attributes.push_back(
                            {"color-supported", {ipp::Value::boolean(p.color_supported)}});
                    }
                }
                response.groups.push_back({ipp::GroupTag::Printer, std::move(attributes)});
                return testing::FakeIppReply::ipp(std::move(response));
            }
            case ipp::Operation::CupsAddModifyPrinter:
                return modify_;
            default:
                return testing::FakeIppReply::http_error(400);
        }
    }

    mutable std::mutex mutex_;
    std::vector<Listed> printers_;
    std::vector<ipp::Attribute> defaults_;
    testing::FakeIppReply modify_ = testing::FakeIppReply::ipp(testing::successful_response());
    std::optional<testing::FakeIppReply> all_;
    testing::FakeIppServer server_;
};

// ---- the mounted page ----

// The 23 signals with the page's initial values.
inline PrinterInfo printer(std::string name, std::string uri, ColorMode mode = ColorMode::Color,
                           bool paused = false) {
    return {std::move(uri), std::move(name), std::nullopt, mode, paused};
}

class PrinterUiTest : public page_test::PageRootTest {
  protected:
    // Mounts the settings page with both dialogs, as the root component places them, over a new
    // AppState with `config`, reaching CUPS at `origin`.
    void mount(std::string origin, Config config = {}) {
        mount_root(std::move(config),
                   Origins{.cups = std::move(origin), .queue_api = "", .order_service = ""},
                   [this](view::Scope& cx) {
                       PageState& state = cx.use_once(
                           [&] { return page_test::make_page_state(cx, Tab::Settings); });
                       state_ = &state;
                       PageContext page{
                           .state = state, .app = app_, .tasks = cx.tasks(), .window = nullptr};
                       view::Nodes nodes;
                       nodes.emplace_back(settings_page(page));
                       // Where and when the root component draws them.
                       if (state.show_add_printer.get()) {
                           nodes.emplace_back(add_printer_dialog(page));
                       }
                       if (state.editing_printer.get()) {
                           nodes.emplace_back(properties_dialog(page));
                       }
                       return nodes;
                   });
    }

    const std::shared_ptr<AppState>& app() const { return app_; }

    // The card whose key is `uri`, or null.
    const Element* card(std::string_view uri) {
        for (const Element* e : all_class("printer-card")) {
            if (e->key && *e->key == uri) {
                return e;
            }
        }
        return nullptr;
    }
    // The card titled `name`, or null.
    const Element* card_named(std::string_view name) {
        for (const Element* e : all_class("printer-card")) {
            const Element* title = view::find_first_by_class(e->children, "printer-card-name");
            if (title && view::text_content(*title) == name) {
                return e;
            }
        }
        return nullptr;
    }

    // Fires `type` on `target` of the current tree as the page would (from the target up), then
    // lets the render run. `target` must come from tree() after the last settle.
    void fire(const Element* target, EventType type = EventType::Click, std::string value = {}) {
        ASSERT_NE(target, nullptr);
        view::fire(root_->tree(), *target, type, std::move(value));
        settle();
    }
    void click_button(std::string_view text) { fire(find_text("button", text)); }
    // A button of one card, by its text.
    void click_card_button(std::string_view uri, std::string_view text) {
        const Element* c = card(uri);
        ASSERT_NE(c, nullptr) << uri;
        fire(view::find_by_text(c->children, "button", text));
    }

    // Shows `printers` as a refresh would have.
    void show(std::vector<PrinterInfo> printers) {
        s().printer_list.set(std::move(printers));
        settle();
    }

    // One request straight through the IPP client, past the code under test.
    std::expected<ipp::Response, std::string> send(const std::string& url, ipp::Request request) {
        std::optional<std::expected<ipp::Response, std::string>> result;
        asio::io_context ctx;
        asio::co_spawn(ctx, ipp::send_ipp(*client_, url, std::move(request)),
                       [&](std::exception_ptr e, std::expected<ipp::Response, std::string> r) {
                           result = e ? std::unexpected(std::string("threw")) : std::move(r);
                       });
        ctx.run();
        return std::move(*result);
    }
    // An independent Get-Printer-Attributes of a bench queue.
    std::expected<ipp::Response, std::string> bench_attributes(
        const std::string& queue, const std::vector<std::string>& attributes) {
        const std::string url = bench_origin() + "/printers/" + queue;
        auto parsed = boost::urls::parse_uri(url);
        ipp::Request request =
            ipp::make_request(ipp::Operation::GetPrinterAttributes, {1, 1}, *parsed);
        ipp::Attribute requested{"requested-attributes", {}};
        for (const std::string& name : attributes) {
            requested.values.push_back(ipp::Value::keyword(name));
        }
        request.add(ipp::GroupTag::Operation, std::move(requested));
        return send(url, std::move(request));
    }
};

}  // namespace tavlo::ui::printer_test
