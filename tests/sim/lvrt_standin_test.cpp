// The memory-manager stand-in: handles with LabVIEW's layout, resizes that move the block,
// resizes made to fail, and blocks told apart from another memory manager's.
#include "lvrt_standin.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

// Checks the handle functions that stand in for LabVIEW's memory manager, using a block made of a
// 32-bit count followed by its bytes. Each test leaves its handle in the fixture, whose TearDown
// disposes of it. A resize can move the block, so tests go through the handle again afterwards
// instead of keeping a block pointer. Armed resize failures are shared by the whole module and are
// reset after each test.
struct Block {
    int32_t count;
    uint8_t bytes[1];
};

// A handle points to a master pointer, which points to the block; reading it anew on each call
// finds the block after a move.
Block* BlockOf(void* handle) { return *static_cast<Block**>(handle); }

class LvStandIn : public ::testing::Test {
  protected:
    void TearDown() override {
        // Failures left over from a test that stopped early would otherwise strike resizes in the
        // next one.
        LvStandIn_FailNextResizes(0);
        if (handle_ != nullptr) {
            EXPECT_EQ(DSDisposeHandle(handle_), 0);
        }
    }
    void* handle_ = nullptr;
};

TEST_F(LvStandIn, NewHandleIsZeroedAndKnowsItsSize) {
    handle_ = DSNewHandle(24);
    ASSERT_NE(handle_, nullptr);
    ASSERT_NE(BlockOf(handle_), nullptr);
    EXPECT_EQ(DSGetHandleSize(handle_), 24u);
    const auto* bytes = reinterpret_cast<const uint8_t*>(BlockOf(handle_));
    for (int i = 0; i < 24; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST_F(LvStandIn, ResizeKeepsTheContentsAndMovesTheBlock) {
    handle_ = DSNewHandle(8);
    BlockOf(handle_)->count = 4;
    std::memcpy(BlockOf(handle_)->bytes, "abcd", 4);
    const Block* before = BlockOf(handle_);
    // The counter may already hold calls from earlier tests, so only its increase is compared.
    const uint32_t calls = LvStandIn_ResizeCalls();

    ASSERT_EQ(DSSetHandleSize(handle_, 64), 0);
    EXPECT_NE(BlockOf(handle_), before);
    EXPECT_EQ(DSGetHandleSize(handle_), 64u);
    EXPECT_EQ(BlockOf(handle_)->count, 4);
    EXPECT_EQ(std::memcmp(BlockOf(handle_)->bytes, "abcd", 4), 0);

    ASSERT_EQ(DSSetHandleSize(handle_, 6), 0);
    EXPECT_EQ(DSGetHandleSize(handle_), 6u);
    // Six bytes hold the 4-byte count and two data bytes, so only "ab" survives.
    EXPECT_EQ(std::memcmp(BlockOf(handle_)->bytes, "ab", 2), 0);
    EXPECT_EQ(LvStandIn_ResizeCalls(), calls + 2);
}

TEST_F(LvStandIn, FailedResizesChangeNothing) {
    handle_ = DSNewHandle(8);
    BlockOf(handle_)->count = 7;
    const Block* before = BlockOf(handle_);
    LvStandIn_FailNextResizes(2);
    EXPECT_NE(DSSetHandleSize(handle_, 100), 0);
    EXPECT_NE(DSSetHandleSize(handle_, 100), 0);
    EXPECT_EQ(BlockOf(handle_), before);
    EXPECT_EQ(DSGetHandleSize(handle_), 8u);
    EXPECT_EQ(BlockOf(handle_)->count, 7);
    // Two failures were armed and both are spent, so the third identical request succeeds.
    EXPECT_EQ(DSSetHandleSize(handle_, 100), 0);
    EXPECT_EQ(DSGetHandleSize(handle_), 100u);
}

TEST_F(LvStandIn, NullHandlesAreRefused) {
    EXPECT_NE(DSSetHandleSize(nullptr, 4), 0);
    EXPECT_EQ(DSGetHandleSize(nullptr), 0u);
    EXPECT_NE(DSDisposeHandle(nullptr), 0);
}

TEST_F(LvStandIn, TellsItsOwnBlocksFromOthers) {
    handle_ = DSNewHandle(8);
    EXPECT_EQ(LvStandIn_BlockIsOurs(handle_), 1);
    ASSERT_EQ(DSSetHandleSize(handle_, 40), 0);
    EXPECT_EQ(LvStandIn_BlockIsOurs(handle_), 1) << "after a resize";

    // A block of another memory manager: whatever lies before it is not this module's mark.
    alignas(std::max_align_t) unsigned char foreign[128] = {};
    // Pointing into the middle leaves 64 readable zero bytes before the block, where a mark would
    // be looked for.
    void* master = foreign + 64;
    EXPECT_EQ(LvStandIn_BlockIsOurs(&master), 0);
    void* noBlock = nullptr;
    EXPECT_EQ(LvStandIn_BlockIsOurs(&noBlock), 0);
    EXPECT_EQ(LvStandIn_BlockIsOurs(nullptr), 0);
}

}  // namespace
