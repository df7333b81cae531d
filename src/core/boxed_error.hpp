#pragma once

// An error carried as its display text.

#include <string>
#include <utility>

namespace tavlo {

// An error value with a display text.
class BoxedError {
  public:
    explicit BoxedError(std::string message) : message_(std::move(message)) {}

    std::string text() const { return message_; }

  private:
    std::string message_;
};

}  // namespace tavlo
