#pragma once
// The mounted root component: renders it when a signal it read was written, diffs the result
// against what the page shows, sends the mutations as one patch, runs the effects, and turns page
// messages into handler calls on the tree that the page was showing. It knows nothing of GTK: the
// launcher connects it to a web view, tests connect it to a recorder (or to nothing and read
// tree()).
//
// A render pass runs on the UI executor after writes (never inline in the write). One patch is in
// flight at a time; renders made meanwhile are folded into the next patch.

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>

#include "view/diff.hpp"
#include "view/element.hpp"
#include "view/page_message.hpp"
#include "view/scope.hpp"
#include "view/signal.hpp"

namespace tavlo::view {

// A root component: the children of the page's body.
using RootComponent = std::function<Nodes(Scope&)>;

// Sends one patch (JSON text) to the page. `applied` must be called exactly once, on the UI
// thread, later (not inside the call), with an error text when the page could not apply it.
using PatchApplied = std::function<void(std::expected<void, std::string>)>;
using PatchSender = std::function<void(std::string patch, PatchApplied applied)>;

class UiRoot : public std::enable_shared_from_this<UiRoot> {
  public:
    // `ui` runs the render passes and the component's tasks; it must run on this thread.
    static std::shared_ptr<UiRoot> create(RootComponent component, RootContext context,
                                          asio::any_io_executor ui);
    ~UiRoot();
    UiRoot(const UiRoot&) = delete;
    UiRoot& operator=(const UiRoot&) = delete;

    // The first render, now: hooks are created, mount tasks spawned, effects run.
    void mount();
    // The page is loaded (again) with an empty mount point: the next patch shows the whole tree.
    void connect(PatchSender sender);
    // The page went away (reload, crash): patches wait for the next connect().
    void disconnect();
    // Called after a patch failed three times in a row; the launcher reloads the page.
    void on_page_broken(std::function<void()> callback) { page_broken_ = std::move(callback); }

    // A message from the page: validated, then dispatched; anything invalid is logged and dropped.
    void handle_message(std::string_view json);
    // Calls the handlers of `msg.type` of the elements `msg.ids` (innermost first) in the tree of
    // patch `msg.rev`, stopping after one that stops propagation. Unknown ids and revs are ignored.
    void dispatch(const PageMessage& msg);

    // The latest rendered tree (tests read it: find by class, read text, fire handlers).
    const Nodes& tree() const { return *latest_; }
    std::uint64_t rendered_rev() const { return latest_rev_; }
    const std::shared_ptr<Reactor>& reactor() const { return reactor_; }
    TaskSpawner tasks() const { return scope_->tasks(); }

  private:
    struct ShownTree {
        std::uint64_t rev = 0;
        std::shared_ptr<const Nodes> nodes;
        std::optional<std::unordered_map<NodeId, const Element*>> handlers;  // made on demand
    };

    UiRoot(RootComponent component, RootContext context, asio::any_io_executor ui);
    void schedule_pass();
    void pass();
    void render();
    void send_patch();
    void patch_done(std::uint64_t rev, const std::expected<void, std::string>& result);
    ShownTree* shown(std::uint64_t rev);

    RootComponent component_;
    asio::any_io_executor ui_;
    std::shared_ptr<Reactor> reactor_;
    ObserverId render_observer_ = 0;
    std::unique_ptr<Scope> scope_;
    bool mounted_ = false;

    std::shared_ptr<Nodes> latest_;
    std::uint64_t latest_rev_ = 0;
    std::uint64_t latest_seq_ = 0;  // the input seq the latest render had seen
    std::uint64_t input_seq_ = 0;   // the page's latest input seq seen so far

    PatchSender sender_;
    bool in_flight_ = false;
    bool reset_pending_ = true;
    int failures_ = 0;
    std::uint64_t sent_rev_ = 0;
    std::shared_ptr<const Nodes> sent_;
    IdAllocator ids_;
    std::deque<ShownTree> shown_;
    std::uint64_t connection_ = 0;  // bumped by connect/disconnect: stale completions are dropped
    std::function<void()> page_broken_;
};

}  // namespace tavlo::view
