#pragma once

// A small file system of its own for tests of a full disk or of one that cannot be written: a
// tmpfs of a few bytes mounted on a fresh folder. Mounting needs the privilege to (root, as in CI);
// without it nothing is mounted and mounted() says so, for the test to skip.

#include <stdlib.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace tavlo::test {

class SmallTmpfs {
  public:
    explicit SmallTmpfs(std::size_t bytes) {
        char pattern[] = "/tmp/tavlo-small-disk-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            return;
        }
        folder_ = pattern;
        mounted_ =
            ::mount("tmpfs", pattern, "tmpfs", MS_NOSUID | MS_NODEV, options(bytes).c_str()) == 0;
    }
    ~SmallTmpfs() {
        if (mounted_) {
            ::umount2(folder_.c_str(), MNT_DETACH);
        }
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const { return mounted_; }
    const std::filesystem::path& folder() const { return folder_; }

    // Room again (or less): the same files, another size.
    bool resize(std::size_t bytes) {
        return mounted_ && ::mount("tmpfs", folder_.c_str(), "tmpfs",
                                   MS_REMOUNT | MS_NOSUID | MS_NODEV, options(bytes).c_str()) == 0;
    }

    // Read-only from now on, for root too (whom mode bits do not stop).
    bool make_read_only() {
        return mounted_ && ::mount("tmpfs", folder_.c_str(), "tmpfs",
                                   MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
    }

    // The bytes its files take now, named or not.
    std::uint64_t used_bytes() const {
        struct statvfs fs{};
        if (::statvfs(folder_.c_str(), &fs) != 0) {
            return 0;
        }
        return static_cast<std::uint64_t>(fs.f_blocks - fs.f_bfree) * fs.f_frsize;
    }

  private:
    static std::string options(std::size_t bytes) {
        return "size=" + std::to_string(bytes) + ",mode=0700";
    }

    std::filesystem::path folder_;
    bool mounted_ = false;
};

}  // namespace tavlo::test
