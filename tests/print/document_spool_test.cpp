#include "print/document_spool.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

    const auto missing = DocumentSpool(scratch.path / "gone").create();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Cannot create a spool file in " + (scratch.path / "gone").string() +
                                   ": No such file or directory");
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

}  // namespace
}  // namespace tavlo
