// The checker thread: every handed block is checked, a fault is found at its record, and a
// full queue leaves blocks unchecked instead of holding the transfer loop.
#include "block_checker.h"

#include <gtest/gtest.h>

namespace qvx::tools {
namespace {

constexpr RecordLayout kTwoBoards{64, 64};

// Fills the array as a transfer of record number `record` would: board A's block, then B's.
void FillRecord(uint32_t* words, uint64_t record, RecordLayout layout) {
    for (uint32_t i = 0; i < layout.wordsA; ++i) {
        words[i] = PatternWord(1, static_cast<uint32_t>(record * layout.wordsA + i));
    }
    for (uint32_t i = 0; i < layout.wordsB; ++i) {
        words[layout.wordsA + i] =
            PatternWord(2, static_cast<uint32_t>(record * layout.wordsB + i));
    }
}

TEST(BlockChecker, ChecksEveryHandedBlock) {
    // A queue deeper than the run: no block can find it full, however the threads run.
    BlockChecker checker(kTwoBoards, 256);
    for (uint64_t record = 0; record < 200; ++record) {
        FillRecord(checker.NextArray(), record, kTwoBoards);
        checker.Delivered();
    }
    checker.Finish();
    EXPECT_EQ(checker.BlocksChecked(), 200u);
    EXPECT_EQ(checker.BlocksUnchecked(), 0u);
    EXPECT_TRUE(checker.Clean());
    EXPECT_EQ(checker.WordsLost(), 0u);
    EXPECT_EQ(checker.FirstStream(0).tag, 1u);
    EXPECT_EQ(checker.FirstStream(1).tag, 2u);
    EXPECT_EQ(checker.FirstStream(1).words, 200u * 64u);
}

TEST(BlockChecker, FaultIsReportedAtItsRecord) {
    BlockChecker checker(kTwoBoards, 64);
    for (uint64_t record = 0; record < 10; ++record) {
        uint32_t* array = checker.NextArray();
        FillRecord(array, record, kTwoBoards);
        if (record == 6) array[kTwoBoards.wordsA + 3] = 0;  // a stale word in board B's block
        checker.Delivered();
    }
    checker.Finish();
    ASSERT_EQ(checker.BlocksUnchecked(), 0u);
    EXPECT_FALSE(checker.Clean());
    ASSERT_TRUE(checker.FirstFault());
    EXPECT_EQ(checker.FirstFault()->kind, FaultKind::ForeignTag);
    EXPECT_EQ(checker.FirstFault()->at.record, 6u);
    EXPECT_EQ(checker.FirstFault()->at.board, 1);
    EXPECT_EQ(checker.FirstFault()->at.offset, 3u);
}

// A producer that outruns a queue of two: the blocks that find it full are counted, and the
// stream is checked on from the next block without the gap being taken for lost words.
TEST(BlockChecker, FullQueueLeavesBlocksUncheckedNotLost) {
    BlockChecker checker(kTwoBoards, 2);
    for (uint64_t record = 0; record < 2000; ++record) {
        FillRecord(checker.NextArray(), record, kTwoBoards);
        checker.Delivered();
    }
    checker.Finish();
    EXPECT_EQ(checker.BlocksChecked() + checker.BlocksUnchecked(), 2000u);
    EXPECT_GT(checker.BlocksUnchecked(), 0u) << "2000 blocks never filled a queue of two";
    EXPECT_TRUE(checker.Clean());
    EXPECT_EQ(checker.WordsLost(), 0u);
}

TEST(BlockChecker, GapInARecordOfTheSameRunIsLost) {
    BlockChecker checker(RecordLayout{32, 0}, 8);
    for (uint64_t record = 0; record < 4; ++record) {
        uint32_t* array = checker.NextArray();
        // Record 2 starts 5 words late: the board dropped them.
        const uint64_t skip = record >= 2 ? 5 : 0;
        for (uint32_t i = 0; i < 32; ++i) {
            array[i] = PatternWord(1, static_cast<uint32_t>(record * 32 + i + skip));
        }
        checker.Delivered();
    }
    checker.Finish();
    EXPECT_FALSE(checker.Clean());
    EXPECT_EQ(checker.WordsLost(), 5u);
    ASSERT_TRUE(checker.FirstFault());
    EXPECT_EQ(checker.FirstFault()->kind, FaultKind::Lost);
    EXPECT_EQ(checker.FirstFault()->at.record, 2u);
}

TEST(BlockChecker, FinishWithNothingHandedEndsTheThread) {
    BlockChecker checker(kTwoBoards);
    checker.Finish();
    checker.Finish();  // a second call is harmless
    EXPECT_EQ(checker.BlocksChecked(), 0u);
    EXPECT_TRUE(checker.Clean());
}

}  // namespace
}  // namespace qvx::tools
