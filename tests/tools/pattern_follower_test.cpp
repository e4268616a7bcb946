// The tests' pattern follower over the tools' checker: which blocks it fails, and that a fault
// fails the block that brings it, not every block after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace qvx::test {
namespace {

using tools::PatternWord;

// Makes count words of one tag with consecutive indices from first, so PatternRun(1, 100, 8)
// covers 100 to 107. The caller keeps first + count - 1 within the index width; the wrap test
// below splits its run in two for that reason.
std::vector<uint32_t> PatternRun(uint32_t tag, uint32_t first, uint32_t count) {
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < count; ++i) words.push_back(PatternWord(tag, first + i));
    return words;
}

TEST(PatternFollower, FailsTheBlockThatBringsAFault) {
    const struct {
        const char* name;
        // The first block ends at index 107, so 108 is due next. Starting at 109 loses one word,
        // and starting at 107 repeats one.
        std::vector<uint32_t> second;  // the block after PatternRun(1, 100, 8)
        bool passes;
        const char* named;  // what the failure names
    } cases[] = {
        {"continues", PatternRun(1, 108, 8), true, ""},
        {"a lost word", PatternRun(1, 109, 8), false, "lost 1 word"},
        {"a repeated word", {PatternWord(1, 107), PatternWord(1, 108)}, false, "repeated"},
        {"another board's word", {PatternWord(1, 108), PatternWord(2, 109)}, false, "foreign"},
        {"zero data", {0, 0}, false, "foreign"},
    };
    for (const auto& c : cases) {
        // Each case takes a new follower, because a follower carries its position from one block
        // to the next.
        PatternFollower follower(1, "board 1");
        const std::vector<uint32_t> first = PatternRun(1, 100, 8);
        ASSERT_TRUE(follower.Follow(first.data(), first.size())) << c.name;
        const ::testing::AssertionResult result = follower.Follow(c.second.data(), c.second.size());
        // AssertionResult converts to bool explicitly, hence the cast before the comparison.
        EXPECT_EQ(static_cast<bool>(result), c.passes) << c.name << ": " << result.message();
        if (!c.passes) {
            EXPECT_NE(std::string(result.message()).find(c.named), std::string::npos)
                << c.name << ": " << result.message();
        }
    }
}

TEST(PatternFollower, WrapsAtTheIndexWidth) {
    PatternFollower follower(2);
    // Four words from mask - 3 end exactly on the mask, the highest index, so the next block has
    // to begin at 0.
    const std::vector<uint32_t> before = PatternRun(2, tools::kPatternIndexMask - 3, 4);
    const std::vector<uint32_t> after = PatternRun(2, 0, 4);
    ASSERT_TRUE(follower.Follow(before.data(), before.size()));
    EXPECT_TRUE(follower.Follow(after.data(), after.size()));
}

TEST(PatternFollower, TheFirstBlockMustCarryTheBoardsTag) {
    PatternFollower follower(1, "board 1");
    const std::vector<uint32_t> other = PatternRun(2, 0, 4);
    const ::testing::AssertionResult result = follower.Follow(other.data(), other.size());
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("not a word of tag 1"), std::string::npos)
        << result.message();
}

TEST(PatternFollower, OnlyTheBrokenBlockFailsAndRestartStartsAnew) {
    PatternFollower follower(1);
    // The blocks cover 0 to 7, 10 to 17 and 18 to 25. Indices 8 and 9 are missing, and the third
    // block joins the second without a gap.
    const std::vector<uint32_t> blocks[] = {PatternRun(1, 0, 8), PatternRun(1, 10, 8),
                                            PatternRun(1, 18, 8)};
    ASSERT_TRUE(follower.Follow(blocks[0].data(), 8));
    EXPECT_FALSE(follower.Follow(blocks[1].data(), 8)) << "two words were lost";
    EXPECT_TRUE(follower.Follow(blocks[2].data(), 8)) << "the stream goes on from the gap";

    // Without this call the follower would expect 26, and the block from 5000 would fail as a gap.
    follower.Restart();
    const std::vector<uint32_t> elsewhere = PatternRun(1, 5000, 8);
    EXPECT_TRUE(follower.Follow(elsewhere.data(), 8)) << "after a restart any index may start";
}

}  // namespace
}  // namespace qvx::test
