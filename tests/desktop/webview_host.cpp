// A test host for the desktop layer (not the product): a real window and web view showing a
// small component, for WebKitWebDriver to drive. WebKitWebDriver starts it with --automation.
//
// The page: a counter button, a text input echoed below it, two selects, a keyed list that
// re-renders every 100 ms (rows rotate and their tick text changes), a paragraph whose text is
// markup, a bulk of text that changes every tick, a dialog whose body stops clicks from reaching
// its backdrop, a brand that starts a window move on mousedown, a long list of items 30 and 70 px
// tall in a scrolling box, drawn in part as the box scrolls, and the tick count, by which a test
// sees renders go by.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/runtime.hpp"
#include "desktop/window.hpp"
#include "desktop/window_handle.hpp"
#include "support/test_host.hpp"
#include "view/list_window.hpp"

namespace {

namespace asio = boost::asio;
using namespace tavlo::desktop;
using namespace tavlo::view;

struct Worker {
    asio::any_io_executor executor;
};

struct HostState {
    Signal<int> clicks;
    Signal<std::string> name;
    Signal<std::string> color;
    Signal<int> tick;
    Signal<int> backdrop_clicks;
    Signal<int> moves;
    Signal<ListWindow> window;
};

asio::awaitable<void> ticker(Signal<int> tick, asio::any_io_executor timers) {
    for (;;) {
        asio::steady_timer timer(timers, std::chrono::milliseconds(100));
        co_await timer.async_wait(asio::use_awaitable);
        tick.set(tick.peek() + 1);
    }
}

Nodes host_view(Scope& cx) {
    auto window = cx.use_context<WindowHandle>();
    auto worker = cx.use_context<Worker>();
    auto& s = cx.use_once([&] {
        return HostState{cx.create_signal(0),
                         cx.create_signal<std::string>(""),
                         cx.create_signal<std::string>("color"),
                         cx.create_signal(0),
                         cx.create_signal(0),
                         cx.create_signal(0),
                         cx.create_signal(ListWindow{})};
    });
    cx.use_mount_task("ticker", [&] { return ticker(s.tick, worker->executor); });

    const int tick = s.tick.get();
    Element list = el("ul").cls("rows");
    constexpr int rows = 5;
    for (int i = 0; i < rows; ++i) {
        const int k = (i + tick) % rows;
        list.add(el("li")
                     .with_key("row-" + std::to_string(k))
                     .attr("data-key", std::to_string(k))
                     .cls("row")
                     .text("row " + std::to_string(k) + " tick " + std::to_string(tick)));
    }

    // Bulk that every tick changes, so patches take the page a while to apply and keys typed
    // meanwhile race them.
    Element bulk = el("div").cls("bulk");
    for (int i = 0; i < 1500; ++i) {
        bulk.add(el("span").with_key(std::to_string(i)).text(std::to_string(tick + i) + " "));
    }

    // Items of two heights, so that no single height is right for the spacers.
    Element items = el("div").cls("items");
    add_windowed_items(items, 2000, s.window, [](std::size_t i) -> Node {
        return el("div")
            .cls("item")
            .with_key(std::to_string(i))
            .attr("data-i", std::to_string(i))
            .style(i % 2 == 0 ? "height:30px" : "height:70px")
            .text("item " + std::to_string(i));
    });
    Element scroller = el("div").cls("scroller").add(std::move(items));

    Element brand = el("div")
                        .cls("brand")
                        .style("cursor: move;")
                        .on_mousedown([window, moves = s.moves] {
                            window->start_move();
                            moves.set(moves.peek() + 1);
                        })
                        .add(el("svg")
                                 .attr("viewBox", "0 0 16 16")
                                 .attr("width", "16")
                                 .attr("height", "16")
                                 .add(el("path").attr("d", "M2 2h12v12H2z")))
                        .add(el("h1").text("host"));

    Element dialog = el("div")
                         .cls("backdrop")
                         .on_click([c = s.backdrop_clicks] { c.set(c.peek() + 1); })
                         .add(el("div")
                                  .cls("dialog-body")
                                  .stop_propagation(EventType::Click)
                                  .add(el("button").cls("inside").text("inside")));

    return nodes(el("style").text(".row{display:block} .backdrop{padding:20px;background:#eee}"
                                  " .scroller{height:300px;overflow-y:auto}"
                                  " .item{overflow:hidden}"),
                 std::move(brand), std::move(scroller),
                 el("button")
                     .cls("counter")
                     .text("Clicked " + std::to_string(s.clicks.get()))
                     .on_click([c = s.clicks] { c.set(c.peek() + 1); }),
                 el("input")
                     .cls("name")
                     .attr("type", "text")
                     .with_value(s.name.get())
                     .on_input([n = s.name](std::string v) { n.set(std::move(v)); }),
                 el("span").cls("echo").text(s.name.get()),
                 el("select")
                     .cls("color")
                     .with_value(s.color.get())
                     .on_change([c = s.color](std::string v) { c.set(std::move(v)); })
                     .add(el("option").attr("value", "color").text("Color"))
                     .add(el("option").attr("value", "monochrome").text("Monochrome")),
                 el("span").cls("color-echo").text(s.color.get()),
                 // Drawn with its second option chosen: the page sets it as it builds the select.
                 el("select")
                     .cls("preset")
                     .with_value("two")
                     .add(el("option").attr("value", "one").text("One"))
                     .add(el("option").attr("value", "two").text("Two")),
                 el("p").cls("markup").text("<img src=x onerror=alert(1)>"), std::move(dialog),
                 el("span").cls("backdrop-clicks").text(std::to_string(s.backdrop_clicks.get())),
                 el("span").cls("moves").text(std::to_string(s.moves.get())),
                 el("span").cls("tick").text(std::to_string(tick)), std::move(list),
                 std::move(bulk));
}

}  // namespace

int main(int argc, char** argv) {
    DesktopConfig config = tavlo::test::start_host(argc, argv, "tavlo test host");
    tavlo::WorkerRuntime worker(1);
    RootContext context;
    context.provide_value(std::make_shared<Worker>(Worker{worker.executor()}));
    if (!tavlo::test::run_host("webview_host", host_view, std::move(context), std::move(config))) {
        return 1;
    }
    worker.stop();
    worker.join();
    return 0;
}
