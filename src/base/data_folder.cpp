/*
 * Finds the per-user data folder by trying XDG_DATA_HOME, then HOME, then the passwd entry of the
 * real user id, failing only when none gives a usable path.
 */
#include "base/data_folder.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tavlo {

std::expected<std::filesystem::path, std::string> user_data_folder() {
    // The environment is read while the program starts; nothing of ours changes it.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        std::filesystem::path p(xdg);
        // A relative XDG_DATA_HOME is ignored and falls through to HOME.
        if (p.is_absolute()) {
            return p;
        }
    }
    if (const char* home = std::getenv("HOME"); home && *home) {  // NOLINT(concurrency-mt-unsafe)
        return std::filesystem::path(home) / ".local" / "share";
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it sets no limit; the buffer is then 16384 bytes.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    // Any nonzero result, or no entry found, falls through to the error.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir) {
        return std::filesystem::path(found->pw_dir) / ".local" / "share";
    }
    return std::unexpected(std::string("cannot find the per-user data folder"));
}

}  // namespace tavlo
