#include "print/document_spool.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/logging.hpp"
#include "support/small_tmpfs.hpp"

namespace tavlo {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        out.push_back(entry.path());
    }
    return out;
}

class ScratchFolder {
  public:
    ScratchFolder() {
        char pattern[] = "/tmp/tavlo-spool-test-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// A document is written piece by piece and read back from any offset; it has no name in its
// folder at any time, so nothing of it is left there.
TEST(SpooledDocument, IsWrittenInPiecesReadAtAnyOffsetAndHasNoName) {
    ScratchFolder scratch;
    const DocumentSpool spool(scratch.path);
    auto document = spool.create();
    ASSERT_TRUE(document) << document.error();
    EXPECT_TRUE(entries(scratch.path).empty());

    std::string bytes;
    for (int i = 0; i < 1000; ++i) {
        const std::string piece = std::to_string(i) + std::string(i % 7, '\0') + "|";
        ASSERT_TRUE((*document)->write(piece));
        bytes += piece;
    }
    EXPECT_EQ((*document)->size(), bytes.size());
    EXPECT_EQ((*document)->read_all().value(), bytes);
    char out[10];
    auto read = (*document)->read_at(1234, out);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(std::string(out, *read), bytes.substr(1234, *read));
    EXPECT_TRUE(entries(scratch.path).empty());
}

// Start-up removes whatever a desk killed at the wrong moment left in the spool, and makes the
// folder when it is missing; a document another desk still holds is not disturbed.
TEST(ClearSpool, RemovesLeftoversAndMakesAMissingFolder) {
    ScratchFolder scratch;
    const fs::path folder = scratch.path / "spool";
    ASSERT_EQ(clear_spool(folder).value(), 0u);
    EXPECT_TRUE(fs::is_directory(folder));

    auto held = DocumentSpool(folder).create().value();
    ASSERT_TRUE(held->write("still printing"));
    for (const char* name : {"document-AbC123", "document-x", "other"}) {
        std::ofstream(folder / name) << "left by a killed desk";
    }
    EXPECT_EQ(clear_spool(folder).value(), 3u);
    EXPECT_TRUE(entries(folder).empty());
    EXPECT_EQ(held->read_all().value(), "still printing");

    std::ofstream(scratch.path / "file") << "not a folder";
    EXPECT_FALSE(clear_spool(scratch.path / "file"));
}

// On a full disk a write fails with the system's reason; a dropped document gives its blocks back.
TEST(SpooledDocument, AFullDiskFailsTheWriteAndADroppedDocumentFreesItsBlocks) {
    test::SmallTmpfs disk(1024 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here (it takes root)";
    }
    const DocumentSpool spool(disk.folder());
    const std::uint64_t empty = disk.used_bytes();
    auto document = spool.create().value();
    ASSERT_TRUE(document->write(std::string(512 * 1024, 'a')));
    EXPECT_GE(disk.used_bytes(), empty + 512 * 1024);
    const auto full = document->write(std::string(1024 * 1024, 'b'));
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), "Cannot write the file to the spool folder: No space left on device");
    document.reset();
    EXPECT_EQ(disk.used_bytes(), empty);
}

// TMPDIR for the scope, as the system's temporary folder.
class TemporaryFolder {
  public:
    explicit TemporaryFolder(const fs::path& folder) {
        if (const char* value = std::getenv("TMPDIR")) {
            earlier_ = value;
        }
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TemporaryFolder() {
        if (earlier_) {
            ::setenv("TMPDIR", earlier_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  private:
    std::optional<std::string> earlier_;
};

enum class Folder {
    Writable,
    CannotBeMade,  // its parent is read-only
    ReadOnly,      // it is there, read-only
};

enum class Place { Spool, Temporary, Memory };

struct Unwritable {
    const char* name;
    Folder spool;
    bool temporary_writable;
    Place documents;
    // The warnings start-up logs: the spool folder's preparation, and where the files go instead.
    std::size_t prepare_warnings;
    const char* instead;  // nullptr: none
};

void PrintTo(const Unwritable& c, std::ostream* out) {
    *out << c.name;
}

constexpr const char* kTemporaryInstead = "cannot be written; files wait in ";
constexpr const char* kMemoryInstead = "can be written; files wait in memory until they print";

class SpoolThatCannotBeWritten : public ::testing::TestWithParam<Unwritable> {};

// Where start-up sends the documents, and what it says: the spool folder while it takes files,
// else the system's temporary folder, and memory when neither does; each document there is
// written and read back whole and leaves no name behind.
TEST_P(SpoolThatCannotBeWritten, SendsTheDocumentsWhereTheyCanWaitWithOneWarning) {
    const Unwritable& c = GetParam();
    // Read-only file systems: mode bits do not stop root.
    test::SmallTmpfs locked(1024 * 1024);
    if (!locked.mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here (it takes root)";
    }
    ScratchFolder scratch;
    fs::create_directories(locked.folder() / "spool");
    fs::create_directories(locked.folder() / "tmp");
    ASSERT_TRUE(locked.make_read_only());
    const fs::path writable_temporary = scratch.path / "tmp";
    fs::create_directories(writable_temporary);
    const fs::path temporary = c.temporary_writable ? writable_temporary : locked.folder() / "tmp";
    const TemporaryFolder tmpdir(temporary);
    fs::path folder = scratch.path / "tavlo" / "spool";
    if (c.spool == Folder::CannotBeMade) {
        folder = locked.folder() / "tavlo" / "spool";
    } else if (c.spool == Folder::ReadOnly) {
        folder = locked.folder() / "spool";
    }

    log::LogCapture capture;
    const fs::path chosen = prepare_spool(folder);
    EXPECT_EQ(capture.count("failed to prepare the spool folder " + folder.string()),
              c.prepare_warnings);
    std::size_t warnings = 0;
    for (const log::Record& record : capture.records()) {
        warnings += record.level == log::Level::Warn ? 1 : 0;
        if (c.instead && record.message.find(c.instead) != std::string::npos) {
            // Names both folders.
            EXPECT_NE(record.message.find(folder.string()), std::string::npos) << record.message;
            EXPECT_NE(record.message.find(temporary.string()), std::string::npos) << record.message;
        }
    }
    EXPECT_EQ(warnings, c.prepare_warnings + (c.instead ? 1 : 0));
    EXPECT_EQ(capture.count(c.instead ? c.instead : "files wait in"), c.instead ? 1u : 0u);

    const DocumentSpool spool(chosen);
    const auto place = spool.place();
    ASSERT_TRUE(place) << place.error();
    const std::optional<fs::path> expected = c.documents == Place::Spool ? folder
                                             : c.documents == Place::Temporary
                                                 ? temporary
                                                 : std::optional<fs::path>();
    EXPECT_EQ(*place, expected);
    auto document = spool.create();
    ASSERT_TRUE(document) << document.error();
    const std::string bytes(300 * 1024, 'x');
    ASSERT_TRUE((*document)->write(bytes));
    EXPECT_EQ((*document)->read_all().value(), bytes);
    if (expected) {
        EXPECT_TRUE(entries(*expected).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, SpoolThatCannotBeWritten,
    ::testing::Values(Unwritable{"Writable", Folder::Writable, true, Place::Spool, 0, nullptr},
                      Unwritable{"CannotBeMade", Folder::CannotBeMade, true, Place::Temporary, 1,
                                 kTemporaryInstead},
                      Unwritable{"ReadOnly", Folder::ReadOnly, true, Place::Temporary, 0,
                                 kTemporaryInstead},
                      Unwritable{"NorTheTemporaryFolder", Folder::CannotBeMade, false,
                                 Place::Memory, 1, kMemoryInstead}),
    [](const ::testing::TestParamInfo<Unwritable>& info) { return std::string(info.param.name); });

// A full disk where the documents go instead fails the file as a full spool folder does, and
// memory is no way round it.
TEST(DocumentSpool, AFullTemporaryFolderFailsTheFileAsAFullSpoolFolderDoes) {
    test::SmallTmpfs disk(1024 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here (it takes root)";
    }
    ScratchFolder scratch;
    std::ofstream(scratch.path / "file") << "not a folder";
    const TemporaryFolder tmpdir(disk.folder());
    const DocumentSpool spool(scratch.path / "file" / "spool");
    ASSERT_EQ(spool.place().value(), std::optional<fs::path>(disk.folder()));
    auto document = spool.create().value();
    const auto full = document->write(std::string(2 * 1024 * 1024, 'b'));
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), "Cannot write the file to the spool folder: No space left on device");
}

}  // namespace
}  // namespace tavlo
