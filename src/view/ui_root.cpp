/*
 * Drives one root component: it renders the component under the reactor's render observer, diffs
 * each new tree against the one last sent, and hands the page a JSON patch through the connected
 * sender. A signal write asks the reactor for a pass, which is posted to the UI executor; the pass
 * re-renders only when the render observer is dirty, then sends a patch and runs effects. Only one
 * patch is in flight at a time, and its completion sends whatever was rendered meanwhile. Trees
 * that were sent but not yet superseded by a confirmed patch stay in shown_, so page events, which
 * name a revision, reach the handlers of the tree the page was showing.
 */
#include "view/ui_root.hpp"

#include <algorithm>
#include <exception>
#include <vector>

#include <boost/asio/post.hpp>

#include "base/logging.hpp"
#include "view/patch_json.hpp"

namespace tavlo::view {

namespace {

// Maps the id of each element that has handlers to that element. It also descends into elements
// without handlers, so handlers nested below them are found.
void index_handlers(const Nodes& nodes, std::unordered_map<NodeId, const Element*>& out) {
    for (const Node& n : nodes) {
        if (const Element* e = element_of(n)) {
            if (!e->handlers.empty()) {
                out.emplace(e->id, e);
            }
            index_handlers(e->children, out);
        }
    }
}

}  // namespace

std::shared_ptr<UiRoot> UiRoot::create(RootComponent component, RootContext context,
                                       asio::any_io_executor ui) {
    std::shared_ptr<UiRoot> root(new UiRoot(std::move(component), std::move(context), ui));
    // The scheduler holds only a weak reference, so pending writes never keep the root alive. The
    // constructor leaves the reactor without a scheduler until this is set.
    root->reactor_->set_scheduler([weak = std::weak_ptr<UiRoot>(root)] {
        if (auto self = weak.lock()) {
            self->schedule_pass();
        }
    });
    return root;
}

UiRoot::UiRoot(RootComponent component, RootContext context, asio::any_io_executor ui)
    : component_(std::move(component)),
      ui_(std::move(ui)),
      reactor_(std::make_shared<Reactor>()),
      latest_(std::make_shared<Nodes>()) {
    render_observer_ = reactor_->add_observer();
    scope_ =
        std::make_unique<Scope>(reactor_, std::move(context), TaskSpawner(ui_), render_observer_);
}

UiRoot::~UiRoot() {
    // Cells outlive the root inside running tasks; their writes must not reach a dead root.
    reactor_->set_scheduler({});
    scope_.reset();
    reactor_->remove_observer(render_observer_);
}

void UiRoot::schedule_pass() {
    // Deferred, as the reactor requires. The job skips the pass when the root is gone or no pass
    // is pending any more.
    asio::post(ui_, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (self && self->reactor_->pass_pending()) {
            self->pass();
        }
    });
}

void UiRoot::mount() {
    reactor_->assert_ui_thread();
    if (mounted_) {
        return;
    }
    mounted_ = true;
    render();
    send_patch();
    scope_->run_effects();
}

void UiRoot::pass() {
    // Cleared first, so writes made by the render or by the effects below ask for a new pass
    // instead of being lost.
    reactor_->pass_started();
    // A pass before mount only clears the flag, since mount renders anyway.
    if (!mounted_) {
        return;
    }
    // A memo marks the render dirty along with itself, so memo changes land here too. A pass with
    // nothing dirty may still send a pending patch and run effects.
    if (reactor_->is_dirty(render_observer_)) {
        render();
    }
    send_patch();
    scope_->run_effects();
}

void UiRoot::render() {
    Nodes next;
    scope_->begin_render();
    try {
        // Inside the try, so tracking has ended before a catch abandons the render.
        Reactor::Tracking tracking(*reactor_, render_observer_);
        next = component_(*scope_);
        scope_->end_render();
    } catch (const std::exception& e) {
        // latest_ keeps the previous tree, so nothing new is sent for this failed render.
        scope_->abandon_render();
        log::error(log::shared_target(), "UI render failed: {}", e.what());
        return;
    } catch (...) {
        scope_->abandon_render();
        log::error(log::shared_target(), "UI render failed with an unknown exception");
        return;
    }
    latest_ = std::make_shared<Nodes>(std::move(next));
    ++latest_rev_;
    // The patch carries the newest input sequence seen when this tree was made. For example, after
    // inputs 5 and 7, this render's patch names 7.
    latest_seq_ = input_seq_;
}

void UiRoot::connect(PatchSender sender) {
    reactor_->assert_ui_thread();
    // Completions of patches sent over an earlier connection carry the old number and are ignored
    // at the check in the send callback.
    ++connection_;
    sender_ = std::move(sender);
    in_flight_ = false;
    reset_pending_ = true;
    failures_ = 0;
    shown_.clear();
    // A fresh page counts its inputs from zero again.
    input_seq_ = 0;
    latest_seq_ = 0;
    send_patch();
}

void UiRoot::disconnect() {
    reactor_->assert_ui_thread();
    ++connection_;
    sender_ = {};
    in_flight_ = false;
    reset_pending_ = true;
    shown_.clear();
}

void UiRoot::send_patch() {
    // patch_done calls back here, so several renders made while a patch travels collapse into one
    // diff against sent_.
    if (!mounted_ || !sender_ || in_flight_) {
        return;
    }
    if (!reset_pending_ && latest_rev_ == sent_rev_) {
        return;
    }
    static const Nodes nothing;
    const bool reset = reset_pending_;
    if (reset) {
        // A reset diffs against an empty tree with fresh ids, so the page rebuilds everything.
        ids_.reset();
        shown_.clear();
    }
    const std::vector<Mutation> mutations = diff_trees(reset ? nothing : *sent_, *latest_, ids_);
    if (!reset && mutations.empty() && !shown_.empty()) {
        // The page already shows this tree: a patch would only make it lay out and measure
        // again (the refresher renders once a second also when nothing changed). Events keep
        // naming the page's revision; they now reach this render's handlers.
        ShownTree& current = shown_.back();
        current.nodes = latest_;
        current.handlers.reset();
        sent_ = latest_;
        sent_rev_ = latest_rev_;
        return;
    }
    std::string json = encode_patch(PatchHeader{latest_rev_, latest_seq_, reset}, mutations);

    // Kept while events may still name this revision.
    shown_.push_back(ShownTree{latest_rev_, latest_, std::nullopt});
    sent_ = latest_;
    sent_rev_ = latest_rev_;
    reset_pending_ = false;
    in_flight_ = true;

    const std::uint64_t rev = latest_rev_;
    sender_(std::move(json), [weak = weak_from_this(), connection = connection_,
                              rev](std::expected<void, std::string> result) {
        auto self = weak.lock();
        if (self && self->connection_ == connection) {
            self->patch_done(rev, result);
        }
    });
}

void UiRoot::patch_done(std::uint64_t rev, const std::expected<void, std::string>& result) {
    in_flight_ = false;
    if (result) {
        failures_ = 0;
        // Events can name this patch or a later one from now on.
        while (!shown_.empty() && shown_.front().rev < rev) {
            shown_.pop_front();
        }
    } else {
        log::error(log::shared_target(), "The page could not apply update {}: {}", rev,
                   result.error());
        reset_pending_ = true;
        // Three failures in a row drop the sender, since a success resets the count. Until then,
        // each failure makes the next patch a reset.
        if (++failures_ >= 3) {
            sender_ = {};
            shown_.clear();
            if (page_broken_) {
                page_broken_();
            }
            return;
        }
    }
    // Sends a render that arrived while this patch was in flight, or the reset after a failure.
    send_patch();
}

UiRoot::ShownTree* UiRoot::shown(std::uint64_t rev) {
    for (ShownTree& t : shown_) {
        if (t.rev == rev) {
            // Indexed when an event first names it: most renders never see one.
            if (!t.handlers) {
                t.handlers.emplace();
                index_handlers(*t.nodes, *t.handlers);
            }
            return &t;
        }
    }
    return nullptr;
}

void UiRoot::handle_message(std::string_view json) {
    reactor_->assert_ui_thread();
    auto msg = parse_page_message(json);
    if (!msg) {
        log::warn(log::shared_target(), "Page message refused: {}", msg.error());
        return;
    }
    dispatch(*msg);
}

void UiRoot::dispatch(const PageMessage& msg) {
    reactor_->assert_ui_thread();
    if (msg.seq > input_seq_) {
        input_seq_ = msg.seq;
    }
    ShownTree* tree = shown(msg.rev);
    if (tree == nullptr) {
        return;  // the page showed a tree we no longer hold: the event is stale
    }
    // Resolve everything first: a handler may change what this root holds.
    const std::shared_ptr<const Nodes> keep = tree->nodes;
    std::vector<const Handler*> chain;
    for (NodeId id : msg.ids) {
        auto it = tree->handlers->find(id);
        if (it == tree->handlers->end()) {
            continue;
        }
        const Handler* h = it->second->handler(msg.type);
        // A handler reached through two ids runs once. Ids with no handler for this event type are
        // skipped.
        if (h != nullptr && std::find(chain.begin(), chain.end(), h) == chain.end()) {
            chain.push_back(h);
        }
    }
    const Event event{msg.type, msg.value, msg.view};
    for (const Handler* h : chain) {
        if (h->fn) {
            // A throwing handler is logged and the chain goes on.
            try {
                h->fn(event);
            } catch (const std::exception& e) {
                log::error(log::shared_target(), "UI {} handler failed: {}",
                           event_type_name(msg.type), e.what());
            } catch (...) {
                log::error(log::shared_target(), "UI {} handler failed with an unknown exception",
                           event_type_name(msg.type));
            }
        }
        // Checked after the handler runs, even when it has no function, so the handler that stops
        // propagation still fires.
        if (h->stop_propagation) {
            break;
        }
    }
}

}  // namespace tavlo::view
