/*
 * Holds one component's hook state across renders. `begin_render` makes the scope the thread's
 * current one, counts the render and rewinds the slot cursor. Hooks then find their slots by call
 * order through `next_slot`: on the first render `next_slot` returns null, and the new state is
 * pushed with `add_slot`. `end_render` restores the previous scope, sweeps memo entries that were
 * not used, and checks the hook count. Effects and memo entries each own a reactor observer, which
 * the destructor, the sweep, or an abandoned first render removes.
 */
#include "view/scope.hpp"

#include <exception>

#include "async/runtime.hpp"
#include "base/logging.hpp"

namespace tavlo::view {

namespace {
// `begin_render` saves the previous value, so nested renders restore the outer scope when they
// end.
thread_local Scope* current_scope = nullptr;
}  // namespace

void TaskSpawner::spawn(std::string name, asio::awaitable<void> task) const {
    spawn_detached(ui_, std::move(task), std::move(name));
}

Scope::Scope(std::shared_ptr<Reactor> reactor, RootContext context, TaskSpawner tasks,
             ObserverId render_observer)
    : reactor_(std::move(reactor)),
      context_(std::move(context)),
      tasks_(std::move(tasks)),
      render_observer_(render_observer) {}

// Memo entry observers go first, through `drop_memos`, then the observers of effects and of
// `memo_observers_`.
Scope::~Scope() {
    drop_memos();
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

// `add_slot` also advances the cursor. That keeps `end_render`'s comparison of cursor against slot
// count valid after the first render too.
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
    // The flag lives in a slot, so `start` runs only during the render that first reaches this
    // hook.
    bool& started = use_once([] { return false; });
    if (!started) {
        started = true;
        start();
    }
}

void Scope::use_mount_task(std::string name, const std::function<asio::awaitable<void>()>& make) {
    // Capturing by reference is sound here because `use_on_mount` calls the lambda before
    // returning.
    use_on_mount([&] { spawn(std::move(name), make()); });
}

void Scope::use_effect(std::function<void()> body) {
    // The body is stored only on the first call; bodies passed by later renders are dropped.
    Effect*& effect = use_once([]() -> Effect* { return nullptr; });
    if (effect == nullptr) {
        auto e = std::make_unique<Effect>();
        e->observer = reactor_->add_observer();
        e->body = std::move(body);
        effect = e.get();
        effects_.push_back(std::move(e));
    }
}

void Scope::spawn(std::string name, asio::awaitable<void> task) const {
    tasks_.spawn(std::move(name), std::move(task));
}

Scope* Scope::current() {
    return current_scope;
}

// Returns null outside a render, or when the same key is used a second time in one render.
Scope::MemoEntry* Scope::memo_entry(std::string_view table, std::string_view key) {
    if (!rendering_) {
        return nullptr;
    }
    if (last_table_ == nullptr || last_table_name_ != table) {
        auto t = memo_tables_.find(table);
        if (t == memo_tables_.end()) {
            t = memo_tables_.emplace(std::string(table), MemoTable{}).first;
        }
        last_table_ = &t->second;
        last_table_name_ = table;
    }
    MemoTable& t = *last_table_;
    // On the table's first use in this render, the last render's order becomes `last_order`, which
    // is walked with `cursor`.
    if (t.render != renders_) {
        t.render = renders_;
        t.last_order.swap(t.order);
        t.order.clear();
        t.cursor = 0;
    }
    MemoEntry* e = nullptr;
    // The fast path: the same key sits at the same place as in the last render.
    if (t.cursor < t.last_order.size() && *t.last_order[t.cursor]->key == key) {
        e = t.last_order[t.cursor++];
    } else if (auto it = t.entries.find(key); it != t.entries.end()) {
        e = &it->second;
        if (e->used != renders_) {
            t.cursor = e->place + 1;  // the list goes on from here, most likely
        }
    } else {
        it = t.entries.emplace(std::string(key), MemoEntry{}).first;
        e = &it->second;
        e->key = &it->first;
    }
    // A key already used in this render gets null.
    if (e->used == renders_) {
        return nullptr;
    }
    e->used = renders_;
    e->place = t.order.size();
    t.order.push_back(e);
    // Its observer hangs under the one running now, so a write it sees also reaches the render
    // (or the outer memo) that placed it; made again when that changed.
    const ObserverId parent = reactor_->current();
    // When the parent differs, the node is reset, so the cached result is built again under the
    // new observer.
    if (e->observer == 0 || e->parent != parent) {
        if (e->observer != 0) {
            reactor_->remove_observer(e->observer);
        }
        e->observer = reactor_->add_observer(parent);
        e->parent = parent;
        e->node.reset();
    }
    return e;
}

void Scope::sweep_memos() {
    for (auto& [name, t] : memo_tables_) {
        if (t.render == renders_ && t.order.size() == t.entries.size()) {
            continue;  // every entry was used
        }
        for (auto it = t.entries.begin(); it != t.entries.end();) {
            if (it->second.used == renders_) {
                ++it;
                continue;
            }
            reactor_->remove_observer(it->second.observer);
            it = t.entries.erase(it);
        }
        // An untouched table had all its entries erased above, so its order is emptied too.
        if (t.render != renders_) {
            t.order.clear();
        }
        t.last_order.clear();  // may name erased entries; the next render takes `order`
    }
}

void Scope::drop_memos() {
    for (auto& [name, t] : memo_tables_) {
        for (auto& [key, e] : t.entries) {
            reactor_->remove_observer(e.observer);
        }
    }
    memo_tables_.clear();
    last_table_ = nullptr;
}

void Scope::begin_render() {
    cursor_ = 0;
    rendering_ = true;
    ++renders_;
    previous_current_ = current_scope;
    current_scope = this;
}

void Scope::end_render() {
    rendering_ = false;
    current_scope = previous_current_;
    sweep_memos();
    // The count is checked only after the first render, since the first render sets it.
    if (!first_render_ && cursor_ != slots_.size()) {
        hook_order_broken("fewer hooks than at mount");
    }
    first_render_ = false;
}

void Scope::abandon_render() {
    rendering_ = false;
    current_scope = previous_current_;
    // Only an abandoned first render drops everything, so the next render runs as a mount. A later
    // abandoned render keeps its state.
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
        // Reads in the body are recorded under the effect's observer, so later writes mark it
        // dirty.
        Reactor::Tracking tracking(*reactor_, e.observer);
        // A failing effect is logged, and the remaining effects still run.
        try {
            e.body();
        } catch (const std::exception& ex) {
            log::error(log::shared_target(), "UI effect failed: {}", ex.what());
        } catch (...) {
            log::error(log::shared_target(), "UI effect failed with an unknown exception");
        }
    }
}

}  // namespace tavlo::view
