// The depth of the logging ring: its range, when it takes effect, and the writer stall each
// depth rides out with nothing lost.
#include <gtest/gtest.h>

#include <vector>

#include "acquisition/log_writer.h"
#include "acquisition_fixture.h"
#include "platform/fault_seam.h"

namespace qvx::test {
namespace {

class LogDepth : public AcquisitionTest {
  protected:
    // An unused stall is cleared before the base teardown, so that it cannot hit a write in a
    // later test.
    void TearDown() override {
        platform::StallNextLogWrite(0);
        AcquisitionTest::TearDown();
    }
    ScratchFolder dir_{"acquisition"};
};

struct DepthCase {
    int32_t requested;
    int32_t result;  // the setting in force afterwards
    bool refused;
};

// The cases share one setting and depend on their order: each refused request must return the 16
// that the first case set. The last two take both ends of the range, 64 and 2.
TEST_F(LogDepth, OnlyTwoToSixtyFourBuffersAreTaken) {
    const DepthCase cases[] = {
        {16, 16, false}, {1, 16, true},   {65, 16, true}, {0, 16, true},
        {-3, 16, true},  {64, 64, false}, {2, 2, false},
    };
    for (const DepthCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "depth " << c.requested);
        TestCluster error;
        EXPECT_EQ(QVX_Set_Log_Depth(c.requested, error), c.result);
        EXPECT_EQ(error.failed(), c.refused);
        if (c.refused) {
            EXPECT_EQ(error.code(), 513);
            EXPECT_EQ(error.text(), "Set Log Depth ");
        }
        // This is the setting alone; the ring in use is reported apart, as kRingBuffers.
        EXPECT_EQ(StatusValues()[kLogDepth], static_cast<uint64_t>(c.result));
    }
}

TEST_F(LogDepth, ANewDepthTakesEffectAtTheNextSetUpAndIsRefusedWhileAWriterRuns) {
    ASSERT_EQ(SetUpCapture(0), 0);
    EXPECT_EQ(StatusValues()[kRingBuffers], 2u);
    TestCluster error;
    ASSERT_EQ(QVX_Set_Log_Depth(5, error), 5);
    EXPECT_EQ(StatusValues()[kRingBuffers], 2u) << "the ring changed before a set-up";
    ASSERT_EQ(SetUpCapture(0), 0);
    EXPECT_EQ(StatusValues()[kRingBuffers], 5u);

    ASSERT_EQ(QVX_Open_Log_File(dir_.File("running.log").c_str(), error), 1);
    // The refusal returns the depth still in force, 5, not the 9 asked for.
    EXPECT_EQ(QVX_Set_Log_Depth(9, error), 5);
    EXPECT_EQ(error.text(), "Set Log Depth ");
    QVX_Close_Log_File();
}

// One stall of the writer's next write, at a depth, at the default or the largest blocks.
struct StallCase {
    const char* name;
    int32_t depth;
    uint32_t stallMs;
    bool largestBlocks;  // two boards at InputThreshold 0x7FFF
    bool lossExpected;
    // False for 100 ms at the largest blocks, where a buffer takes 160 ms to fill, so a second one
    // need not queue up.
    bool stallSpansHandoffs;  // longer than the time between two handoffs
};

class WriterStall : public LogDepth, public ::testing::WithParamInterface<StallCase> {};

TEST_P(WriterStall, IsRiddenOutByADeepEnoughRing) {
    const StallCase& c = GetParam();
    const uint32_t threshold = c.largestBlocks ? 0x7FFF : kThreshold;
    const uint32_t blockWords = threshold + 1;
    const int32_t boardB = c.largestBlocks ? kBoard2 : 0;
    for (int32_t device : {kDeviceOfBoard1, kDeviceOfBoard2}) {
        SetThreshold(device, threshold);
        // One block every 40 ms at the largest blocks, a buffer every 160 ms.
        if (c.largestBlocks) Sim_SetSampleRate(device, 819200);
    }
    TestCluster error;
    ASSERT_EQ(QVX_Set_Log_Depth(c.depth, error), c.depth);
    ASSERT_EQ(SetUpCapture(boardB), 0);
    const std::string log = dir_.File("stalled.log");
    ASSERT_EQ(QVX_Open_Log_File(log.c_str(), error), 1);
    Capture capture(boardB, blockWords, blockWords);
    // Four transfers fill one buffer, so logging is under way before the stall is armed.
    ASSERT_TRUE(capture.Run(4));
    platform::StallNextLogWrite(c.stallMs);
    int tooSlow = 0;
    // 64 transfers fill 16 buffers, about 320 ms at the default blocks and 2560 ms at the largest,
    // so capture outlasts the stalls of 150 and 500 ms.
    for (int i = 0; i < 4 * 16; ++i) {
        TestCluster transferError;
        ASSERT_TRUE(capture.Transfer(transferError)) << "transfer " << i;
        // A report from the writer does not spoil the transfer: the record still arrives whole, so
        // reports are counted apart from the assertion above.
        if (transferError.failed()) ++tooSlow;
    }
    // The close comes before the counters and the file are read, because it lets the writer finish
    // the buffers still waiting, the partial one included.
    QVX_Close_Log_File();

    const std::vector<uint64_t> status = StatusValues();
    EXPECT_TRUE(CountersBalance(status));
    if (c.lossExpected) {
        EXPECT_EQ(tooSlow, 1) << "a shallow ring should not ride out the stall";
        EXPECT_GT(status[kBuffersNotWritten], 0u);
        // With buffers lost, the log cannot match the captured words, so the comparison below is
        // left out.
        return;
    }
    EXPECT_EQ(tooSlow, 0);
    EXPECT_EQ(status[kBuffersNotWritten], 0u);
    if (c.stallSpansHandoffs) {
        EXPECT_GT(status[kMostBuffersHanded], 1u) << "the stall never held more than one buffer";
    }
    EXPECT_TRUE(SameWords(ReadLog(log), capture.words()));
}

// At the default blocks a buffer fills in 20 ms, so 150 ms spans about seven: too many for a ring
// of 2, few enough for 16. At the largest blocks 500 ms spans about three.
INSTANTIATE_TEST_SUITE_P(
    Depths, WriterStall,
    ::testing::Values(StallCase{"double_buffer_default_blocks", 2, 150, false, true, true},
                      StallCase{"sixteen_default_blocks", 16, 150, false, false, true},
                      StallCase{"double_buffer_largest_blocks", 2, 500, true, true, true},
                      StallCase{"sixteen_largest_blocks", 16, 500, true, false, true},
                      StallCase{"sixteen_largest_blocks_100ms", 16, 100, true, false, false}),
    [](const ::testing::TestParamInfo<StallCase>& param) { return param.param.name; });

}  // namespace
}  // namespace qvx::test
