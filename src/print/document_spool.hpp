#pragma once

// Where an order file waits between its download and its Print-Job: a file of the spool folder,
// not a buffer in memory, so that the desk's memory does not grow with the files it holds,
// however many and however large (memory only when no folder at all can be written).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "http/http_client.hpp"

namespace tavlo {

// One document in the spool: a file that has no name from the moment it is made, so that its
// blocks go back to the disk when the last holder drops it, also when the desk is killed. The
// download appends to it (as the response sink); the slicer and the Print-Job read it at any
// offset. Appends and reads never overlap (a download has ended before anything reads the file).
class SpooledDocument final : public BodySource, public BodySink {
  public:
    // Takes `descriptor`, a file open for reading and writing.
    explicit SpooledDocument(int descriptor);
    ~SpooledDocument() override;
    SpooledDocument(const SpooledDocument&) = delete;
    SpooledDocument& operator=(const SpooledDocument&) = delete;

    std::uint64_t size() const override;
    // "Cannot read the spooled file: {}" with the system's reason.
    std::expected<std::size_t, std::string> read_at(std::uint64_t offset,
                                                    std::span<char> out) const override;
    // Appends `piece`. "Cannot write the file to the spool folder: {}" with the system's reason
    // ("No space left on device" on a full disk).
    std::expected<void, std::string> write(std::string_view piece) override;

    // The whole file, for tests and small documents.
    std::expected<std::string, std::string> read_all() const;
    // For a reader of its own (the PDF slicer): positioned reads only, so that offsets are shared
    // with nobody.
    int descriptor() const { return descriptor_; }

  private:
    int descriptor_ = -1;
    std::uint64_t size_ = 0;
};

// Makes the documents of one folder.
class DocumentSpool {
  public:
    // `folder` empty: the system's temporary folder.
    explicit DocumentSpool(std::filesystem::path folder = {});

    // A new, empty document in the folder; when no file can be made there for another reason
    // than a full disk (the folder is missing, read-only or another user's), in the system's
    // temporary folder, and when not there either, in memory: a file with nowhere to wait would
    // fail at every delivery of its message. "Cannot create a spool file in {}: {}" with the
    // folder and the system's reason: the folder's, or the temporary folder's when that is full.
    std::expected<std::shared_ptr<SpooledDocument>, std::string> create() const;

    // Where create() puts a document now: the folder, the temporary folder, or nullopt for
    // memory. Found by making one and dropping it; the error text as create() gives it.
    std::expected<std::optional<std::filesystem::path>, std::string> place() const;

    const std::filesystem::path& folder() const { return folder_; }

  private:
    // A new nameless file open for reading and writing, and where it is (nullopt: in memory).
    struct Made {
        int descriptor = -1;
        std::optional<std::filesystem::path> place;
    };
    std::expected<Made, std::string> make() const;

    std::filesystem::path folder_;
    std::filesystem::path temporary_;
};

// The spool folder of the application folder: {app}/spool.
std::filesystem::path spool_folder(const std::filesystem::path& app_folder);

// At start-up: prepares the spool folder `folder` (clear_spool) and returns where documents are
// to be made: `folder`, or, when it cannot be made or written, the system's temporary folder, with
// one warning that names both (and says when documents must wait in memory instead).
std::filesystem::path prepare_spool(const std::filesystem::path& folder);

// Makes `folder` when it is missing and removes every file in it. A document loses
// its name right after it is made, so only a desk killed in that moment leaves one behind; one that
// another desk on the same data folder still holds open is not disturbed by the removal. Returns
// how many it removed, or why the folder could not be made or read.
std::expected<std::size_t, std::string> clear_spool(const std::filesystem::path& folder);

}  // namespace tavlo
