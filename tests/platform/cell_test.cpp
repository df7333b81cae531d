/*
 * Checks that a Cell<std::string> built from a source object is a handle on it: every copy reads
 * the source's current value through peek and writes through its set. A Cell with no source reads
 * an empty string and drops writes.
 */
#include "platform/cell.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tavlo {
namespace {

using ::testing::ElementsAre;

// A source cell like the page's: copies are handles on one value.
struct SharedText {
    std::shared_ptr<std::string> value = std::make_shared<std::string>("shown");
    std::shared_ptr<std::vector<std::string>> writes = std::make_shared<std::vector<std::string>>();
    const std::string& peek() const { return *value; }
    // set is const yet writes through the shared pointers, so a const Cell can still change the
    // one value.
    void set(std::string text) const {
        writes->push_back(text);
        *value = std::move(text);
    }
};

TEST(Cell, CopiesReadAndWriteTheOneSource) {
    SharedText source;
    const Cell<std::string> cell = source;
    const Cell<std::string> copy = cell;  // a task takes its own copy
    EXPECT_EQ(copy.peek(), "shown");

    copy.set("first");
    *source.value = "changed elsewhere";
    EXPECT_EQ(cell.peek(), "changed elsewhere");
    cell.set("second");

    EXPECT_THAT(*source.writes, ElementsAre("first", "second"));
    EXPECT_EQ(copy.peek(), "second");
}

TEST(Cell, WithoutSourceReadsEmptyAndDropsWrites) {
    const Cell<std::string> cell;
    cell.set("lost");
    EXPECT_EQ(cell.peek(), "");
}

}  // namespace
}  // namespace tavlo
