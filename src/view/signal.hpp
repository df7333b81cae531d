#pragma once
// Reactive cells. A Signal<T> is a cheap-copy handle on a cell; reading it while a component
// renders (or an effect runs) subscribes that reader, and every write, also of an equal value,
// marks the subscribers dirty and asks for one render pass. Writes made in one handler or one task
// step coalesce into that one pass, which runs later on the UI executor, never inline.
//
// Everything here belongs to the UI thread: the thread that created the Reactor. Touching a cell
// from another thread is a bug that would corrupt the page, so it aborts in every build.

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace tavlo::view {

using ObserverId = std::uint32_t;

class Reactor {
  public:
    // `schedule_pass` is called (on the UI thread) when a pass is due and none is pending; it must
    // defer the pass (post it), not run it inline.
    explicit Reactor(std::function<void()> schedule_pass = {});
    Reactor(const Reactor&) = delete;
    Reactor& operator=(const Reactor&) = delete;

    void set_scheduler(std::function<void()> schedule_pass);
    void assert_ui_thread() const;

    // Observers: the root render, effects, memos. A memo's parent is marked dirty with it, so the
    // render that reads the memo runs again too.
    ObserverId add_observer(ObserverId parent = 0);
    void remove_observer(ObserverId id);
    bool is_dirty(ObserverId id) const;
    void mark_dirty(ObserverId id);
    // Starts a new run of `id`: its reads from now on are its dependencies; earlier ones lapse.
    // Restores the previous observer when it goes out of scope.
    class Tracking {
      public:
        Tracking(Reactor& reactor, ObserverId id);
        ~Tracking();
        Tracking(const Tracking&) = delete;
        Tracking& operator=(const Tracking&) = delete;

      private:
        Reactor& reactor_;
        ObserverId previous_;
    };

    // The pass that was scheduled has started: later writes schedule a new one.
    void pass_started() { pass_pending_ = false; }
    bool pass_pending() const { return pass_pending_; }

    // The observer whose run is being tracked (0: none).
    ObserverId current() const { return current_; }

    struct Subscription {
        ObserverId observer;
        std::uint64_t epoch;
    };
    // A cell's readers. Entries of runs that ended lapse; they are dropped when the list has
    // doubled since it was last tidied, so many observers reading one cell cost O(1) a read.
    struct Subscribers {
        std::vector<Subscription> list;
        std::size_t tidy_at = 8;
    };
    // Cell side.
    void track(Subscribers& subscribers);
    void notify(Subscribers& subscribers);

  private:
    struct ObserverState {
        std::uint64_t epoch = 0;
        std::uint64_t seen = 0;  // tidying: the last tidy that kept an entry of this observer
        ObserverId parent = 0;
        bool dirty = false;
        bool alive = false;
    };
    void request_pass();
    void tidy(Subscribers& subscribers);
    bool current_entry(const Subscription& s) const;

    std::thread::id owner_;
    std::function<void()> schedule_pass_;
    std::vector<ObserverState> observers_{1};  // id 0: "no observer"
    std::vector<ObserverId> free_ids_;
    ObserverId current_ = 0;
    std::uint64_t tidies_ = 0;
    bool pass_pending_ = false;
};

namespace detail {
template <class T>
struct Cell {
    Cell(std::shared_ptr<Reactor> r, T v) : reactor(std::move(r)), value(std::move(v)) {}
    std::shared_ptr<Reactor> reactor;
    T value;
    std::uint64_t version = 0;
    Reactor::Subscribers subscribers;
};
}  // namespace detail

template <class T>
class Signal {
  public:
    Signal() = default;  // an empty handle; make one with Signal::create or a Scope hook
    static Signal create(std::shared_ptr<Reactor> reactor, T initial) {
        Signal s;
        s.cell_ = std::make_shared<detail::Cell<T>>(std::move(reactor), std::move(initial));
        return s;
    }

    // Reads and subscribes the running observer, if any. The reference stays valid until the
    // next write of this signal.
    const T& get() const {
        cell_->reactor->assert_ui_thread();
        cell_->reactor->track(cell_->subscribers);
        return cell_->value;
    }
    const T& operator()() const { return get(); }
    // Reads without subscribing.
    const T& peek() const {
        cell_->reactor->assert_ui_thread();
        return cell_->value;
    }

    void set(T value) const {
        cell_->reactor->assert_ui_thread();
        cell_->value = std::move(value);
        written();
    }
    // Changes the value in place; counts as a write.
    template <class F>
    void update(F&& f) const {
        cell_->reactor->assert_ui_thread();
        std::forward<F>(f)(cell_->value);
        written();
    }

    // Number of writes so far.
    std::uint64_t version() const {
        cell_->reactor->assert_ui_thread();
        return cell_->version;
    }
    explicit operator bool() const { return cell_ != nullptr; }
    // Same cell.
    friend bool operator==(const Signal& a, const Signal& b) { return a.cell_ == b.cell_; }

  private:
    void written() const {
        ++cell_->version;
        cell_->reactor->notify(cell_->subscribers);
    }
    std::shared_ptr<detail::Cell<T>> cell_;
};

}  // namespace tavlo::view
