#pragma once

#include <memory>
#include <string>
#include <utility>

namespace tavlo {

// An error value with a display text, made from a message or wrapping a lower error. The display
// text of a wrapping error is its own message followed by ": " and the wrapped error's text.
class BoxedError {
  public:
    explicit BoxedError(std::string message) : message_(std::move(message)) {}
    BoxedError(std::string message, BoxedError cause)
        : message_(std::move(message)), cause_(std::make_shared<BoxedError>(std::move(cause))) {}

    const std::string& message() const { return message_; }
    const BoxedError* cause() const { return cause_.get(); }

    std::string text() const { return cause_ ? message_ + ": " + cause_->text() : message_; }

  private:
    std::string message_;
    std::shared_ptr<const BoxedError> cause_;
};

}  // namespace tavlo
