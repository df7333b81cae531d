#pragma once

// A request body part for tests of bodies read as they go out: bytes in memory handed out a few
// at a time, and a failure from a given offset on.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "http/http_client.hpp"

namespace tavlo::test {

// A body part read as it goes out, at most `piece` bytes a read; a read at or past `fail_at`
// fails.
class PieceSource final : public BodySource {
  public:
    PieceSource(std::string bytes, std::size_t piece,
                std::optional<std::uint64_t> fail_at = std::nullopt)
        : bytes_(std::move(bytes)), piece_(piece), fail_at_(fail_at) {}

    std::uint64_t size() const override { return bytes_.size(); }
    std::expected<std::size_t, std::string> read_at(std::uint64_t offset,
                                                    std::span<char> out) const override {
        if (fail_at_ && offset >= *fail_at_) {
            return std::unexpected(std::string("the source broke"));
        }
        const std::size_t n = std::min({out.size(), piece_, bytes_.size() - offset});
        std::copy_n(bytes_.data() + offset, n, out.data());
        return n;
    }

  private:
    std::string bytes_;
    std::size_t piece_;
    std::optional<std::uint64_t> fail_at_;
};

}  // namespace tavlo::test
