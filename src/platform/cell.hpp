#pragma once

// One cell of the page's state as the tasks that read and write it see it. Anything with
// `peek() const` and `set(T) const` converts to it, the page's desktop::Signal<T> included, so
// the tasks know nothing of the UI layer and tests hand in plain recording cells.
//
// A cell belongs to one thread (a Signal to the UI thread): a task reads and writes it on the
// thread it runs on, so a task that holds cells runs on the thread that owns them.

#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

namespace tavlo {

template <class T>
class Cell {
  public:
    // Reads as T{}; writes go nowhere.
    Cell() = default;

    template <class C>
        requires(!std::same_as<std::remove_cvref_t<C>, Cell>) &&
                std::copy_constructible<std::remove_cvref_t<C>> &&
                requires(const std::remove_cvref_t<C>& cell, T value) {
                    { cell.peek() } -> std::convertible_to<T>;
                    cell.set(std::move(value));
                }
    Cell(C&& cell)  // NOLINT(google-explicit-constructor): a Signal is passed as it is
        : held_(std::make_shared<const Held<std::remove_cvref_t<C>>>(std::forward<C>(cell))) {}

    // The value now, without subscribing anything to it.
    T peek() const { return held_ ? T(held_->peek()) : T{}; }
    void set(T value) const {
        if (held_) {
            held_->set(std::move(value));
        }
    }

  private:
    struct Base {
        virtual ~Base() = default;
        virtual T peek() const = 0;
        virtual void set(T value) const = 0;
    };
    template <class C>
    struct Held final : Base {
        explicit Held(C c) : cell(std::move(c)) {}
        T peek() const override { return cell.peek(); }
        void set(T value) const override { cell.set(std::move(value)); }
        C cell;
    };

    std::shared_ptr<const Base> held_;
};

}  // namespace tavlo
