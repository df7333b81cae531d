/*
 * Builds each Print-Job's name from a cleaned order id, the file's one-based position and count,
 * and a random token, and compares a name CUPS shows with the one sent; every call to
 * make_job_name draws a fresh token.
 */
#include "print/job_name.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <mutex>
#include <random>

namespace tavlo {

namespace {

bool kept_in_name(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == ':';
}

// 48 random bits: two attempts of one desk never share a token.
std::uint64_t next_token() {
    // Both statics are shared by every caller, so the mutex serialises use of the one generator
    // across threads.
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    std::lock_guard lock(mutex);
    return generator() & 0xFFFF'FFFF'FFFFULL;
}

}  // namespace

std::string make_job_name(const std::optional<std::string>& order_id, std::size_t position,
                          std::size_t count) {
    std::string name;
    if (order_id && !order_id->empty()) {
        name = "order ";
        const std::string_view id = std::string_view(*order_id).substr(0, kJobNameOrderLimit);
        for (const char c : id) {
            name += kept_in_name(c) ? c : '_';
        }
        name += ' ';
    }
    // Position is zero-based, so position 0 of 3 gives "file 1/3", followed by the token
    // zero-padded to 12 hex digits.
    name += fmt::format("file {}/{} {:012x}", position + 1, count, next_token());
    return name;
}

bool is_our_job_name(const std::optional<std::string>& shown, std::string_view ours) {
    // An absent name never matches, even when `ours` is empty.
    return shown && *shown == ours;
}

}  // namespace tavlo
