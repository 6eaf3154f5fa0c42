// The latest-value mailbox: a writer that outpaces the reader replaces what
// waits, and only the first value since a take asks for a wake-up, so that
// one is never lost and never doubled.
#include "ground/latest_value.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavolir::test {
namespace {

TEST(LatestValue, OnlyTheLatestWaitsAndOnlyTheFirstSinceATakeWakes) {
    TLatestValue<std::string> box;
    EXPECT_FALSE(box.Take());
    EXPECT_TRUE(box.Put("one")) << "nothing waited: wake the reader";
    EXPECT_FALSE(box.Put("two")) << "a wake-up is on its way";
    EXPECT_EQ(box.Take(), "two");
    EXPECT_FALSE(box.Take()) << "taken: empty again";
    EXPECT_TRUE(box.Put("three")) << "after a take the next value wakes again";
    EXPECT_EQ(box.Take(), "three");
}

} // namespace
} // namespace tavolir::test
