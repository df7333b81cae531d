#pragma once
// What a root component gets on every render: hooks, matched to their state by call order (so a
// component calls the same hooks in the same order every time and never returns early), the root
// context, and a way to start tasks on the UI thread. Everything here runs on the UI thread.
//
//   struct State { Signal<int> count; Signal<std::vector<Job>> jobs; Signal<std::string> name; };
//
//   asio::awaitable<void> refresher(State s, asio::any_io_executor timers);  // a free coroutine
//
//   Nodes app(Scope& cx) {
//       auto app = cx.use_context<AppState>();              // taken by the first render, kept
//       auto& s = cx.use_once([&] {                         // made by the first render, kept
//           return State{cx.create_signal(0), cx.create_signal(std::vector<Job>{}),
//                        cx.create_signal(std::string())};
//       });
//       cx.use_mount_task("refresher", [&] { return refresher(s, app->worker); });  // once
//       cx.use_effect([s] { log_count(s.count.get()); });   // after the first render and after
//                                                           // each render following a write of
//                                                           // `count`, equal values included
//       Element list = el("ul").cls("jobs");
//       for (const Job& j : s.jobs.get()) {                 // reading subscribes the render
//           list.add(el("li").with_key(j.id).text(j.title)  // keyed: moved, never re-created
//                        .add(el("button").text("Reprint").on_click(
//                            [tasks = cx.tasks(), app, id = j.id] {
//                                tasks.spawn("reprint", reprint(app, id));
//                            })));
//       }
//       return nodes(
//           el("button").text("Clicked " + std::to_string(s.count.get()))
//               .on_click([c = s.count] { c.set(c.peek() + 1); }),   // renders once, later
//           el("input").with_value(s.name.get())
//               .on_input([n = s.name](std::string v) { n.set(std::move(v)); }),
//           std::move(list));
//   }
//
// Handlers and tasks capture copies of signal handles and shared pointers, never references to
// the scope or to locals of the render.
//
// A long list whose rows mostly stay the same from one render to the next keeps each row with
// memo(): the row is built again only when what it was built from changed, and the diff skips
// the others whole.
//
//       for (const Job& j : s.jobs.get()) {
//           list.add(memo("job-row", j.id, j, [&] { return job_row(j, s.now); }));
//       }

#include <any>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "view/element.hpp"
#include "view/signal.hpp"

namespace tavlo::view {

namespace asio = boost::asio;

// Root context: providers looked up by type. Each lookup calls the provider, which hands out a
// new counted reference (e.g. to the one AppState).
class RootContext {
  public:
    template <class T>
    void provide(std::function<std::shared_ptr<T>()> provider) {
        providers_[std::type_index(typeid(T))] = [p = std::move(provider)] {
            return std::static_pointer_cast<void>(p());
        };
    }
    template <class T>
    void provide_value(std::shared_ptr<T> value) {
        provide<T>([value = std::move(value)] { return value; });
    }
    // Null when no provider of T was given.
    template <class T>
    std::shared_ptr<T> get() const {
        auto it = providers_.find(std::type_index(typeid(T)));
        if (it == providers_.end()) {
            return nullptr;
        }
        return std::static_pointer_cast<T>(it->second());
    }

  private:
    std::unordered_map<std::type_index, std::function<std::shared_ptr<void>()>> providers_;
};

// Starts tasks on the UI executor; cheap to copy, so handlers and tasks capture it. An exception
// escaping a task is logged with the task's name.
class TaskSpawner {
  public:
    TaskSpawner() = default;
    explicit TaskSpawner(asio::any_io_executor ui) : ui_(std::move(ui)) {}
    void spawn(std::string name, asio::awaitable<void> task) const;
    const asio::any_io_executor& executor() const { return ui_; }

  private:
    asio::any_io_executor ui_;
};

namespace detail {
// What memo() keeps of its deps: values, also for a tuple of references (std::tie).
template <class T>
struct MemoStored {
    using type = std::decay_t<T>;
};
template <class... T>
struct MemoStored<std::tuple<T...>> {
    using type = std::tuple<std::decay_t<T>...>;
};
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
}  // namespace detail

class Scope {
  public:
    Scope(std::shared_ptr<Reactor> reactor, RootContext context, TaskSpawner tasks,
          ObserverId render_observer);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    // ---- hooks (call order matters) ----

    // A signal created by the first render; `init` is a value, or a callable computing it,
    // evaluated by the first render only.
    template <class T, class Init>
    Signal<T> use_signal(Init&& init) {
        return use_once([&] {
            if constexpr (std::is_invocable_v<Init>) {
                return create_signal<T>(T(std::forward<Init>(init)()));
            } else {
                return create_signal<T>(T(std::forward<Init>(init)));
            }
        });
    }
    template <class T>
    Signal<T> use_signal() {
        return use_signal<T>([] { return T{}; });
    }

    // A value made by the first render and kept for the component's life, e.g. a struct holding
    // the page's signals (made with create_signal inside `make`).
    template <class F>
    auto& use_once(F&& make) {
        using T = std::decay_t<std::invoke_result_t<F>>;
        if (Slot* s = next_slot(typeid(Held<T>))) {
            return static_cast<Held<T>*>(s)->value;
        }
        auto held = std::make_unique<Held<T>>(std::forward<F>(make)());
        T& ref = held->value;
        add_slot(std::move(held));
        return ref;
    }

    // The root context's T, taken by the first render and kept; null when none was provided.
    template <class T>
    std::shared_ptr<T> use_context() {
        return use_once([&] { return context_.get<T>(); });
    }

    // `start` runs once, during the first render (a start callback that spawns a task).
    void use_on_mount(const std::function<void()>& start);
    // Spawns `make()` as a task once, at mount. `make` should return a coroutine that takes its
    // inputs by value (a free coroutine function called with copies), not a coroutine lambda with
    // captures, which would dangle once the lambda is gone.
    void use_mount_task(std::string name, const std::function<asio::awaitable<void>()>& make);
    // `body` (the one given at mount; it should capture signal handles, not values) runs after
    // the first render and after every render that follows a write of a signal it read in its
    // last run.
    void use_effect(std::function<void()> body);
    // A value computed by the first render and again by a render after a write of a signal that
    // `compute` read; a memo that reads no signal is computed once.
    template <class F>
    const auto& use_memo(F&& compute) {
        using T = std::decay_t<std::invoke_result_t<F>>;
        auto& memo = use_once([&] { return Memo<T>{}; });
        if (!memo.observer) {
            memo.observer = reactor_->add_observer(render_observer_);
            memo.compute = std::forward<F>(compute);
            memo_observers_.push_back(memo.observer);
        }
        if (!memo.value || reactor_->is_dirty(memo.observer)) {
            Reactor::Tracking tracking(*reactor_, memo.observer);
            memo.value.emplace(memo.compute());
        }
        return *memo.value;
    }

    // ---- not hooks ----

    // A keyed subtree kept across renders; any number of calls in any order. `build` (returning
    // an Element) runs under an observer of its own: again when `deps` differ (==) from the
    // value of its last run or when a signal it read has been written since; otherwise the
    // subtree of the last render is placed again and the diff skips it whole. `table` and `key`
    // name the entry (one table per kind of subtree, e.g. "job-row" and a file id); an entry
    // that a render does not use is dropped after it; a key met twice in one render is built
    // afresh the second time. Handlers inside are those of the run that built it: they capture
    // what `deps` covers and signal handles. Outside a render it just builds.
    template <class D, class F>
    Shared memo(std::string_view table, std::string_view key, const D& deps, F&& build) {
        using Stored = typename detail::MemoStored<D>::type;
        MemoEntry* e = memo_entry(table, key);
        if (e == nullptr) {
            return share(Element(std::forward<F>(build)()));
        }
        auto* held = e->deps_type == &typeid(Stored) ? static_cast<MemoDeps<Stored>*>(e->deps.get())
                                                     : nullptr;
        if (e->node && held != nullptr && held->value == deps && !reactor_->is_dirty(e->observer)) {
            return *e->node;
        }
        e->node.reset();  // until this run has made it
        Element built;
        {
            Reactor::Tracking tracking(*reactor_, e->observer);
            built = std::forward<F>(build)();
        }
        if (held != nullptr) {
            held->value = deps;
        } else {
            e->deps = std::make_unique<MemoDeps<Stored>>(Stored(deps));
            e->deps_type = &typeid(Stored);
        }
        e->node = share(std::move(built));
        return *e->node;
    }
    // The scope whose render runs on this thread now, or null.
    static Scope* current();

    template <class T>
    Signal<T> create_signal(T initial) const {
        return Signal<T>::create(reactor_, std::move(initial));
    }
    const TaskSpawner& tasks() const { return tasks_; }
    void spawn(std::string name, asio::awaitable<void> task) const;
    const std::shared_ptr<Reactor>& reactor() const { return reactor_; }

    // Used by UiRoot around each render and after it.
    void begin_render();
    void end_render();
    // A render that threw: the hooks it reached are kept unless it was the first.
    void abandon_render();
    void run_effects();

  private:
    struct Slot {
        virtual ~Slot() = default;
        const std::type_info* type = nullptr;
    };
    template <class T>
    struct Held final : Slot {
        explicit Held(T v) : value(std::move(v)) { type = &typeid(Held<T>); }
        T value;
    };
    template <class T>
    struct Memo {
        ObserverId observer = 0;
        std::function<T()> compute;
        std::optional<T> value;
    };
    struct Effect {
        ObserverId observer = 0;
        std::function<void()> body;
        bool pending = true;  // the run after the first render
    };
    struct MemoDepsBase {
        virtual ~MemoDepsBase() = default;
    };
    template <class T>
    struct MemoDeps final : MemoDepsBase {
        explicit MemoDeps(T v) : value(std::move(v)) {}
        T value;
    };
    struct MemoEntry {
        const std::string* key = nullptr;
        ObserverId observer = 0;
        ObserverId parent = 0;   // the observer it was made under: the render or an outer memo
        std::uint64_t used = 0;  // the render that last used it
        std::size_t place = 0;   // its position in the order of that render
        std::unique_ptr<MemoDepsBase> deps;
        const std::type_info* deps_type = nullptr;
        std::optional<Shared> node;
    };
    struct MemoTable {
        std::unordered_map<std::string, MemoEntry, detail::StringHash, std::equal_to<>> entries;
        // Entries in the order the last render used them and in this render's order: a list
        // drawn in the same order as before finds each entry without a lookup.
        std::vector<MemoEntry*> last_order;
        std::vector<MemoEntry*> order;
        std::size_t cursor = 0;
        std::uint64_t render = 0;  // the render `order` belongs to
    };

    // The entry for this render (made when new), or null outside a render or when this render
    // used it already.
    MemoEntry* memo_entry(std::string_view table, std::string_view key);
    void sweep_memos();
    void drop_memos();

    // The stored slot for this call, or null on the first render (the caller adds it).
    Slot* next_slot(const std::type_info& type);
    void add_slot(std::unique_ptr<Slot> slot);
    [[noreturn]] static void hook_order_broken(const char* what);

    std::shared_ptr<Reactor> reactor_;
    RootContext context_;
    TaskSpawner tasks_;
    ObserverId render_observer_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::size_t cursor_ = 0;
    bool first_render_ = true;
    bool rendering_ = false;
    std::vector<std::unique_ptr<Effect>> effects_;
    std::vector<ObserverId> memo_observers_;
    std::unordered_map<std::string, MemoTable, detail::StringHash, std::equal_to<>> memo_tables_;
    MemoTable* last_table_ = nullptr;
    std::string last_table_name_;
    std::uint64_t renders_ = 0;
    Scope* previous_current_ = nullptr;
};

// Scope::memo() of the render running on this thread, for components drawn from plain functions
// that do not hold the scope; outside a render it just builds.
template <class D, class F>
Shared memo(std::string_view table, std::string_view key, const D& deps, F&& build) {
    if (Scope* cx = Scope::current()) {
        return cx->memo(table, key, deps, std::forward<F>(build));
    }
    return share(Element(std::forward<F>(build)()));
}

}  // namespace tavlo::view
