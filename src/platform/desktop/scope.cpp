/*
 * Keeps per-component state across desktop renders. Between begin_render and end_render, hooks
 * find their slots by call order: the first render adds slots, and later renders check each slot's
 * type and the total count, aborting on any mismatch. Effects are reactor observers; run_effects
 * re-runs one when it is pending or dirty, tracking what its body reads. Effect and memo observers
 * are removed when the scope is destroyed, or on an abandoned first render. Tasks go through
 * TaskSpawner to spawn_detached on the UI executor.
 */
#include "platform/desktop/scope.hpp"

#include <exception>

#include "platform/logging.hpp"
#include "platform/runtime.hpp"

namespace tavlo::desktop {

void TaskSpawner::spawn(std::string name, asio::awaitable<void> task) const {
    spawn_detached(ui_, std::move(task), std::move(name));
}

Scope::Scope(std::shared_ptr<Reactor> reactor, RootContext context, TaskSpawner tasks,
             ObserverId render_observer)
    : reactor_(std::move(reactor)),
      context_(std::move(context)),
      tasks_(std::move(tasks)),
      render_observer_(render_observer) {}

Scope::~Scope() {
    for (const auto& e : effects_) {
        reactor_->remove_observer(e->observer);
    }
    for (ObserverId id : memo_observers_) {
        reactor_->remove_observer(id);
    }
}

void Scope::hook_order_broken(const char* what) {
    // Hooks find their state by call order; once that order differs between renders every
    // hook after this point would read another hook's state.
    std::fprintf(stderr, "tavlo: hooks called in a different order than at mount (%s)\n", what);
    std::abort();
}

// On the first render no slot is returned; add_slot records each new one and advances the cursor
// in step.
Scope::Slot* Scope::next_slot(const std::type_info& type) {
    if (!rendering_) {
        hook_order_broken("a hook was called outside a render");
    }
    if (first_render_) {
        return nullptr;
    }
    if (cursor_ >= slots_.size()) {
        hook_order_broken("more hooks than at mount");
    }
    Slot* s = slots_[cursor_].get();
    // Comparing type_info catches a different kind of hook at this position, but two hooks with
    // the same state type in swapped order would pass.
    if (*s->type != type) {
        hook_order_broken("another hook at this place");
    }
    ++cursor_;
    return s;
}

void Scope::add_slot(std::unique_ptr<Slot> slot) {
    slots_.push_back(std::move(slot));
    ++cursor_;
}

void Scope::use_on_mount(const std::function<void()>& start) {
    // The flag is set before start runs, so a start that throws is not retried on a later render.
    bool& started = use_once([] { return false; });
    if (!started) {
        started = true;
        start();
    }
}

void Scope::use_mount_task(std::string name, const std::function<asio::awaitable<void>()>& make) {
    // name and make are captured by reference, which holds because use_on_mount calls start at
    // once, while they are still in scope.
    use_on_mount([&] { spawn(std::move(name), make()); });
}

void Scope::use_effect(std::function<void()> body) {
    // Only the body passed on the first render is kept; bodies passed by later renders are
    // dropped, so values they capture are never seen.
    Effect*& effect = use_once([]() -> Effect* { return nullptr; });
    if (effect == nullptr) {
        auto e = std::make_unique<Effect>();
        e->observer = reactor_->add_observer();
        e->body = std::move(body);
        // The raw pointer in the slot stays valid because effects_ owns each Effect through its
        // own unique_ptr, which does not move when the vector grows.
        effect = e.get();
        effects_.push_back(std::move(e));
    }
}

void Scope::spawn(std::string name, asio::awaitable<void> task) const {
    tasks_.spawn(std::move(name), std::move(task));
}

void Scope::begin_render() {
    cursor_ = 0;
    rendering_ = true;
}

void Scope::end_render() {
    rendering_ = false;
    // Checking only after mount lets the first render set the hook count that later renders must
    // match.
    if (!first_render_ && cursor_ != slots_.size()) {
        hook_order_broken("fewer hooks than at mount");
    }
    first_render_ = false;
}

void Scope::abandon_render() {
    rendering_ = false;
    // A failed first render leaves nothing half-mounted: its observers are dropped and its slots
    // cleared, and first_render_ stays true, so the next render mounts afresh.
    if (first_render_) {
        for (const auto& e : effects_) {
            reactor_->remove_observer(e->observer);
        }
        for (ObserverId id : memo_observers_) {
            reactor_->remove_observer(id);
        }
        effects_.clear();
        memo_observers_.clear();
        slots_.clear();
    }
}

void Scope::run_effects() {
    // By index: an effect body may not add effects (no render runs here), but stay safe anyway.
    for (std::size_t i = 0; i < effects_.size(); ++i) {
        Effect& e = *effects_[i];
        if (!e.pending && !reactor_->is_dirty(e.observer)) {
            continue;
        }
        e.pending = false;
        // Tracking bumps the observer's epoch and clears dirty, so subscriptions from the body's
        // previous run lapse and only what it reads now subscribes it again.
        Reactor::Tracking tracking(*reactor_, e.observer);
        try {
            // A throwing body is logged, and the pass goes on to the remaining effects.
            e.body();
        } catch (const std::exception& ex) {
            log::error(log::app, "UI effect failed: {}", ex.what());
        } catch (...) {
            log::error(log::app, "UI effect failed with an unknown exception");
        }
    }
}

}  // namespace tavlo::desktop
