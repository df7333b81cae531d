/*
 * Holds documents waiting to print in files that lose their name as soon as they are made, so they
 * disappear once their descriptor closes. DocumentSpool::make tries the given folder, then the
 * system temporary folder, then an anonymous memory file, and stops early when the error is a full
 * disk or quota. create wraps the result in a SpooledDocument, while place only probes where a
 * file would land. A SpooledDocument appends at its current size and reads at any offset. At
 * startup, prepare_spool clears leftovers and picks the folder to use.
 */
#include "print/document_spool.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/logging.hpp"
#include "core/log_targets.hpp"

namespace tavlo {

namespace {

std::string reason(int error) {
    return std::generic_category().message(error);
}

// No room: the file fails rather than go elsewhere, as it would on a full disk while writing.
bool out_of_room(int error) {
    return error == ENOSPC || error == EDQUOT;
}

// A file of `folder` that has no name from the moment it is made; the errno when none can be.
std::expected<int, int> nameless_file(const std::filesystem::path& folder) {
    // mkostemp rewrites the trailing XXXXXX in place, so it needs a mutable copy. O_CLOEXEC keeps
    // the descriptor out of child processes.
    std::string name = (folder / "document-XXXXXX").string();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        // errno is taken at once, before any later call can overwrite it.
        return std::unexpected(errno);
    }
    // A desk starting on the same data folder may have removed it first.
    ::unlink(name.c_str());
    return fd;
}

std::string cannot_create(const std::filesystem::path& folder, int error) {
    return fmt::format("Cannot create a spool file in {}: {}", folder.string(), reason(error));
}

std::filesystem::path temporary_folder() {
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    // If no temporary directory can be found, /tmp is used.
    return ec ? std::filesystem::path("/tmp") : folder;
}

}  // namespace

// Takes ownership of the descriptor; the destructor closes it.
SpooledDocument::SpooledDocument(int descriptor) : descriptor_(descriptor) {}

SpooledDocument::~SpooledDocument() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

std::uint64_t SpooledDocument::size() const {
    return size_;
}

// Reads up to out.size() bytes at offset and may return fewer. An empty span returns 0 without a
// read, so every other success is positive and callers can rely on progress. Interrupted reads are
// retried.
std::expected<std::size_t, std::string> SpooledDocument::read_at(std::uint64_t offset,
                                                                 std::span<char> out) const {
    if (out.empty()) {
        return 0;
    }
    while (true) {
        const ssize_t n = ::pread(descriptor_, out.data(), out.size(), static_cast<off_t>(offset));
        if (n > 0) {
            return static_cast<std::size_t>(n);
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The file is ours alone: ending before its size means it was cut short under us.
        return std::unexpected(fmt::format("Cannot read the spooled file: {}",
                                           n == 0 ? "it ended early" : reason(errno)));
    }
}

// Appends at size_, advancing it after each partial write. For example, if 4 of 10 bytes land, the
// remaining 6 go at the new offset. On failure, size_ still counts the bytes already written. A
// write of 0 bytes is reported as no space.
std::expected<void, std::string> SpooledDocument::write(std::string_view piece) {
    while (!piece.empty()) {
        const ssize_t n =
            ::pwrite(descriptor_, piece.data(), piece.size(), static_cast<off_t>(size_));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::unexpected(fmt::format("Cannot write the file to the spool folder: {}",
                                               reason(n < 0 ? errno : ENOSPC)));
        }
        size_ += static_cast<std::uint64_t>(n);
        piece.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<std::string, std::string> SpooledDocument::read_all() const {
    // An empty file returns an empty string without reading. Otherwise each read_at advances done
    // or fails, so the loop always ends.
    std::string out(static_cast<std::size_t>(size_), '\0');
    std::size_t done = 0;
    while (done < out.size()) {
        auto n = read_at(done, std::span<char>(out.data() + done, out.size() - done));
        if (!n) {
            return std::unexpected(std::move(n.error()));
        }
        done += *n;
    }
    return out;
}

// An empty folder means the temporary folder. Both folders are fixed at construction.
DocumentSpool::DocumentSpool(std::filesystem::path folder)
    : folder_(std::move(folder)), temporary_(temporary_folder()) {
    if (folder_.empty()) {
        folder_ = temporary_;
    }
}

// Example: if folder_ fails with EACCES and temporary_ with ENOSPC, the result is the temporary
// folder's error. If memfd_create also fails, the message reports folder_'s first error, not the
// memfd error.
std::expected<DocumentSpool::Made, std::string> DocumentSpool::make() const {
    auto in_folder = nameless_file(folder_);
    if (in_folder) {
        return Made{.descriptor = *in_folder, .place = folder_};
    }
    if (out_of_room(in_folder.error())) {
        return std::unexpected(cannot_create(folder_, in_folder.error()));
    }
    // Skips a second identical attempt, as when the folder was empty and became the temporary
    // folder.
    if (temporary_ != folder_) {
        auto in_temporary = nameless_file(temporary_);
        if (in_temporary) {
            return Made{.descriptor = *in_temporary, .place = temporary_};
        }
        if (out_of_room(in_temporary.error())) {
            return std::unexpected(cannot_create(temporary_, in_temporary.error()));
        }
    }
    // No folder takes a file at all: memory is what is left.
    const int fd = ::memfd_create("tavlo-document", MFD_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(cannot_create(folder_, in_folder.error()));
    }
    // No place marks a file held in memory.
    return Made{.descriptor = fd, .place = std::nullopt};
}

std::expected<std::shared_ptr<SpooledDocument>, std::string> DocumentSpool::create() const {
    auto made = make();
    if (!made) {
        return std::unexpected(std::move(made.error()));
    }
    return std::make_shared<SpooledDocument>(made->descriptor);
}

// Probes by making a file and closing it at once. Because it has no name, nothing stays behind.
// The result is the folder used, or none for memory.
std::expected<std::optional<std::filesystem::path>, std::string> DocumentSpool::place() const {
    auto made = make();
    if (!made) {
        return std::unexpected(std::move(made.error()));
    }
    ::close(made->descriptor);
    return std::move(made->place);
}

std::filesystem::path spool_folder(const std::filesystem::path& app_folder) {
    return app_folder / "spool";
}

// Returns folder when the probe fails or lands there; otherwise it returns the temporary folder,
// in the memory case too.
std::filesystem::path prepare_spool(const std::filesystem::path& folder) {
    // Files a desk killed mid-print left behind.
    if (auto cleared = clear_spool(folder); !cleared) {
        log::warn(log::app, "failed to prepare the spool folder {}: {}", folder.string(),
                  cleared.error());
    } else if (*cleared > 0) {
        log::info(log::app, "removed {} file(s) left in the spool folder", *cleared);
    }
    auto place = DocumentSpool(folder).place();
    // A full disk fails each file as it comes, wherever it is.
    if (!place || *place == folder) {
        return folder;
    }
    // Recomputed here rather than taken from the spool, which keeps it private.
    const std::filesystem::path temporary = temporary_folder();
    if (*place) {
        log::warn(log::app,
                  "The spool folder {} cannot be written; files wait in {} until they print",
                  folder.string(), (*place)->string());
    } else {
        log::warn(log::app,
                  "Neither the spool folder {} nor {} can be written; files wait in memory until "
                  "they print",
                  folder.string(), temporary.string());
    }
    return temporary;
}

// Creates the folder if missing, then removes every entry that is not a directory and counts the
// removals. A failure on a single entry is ignored; only creation or listing errors fail the call.
std::expected<std::size_t, std::string> clear_spool(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return std::unexpected(ec.message());
    }
    std::size_t removed = 0;
    // increment(ec) ends the loop with ec set instead of throwing when a listing step fails.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code gone;
        if (!it->is_directory(gone) && std::filesystem::remove(it->path(), gone)) {
            ++removed;
        }
    }
    if (ec) {
        return std::unexpected(ec.message());
    }
    return removed;
}

}  // namespace tavlo
