#pragma once

// The write side of one state cell of the page, as the administration tasks see it. Anything with
// a `set(T) const` converts to it, the page's desktop::Signal<T> included, so the tasks know
// nothing of the UI layer and tests hand in plain recording cells.

#include <concepts>
#include <functional>
#include <type_traits>
#include <utility>

namespace tavlo {

template <class T>
class CellWriter {
  public:
    // Writes go nowhere.
    CellWriter() = default;

    template <class Cell>
        requires(!std::same_as<std::remove_cvref_t<Cell>, CellWriter>) &&
                requires(const std::remove_cvref_t<Cell>& cell, T value) {
                    cell.set(std::move(value));
                }
    CellWriter(Cell&& cell)  // NOLINT(google-explicit-constructor): a Signal is passed as it is
        : set_([cell = std::forward<Cell>(cell)](T value) { cell.set(std::move(value)); }) {}

    // Called on the thread the task runs on; a Signal requires that to be the UI thread.
    void set(T value) const {
        if (set_) {
            set_(std::move(value));
        }
    }

  private:
    std::function<void(T)> set_;
};

}  // namespace tavlo
