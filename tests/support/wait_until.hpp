#pragma once

// Waiting in a test for something another thread or process brings about.

#include <chrono>
#include <thread>

namespace tavlo::test {

// Asks `predicate` every few milliseconds until it holds; false when `limit` ran out first. The
// limit guards against hangs only: generous for a loaded machine, never a timing check.
template <class Predicate>
bool wait_until(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace tavlo::test
