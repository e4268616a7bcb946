// Block transfers: the DMA into the capture buffer, the copy to the caller, the full buffer,
// refused blocks, failed DMA, the engine after the close, and the interrupt time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "acquisition_fixture.h"

namespace qvx::test {
namespace {

// The status given to the failing DMA; the same number must come back as the error code.
constexpr uint32_t kInjected = 0x2C9;

class Transfer : public AcquisitionTest {};

// The parts of a recorded DMA call that the tests compare: which device, where in memory and how
// much.
struct DmaCall {
    int32_t device;
    uint64_t address;
    uint32_t bytes;
};

std::vector<DmaCall> DmaCalls() {
    std::vector<DmaCall> calls;
    for (const SimCall& call : CallsOf(SIM_DMA_TRANSFER)) {
        // The address is logged as two halves. The high one is widened before the shift, since
        // shifting a 32-bit value by 32 is undefined: low 0x1000 and high 1 give 0x100001000.
        calls.push_back({call.device, call.args[1] | (uint64_t{call.args[2]} << 32), call.args[5]});
    }
    return calls;
}

// With no log file open nothing is handed to a writer, so the capture stays in one buffer and
// wraps to its start.
TEST_F(Transfer, WithoutLoggingEveryFourthBlockStartsTheSameBufferAgain) {
    ASSERT_EQ(SetUpCapture(0), 0);
    Capture capture(0, kBlockWords, 0);
    ASSERT_TRUE(capture.Run(9));
    const std::vector<DmaCall> calls = DmaCalls();
    ASSERT_EQ(calls.size(), 9u);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "transfer " << i);
        EXPECT_EQ(calls[i].device, kDeviceOfBoard1);
        EXPECT_EQ(calls[i].bytes, kBlockWords * 4);
        // Addresses are compared relative to the first transfer. Transfer 5 gives 5 % 4 = 1 and so
        // lies one block, kBlockWords * 4 bytes, past the start.
        EXPECT_EQ(calls[i].address, calls[0].address + (i % 4) * kBlockWords * 4);
    }
}

TEST_F(Transfer, WithLoggingAFullBufferIsHandedAndCaptureMovesToTheOther) {
    ScratchFolder dir{"acquisition"};
    ASSERT_EQ(SetUpCapture(0), 0);
    TestCluster error;
    ASSERT_EQ(QVX_Open_Log_File(dir.File("a.log").c_str(), error), 1) << error.text();
    Capture capture(0, kBlockWords, 0);
    // Nine is the smallest count that shows the whole cycle: blocks 0 to 3 in one buffer, 4 to 7
    // in the other, and block 8 back in the first.
    ASSERT_TRUE(capture.Run(9));
    const std::vector<DmaCall> calls = DmaCalls();
    ASSERT_EQ(calls.size(), 9u);
    const uint64_t bufferBytes = kBufferWords * 4;
    // Either buffer may have the lower address, so both orders are accepted as long as a full
    // buffer's length lies between the starts.
    const bool apart = calls[4].address >= calls[0].address + bufferBytes ||
                       calls[4].address + bufferBytes <= calls[0].address;
    EXPECT_TRUE(apart) << "the second buffer overlaps the first";
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(calls[i].address, calls[0].address + i * kBlockWords * 4) << "transfer " << i;
        EXPECT_EQ(calls[4 + i].address, calls[4].address + i * kBlockWords * 4)
            << "transfer " << 4 + i;
    }
    EXPECT_EQ(calls[8].address, calls[0].address) << "capture did not return to the first buffer";
}

TEST_F(Transfer, TwoBoardRecordsHoldBoardAsBlockThenBoardBs) {
    // Board B's block is made shorter than board A's, so a mix-up of the two sizes shows in the
    // byte counts and addresses.
    SetThreshold(kDeviceOfBoard2, 0x1F);
    ASSERT_EQ(SetUpCapture(kBoard2), 0);
    Capture capture(kBoard2, kBlockWords, 32);
    ASSERT_TRUE(capture.Run(10));
    const std::vector<DmaCall> calls = DmaCalls();
    ASSERT_EQ(calls.size(), 20u);
    // Each transfer logs two calls, board A's at the even index and board B's after it; transfer 3
    // is calls 6 and 7.
    for (std::size_t i = 0; i < calls.size(); i += 2) {
        SCOPED_TRACE(::testing::Message() << "transfer " << i / 2);
        EXPECT_EQ(calls[i].device, kDeviceOfBoard1);
        EXPECT_EQ(calls[i + 1].device, kDeviceOfBoard2);
        EXPECT_EQ(calls[i + 1].bytes, 32u * 4);
        // Board B's words start right where board A's block ends, with no gap.
        EXPECT_EQ(calls[i + 1].address, calls[i].address + kBlockWords * 4);
    }
}

TEST_F(Transfer, BoardBEqualToBoardAIsOneDmaPerTransfer) {
    TestCluster setupError;
    ASSERT_EQ(QVX_Setup_Interrupts(kBoard1, kBoard1, 0, setupError), 0);
    // Lives across the loop, so a block lost or delivered twice between transfers breaks the
    // pattern.
    PatternFollower follower(kTagOfBoard1);
    for (int i = 0; i < 6; ++i) {
        TestCluster error;
        // Has room for two blocks although one is expected, because the call also names a size for
        // board B.
        std::vector<uint32_t> data(2 * kBlockWords, 0);
        ASSERT_EQ(QVX_Wait_And_Transfer(kBoard1, kBoard1, 0, 0, kBlockWords, kBlockWords,
                                        data.data(), error),
                  kBlockWords);
        EXPECT_FALSE(error.failed()) << error.text();
        EXPECT_TRUE(follower.Follow(data.data(), kBlockWords));
    }
    EXPECT_EQ(Sim_CallCount(SIM_DMA_TRANSFER), 6u);
}

TEST_F(Transfer, BlocksThatDoNotFitAreRefusedWithoutDma) {
    struct Case {
        const char* what;
        int32_t boardB;
        // Good transfers made first, which use up room in the buffer.
        int blocksBefore;
        uint32_t wordsA;
        uint32_t wordsB;
        bool noArray;
    };
    // Each size is just past a limit. After three blocks, one block of room is left, so
    // kBlockWords + 1 is one word too many. For two boards, 300 + 2 * kBufferWords - 299 is 2 *
    // kBufferWords + 1. In 32 bits 0xFFFFFFFF + 2 wraps to 1, which would seem to fit.
    const Case cases[] = {
        {"first block larger than the buffer", 0, 0, kBufferWords + 1, 0, false},
        {"block larger than the room left", 0, 3, kBlockWords + 1, 0, false},
        {"two boards' blocks together too large", kBoard2, 0, 300, 2 * kBufferWords - 299, false},
        {"sizes whose sum wraps 32 bits", kBoard2, 0, 0xFFFFFFFFu, 2, false},
        {"no caller array", 0, 1, kBlockWords, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Ends the previous case's run before the next set-up; in the first case there is nothing
        // to end.
        QVX_Close_Log_File();
        ASSERT_EQ(SetUpCapture(c.boardB), 0);
        Capture capture(c.boardB, kBlockWords, kBlockWords);
        ASSERT_TRUE(capture.Run(c.blocksBefore));
        Sim_ClearCallLog();

        // The filler shows whether the refused call copied anything. In the case without an array
        // the vector is not passed at all.
        std::vector<uint32_t> data(kBufferWords * 2 + 2, 0x5A5A5A5A);
        TestCluster error;
        EXPECT_EQ(QVX_Wait_And_Transfer(kBoard1, c.boardB, 0, 0, c.wordsA, c.wordsB,
                                        c.noArray ? nullptr : data.data(), error),
                  0u);
        EXPECT_EQ(error.code(), 513);
        // A missing array is reported with the same code and text as a block that is too large.
        EXPECT_EQ(error.text(), "Wait & Xfer - Block too Large ");
        EXPECT_EQ(Sim_CallCount(SIM_DMA_TRANSFER), 0u);
        EXPECT_EQ(data[0], 0x5A5A5A5Au) << "the caller's array was written";

        // Nothing was taken from the boards: the next block follows on.
        Rearm(kBoard1);
        // Board B is re-armed only in the cases that set it up.
        if (c.boardB != 0) Rearm(kBoard2);
        // The recorder continues from the blocks before the refusal, so a word taken from a board
        // in between would show as a gap.
        EXPECT_TRUE(capture.Transfer());
    }
}

TEST_F(Transfer, AFailedDmaIsReportedAndTheTransferGoesOn) {
    ASSERT_EQ(SetUpCapture(0), 0);
    Capture capture(0, kBlockWords, 0);
    ASSERT_TRUE(capture.Run(1));

    // The count starts at the injection, so it is the next DMA that fails, not the one already
    // made.
    Sim_InjectFault(SIM_DMA_TRANSFER, 1, 0, kInjected);
    // Filled with a non-zero pattern so that zeros afterwards can only have come from the engine's
    // copy.
    std::vector<uint32_t> data(kBlockWords, 0x5A5A5A5A);
    TestCluster error;
    EXPECT_EQ(QVX_Wait_And_Transfer(kBoard1, 0, 0, 0, kBlockWords, 0, data.data(), error),
              kBlockWords);
    EXPECT_EQ(error.code(), static_cast<int32_t>(kInjected));
    char expected[64];
    // The expected text contains the block size, so it is built from the constant.
    std::snprintf(expected, sizeof expected, "chan0, words%u RX DMA xfer", kBlockWords);
    EXPECT_EQ(error.text(), expected);
    // The stretch of the fresh buffer kept its zeros, and those are what the caller gets.
    EXPECT_EQ(data, std::vector<uint32_t>(kBlockWords, 0));

    Rearm(kBoard1);
    // The recorder did not see the failed block. Its run continues without a gap because the
    // failed DMA took no words from the board.
    EXPECT_TRUE(capture.Run(4)) << "the board's words after the failed block";
}

TEST_F(Transfer, AfterTheCloseATransferWaitsAndAsksForSetUp) {
    ASSERT_EQ(SetUpCapture(0), 0);
    Capture capture(0, kBlockWords, 0);
    ASSERT_TRUE(capture.Run(2));
    QVX_Close_Log_File();
    // The two good transfers are dropped from the log, so the zero below speaks only for the
    // transfer after the close.
    Sim_ClearCallLog();

    std::vector<uint32_t> data(kBlockWords);
    TestCluster error;
    EXPECT_EQ(QVX_Wait_And_Transfer(kBoard1, 0, 0, 0, kBlockWords, 0, data.data(), error), 0u);
    EXPECT_EQ(error.code(), 513);
    EXPECT_EQ(error.text(), "Must Run Setup Interrupts First ");
    EXPECT_EQ(Sim_CallCount(SIM_DMA_TRANSFER), 0u);
    EXPECT_EQ(Sim_RegistrationCount(kDeviceOfBoard1), 1) << "the registration stays";
}

TEST_F(Transfer, TheInterruptWaitGivesUpAfterFiveSeconds) {
    // A rate of zero stops new samples, and clearing the input buffer removes those already there.
    // Both come before the set-up, so that nothing is left to raise an interrupt.
    Sim_SetSampleRate(kDeviceOfBoard1, 0);
    TestCluster error;
    ASSERT_EQ(QVX_Clear_Input_Buffer(kBoard1, error), 512);
    ASSERT_EQ(SetUpCapture(0), 0);
    // The event lives as long as the library: an interrupt of an earlier test that nobody
    // waited for may have left it signalled once (an auto-reset event holds one signal).
    // With the board idle no further interrupt can come, so at most one wait succeeds.
    auto start = LibraryClock::now();
    int32_t result = QVX_Wait_For_Interrupt(kBoard1, 0);
    if (result == 1) {
        // The clock starts again so that only the wait that times out is measured.
        start = LibraryClock::now();
        result = QVX_Wait_For_Interrupt(kBoard1, 0);
    }
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(LibraryClock::now() - start);
    EXPECT_EQ(result, 0);
    // The bound leaves 100 ms of tolerance below five seconds. No upper limit is checked, so a
    // slow host does not fail the test.
    EXPECT_GE(waited.count(), 4900) << "the wait ended early without an interrupt";
}

}  // namespace
}  // namespace qvx::test
