#pragma once

// The wall clock, handed to whatever stamps or reads the time of day, and the steady clock, handed
// to whatever measures how long something lasted, so that a test can set either.

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

namespace tavlo {

// The system clock, or the reading function it was made with. A value: copies read the same
// time. now() runs on the caller's thread; a reading function must be safe wherever its clock
// goes (the log's is read by every thread that logs).
class Clock {
  public:
    using time_point = std::chrono::system_clock::time_point;
    using duration = std::chrono::system_clock::duration;

    // The system clock.
    Clock() = default;
    explicit Clock(std::function<time_point()> read) : read_(std::move(read)) {}

    time_point now() const { return read_ ? read_() : std::chrono::system_clock::now(); }
    // unix_seconds of now().
    std::uint64_t unix_seconds() const;

  private:
    std::function<time_point()> read_;
};

// The steady clock, or the reading function it was made with; as Clock otherwise. Unlike the wall
// clock it never jumps when the time of day is set.
class SteadyClock {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    SteadyClock() = default;
    explicit SteadyClock(std::function<time_point()> read) : read_(std::move(read)) {}

    time_point now() const { return read_ ? read_() : std::chrono::steady_clock::now(); }

  private:
    std::function<time_point()> read_;
};

// Whole seconds since 1970-01-01 00:00:00 UTC, the fraction dropped; 0 for a time before 1970.
std::uint64_t unix_seconds(Clock::time_point at);

}  // namespace tavlo
