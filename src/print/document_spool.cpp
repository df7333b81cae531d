#include "print/document_spool.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace tavlo {

namespace {

std::string reason(int error) {
    return std::generic_category().message(error);
}

}  // namespace

SpooledDocument::SpooledDocument(int descriptor) : descriptor_(descriptor) {}

SpooledDocument::~SpooledDocument() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

std::uint64_t SpooledDocument::size() const {
    return size_;
}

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

DocumentSpool::DocumentSpool(std::filesystem::path folder) : folder_(std::move(folder)) {
    if (folder_.empty()) {
        std::error_code ec;
        folder_ = std::filesystem::temp_directory_path(ec);
        if (ec) {
            folder_ = "/tmp";
        }
    }
}

std::expected<std::shared_ptr<SpooledDocument>, std::string> DocumentSpool::create() const {
    std::string name = (folder_ / "document-XXXXXX").string();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(
            fmt::format("Cannot create a spool file in {}: {}", folder_.string(), reason(errno)));
    }
    // Nameless from here on. A desk starting on the same data folder may have removed it first.
    ::unlink(name.c_str());
    return std::make_shared<SpooledDocument>(fd);
}

std::filesystem::path spool_folder(const std::filesystem::path& app_folder) {
    return app_folder / "spool";
}

std::expected<std::size_t, std::string> clear_spool(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return std::unexpected(ec.message());
    }
    std::size_t removed = 0;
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
