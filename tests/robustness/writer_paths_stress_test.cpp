// The writer's harder paths under load, with random timing from the seed: a write blocked past
// the 2 s bound and the writer given up, rings of 2 to 64 buffers under random writer delays
// and stalls, and resets while logging. What is checked, by reading every log back once every
// writer has ended (see WriterPathsHost::ExpectLogged):
//  - a writer that was not given up logged every record handed to it once, in order, whole;
//  - a writer given up logged what its counters call written and at most the one buffer it
//    was writing, counted every other handed buffer as not written, kept its stream open
//    while its write blocked, closed it as the write returned, and never counted again (the
//    next writer's counters match that writer's log);
//  - records go unlogged only after a too-slow report or a given-up writer;
//  - no call waits for a blocked write beyond the bound;
//  - once the writer has ended: words handed = written + not written;
//  - a reset zeroes the counters whatever the writer was doing, and the run after it works.
// Under ThreadSanitizer the runs also prove the writer that was given up, the deeper ring and
// the reset free of data races. The seed is printed with each run; QVX_STRESS_SEED=<number>
// repeats the random choices (the threads' timing still differs from run to run), and
// scripts/stress.sh runs many seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/log_writer.h"
#include "platform/fault_seam.h"
#include "writer_paths_host.h"

namespace qvx::robustness {
namespace {

using std::chrono::milliseconds;
using namespace test;  // the status indexes and writer states

constexpr std::chrono::seconds kRunLimit{120};
constexpr milliseconds kRoundLength{1500};

class WriterPathsStress : public WriterPathsHost {
  protected:
    void SetUp() override {
        WriterPathsHost::SetUp();
        // Transfers then wait for the data: the FIFOs never fill however long a test waits.
        for (int32_t device : {kDeviceOfBoard1, kDeviceOfBoard2}) {
            Sim_SetSampleRate(device, kSlowRate);
        }
    }

    void SetDepth(int32_t depth) {
        TestCluster error;
        EXPECT_EQ(QVX_Set_Log_Depth(depth, error), depth);
        EXPECT_FALSE(error.failed()) << error.text();
    }

    // Until no buffer is handed and not yet taken (and, when written, no write is going on
    // either), at most 2 s.
    static void WaitForTheWriter(bool written) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (;;) {
            const std::vector<uint64_t> status = StatusValues();
            const bool done =
                status[kBuffersWritten] + status[kBuffersNotWritten] == status[kBuffersHanded];
            if (status[kBuffersHandedNow] == 0 && (done || !written)) return;
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "the writer took no buffer";
            std::this_thread::sleep_for(milliseconds(1));
        }
    }
    // The next buffer handed is the one whose write blocks; the writer holds it (its copy)
    // and the whole ring is free behind it.
    bool HandTheBlockedBuffer(uint32_t stallMs) {
        WaitForTheWriter(true);
        platform::StallNextLogWrite(stallMs);
        if (!RunToHandoff()) return false;
        WaitForTheWriter(false);
        return !HasFatalFailure();
    }

    // Transfers until one reports the writer too slow, at most limit; true when one did, and
    // took is then that transfer's time.
    bool RunUntilTooSlow(uint32_t limit, milliseconds* took) {
        for (uint32_t i = 0; i < limit; ++i) {
            const Outcome outcome = Transfer(took);
            if (outcome == Outcome::TooSlow) return true;
            if (outcome == Outcome::Failed) return false;
        }
        return false;
    }
};

// Each round draws a depth: a shallow and a deep one, and two anywhere from 2 to 64.
std::vector<int32_t> DepthsOfTheRounds(std::mt19937& random) {
    const int32_t shallow[] = {2, 3};
    const int32_t deep[] = {16, 32, 64};
    std::uniform_int_distribution<size_t> pickShallow(0, std::size(shallow) - 1);
    std::uniform_int_distribution<size_t> pickDeep(0, std::size(deep) - 1);
    std::uniform_int_distribution<int32_t> any(2, 64);
    std::vector<int32_t> depths = {shallow[pickShallow(random)], deep[pickDeep(random)],
                                   any(random), any(random)};
    std::shuffle(depths.begin(), depths.end(), random);
    return depths;
}

TEST_F(WriterPathsStress, RingsOfEveryDepthLogEachRecordOnceOrCountTheLoss) {
    SCOPED_TRACE("seed " + std::to_string(seed_));
    Watchdog watchdog("the ring depth rounds", kRunLimit);
    // A writer delayed by more than a buffer's time on average, stalls of up to 500 ms: the
    // shallow rings stop it, the deep ones ride it out, or give it up when it cannot drain.
    const DisturbPlan plan{{0, 0, 0, 5, 10, 20, 40, 80, 150}, {50, 120, 250, 500}, 0.05};
    StatusWatcher watcher;
    uint32_t round = 0;
    for (const int32_t depth : DepthsOfTheRounds(random_)) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        SetDepth(depth);
        ASSERT_NO_FATAL_FAILURE(NewRun(false));
        EXPECT_EQ(StatusValues()[kRingBuffers], static_cast<uint64_t>(depth));
        const std::vector<uint64_t> atStart = StatusValues();
        OpenLog();
        bool ran = false;
        {
            Disturber disturber(seed_ ^ (0x5A5A5A5Au + ++round), plan);
            ran = RunFor(kRoundLength, 0, 12);
        }
        platform::StallNextLogWrite(0);
        CloseLog();
        const std::vector<uint64_t> atEnd = StatusValues();
        std::printf(
            "[ ring ] seed %u round %u: depth %d, %llu buffers handed, %llu too-slow "
            "reports, %llu writers given up\n",
            static_cast<unsigned>(seed_), round, depth,
            static_cast<unsigned long long>(atEnd[kBuffersHanded] - atStart[kBuffersHanded]),
            static_cast<unsigned long long>(atEnd[kTooSlowReports] - atStart[kTooSlowReports]),
            static_cast<unsigned long long>(atEnd[kWritersAbandoned] - atStart[kWritersAbandoned]));
        ASSERT_TRUE(ran);
    }
    EXPECT_EQ(watcher.Stop(), "") << "a counter of events went down while the host ran";
    EXPECT_GT(watcher.reads(), 0u);
    ASSERT_NO_FATAL_FAILURE(WaitForAbandonedWriters());
    PrintSummary("ring");
    ExpectLogsKeepThePromise();
}

TEST_F(WriterPathsStress, AWriteBlockedPastTheBoundIsGivenUpAndFreshWritersTakeOver) {
    SCOPED_TRACE("seed " + std::to_string(seed_));
    Watchdog watchdog("the blocked writes", kRunLimit);
    const int32_t depths[] = {2, 3, 4, 8, 16};
    const int32_t depth = depths[Pick(0, std::size(depths) - 1)];
    SCOPED_TRACE("depth " + std::to_string(depth));
    SetDepth(depth);
    ASSERT_NO_FATAL_FAILURE(NewRun(false));
    OpenLog();
    ASSERT_TRUE(RunTransfers(Pick(8, 40)));

    // The ring fills behind the blocked write; the transfer that needs a buffer the writer
    // still holds gives up on it. The stall outlasts the fill, the bound and the next open.
    const uint32_t firstStallMs = Pick(4500, 6000);
    platform::StallNextLogWrite(firstStallMs);
    milliseconds took{0};
    ASSERT_TRUE(RunUntilTooSlow(4 * static_cast<uint32_t>(depth) * 3 + 16, &took))
        << "the ring never filled behind a write blocked for " << firstStallMs << " ms";
    EXPECT_LT(took, kGaveUpWithin) << "the transfer waited for the blocked write";
    EXPECT_TRUE(lives_.back().abandoned) << "the writer ended within the bound";
    EXPECT_EQ(lives_.back().atEnd[kWriterState], kWriterAbandoned);
    EXPECT_EQ(StatusValues()[kAbandonedWritersInWrite], 1u);
    EXPECT_EQ(OpenStreamsIn(scratch_.path().string()).value_or(1), 1)
        << "the stream under the blocked write was closed";

    // A fresh writer with fresh buffers while the old one is still blocked; the old one wakes
    // up under it and must not count or write again.
    ASSERT_TRUE(RunTransfers(Pick(0, 12)));
    OpenLog();
    EXPECT_EQ(StatusValues()[kAbandonedWritersInWrite], 1u)
        << "the blocked write returned before the fresh writer started";
    ASSERT_TRUE(RunWhileAbandonedWritersWrite(milliseconds(firstStallMs + 5000)));
    ASSERT_TRUE(RunTransfers(Pick(8, 40)));

    // The close gives up on a blocked writer too, before the ring is full; a new set-up and
    // open start afresh beside it.
    const uint32_t secondStallMs = Pick(3500, 4500);
    ASSERT_TRUE(HandTheBlockedBuffer(secondStallMs));
    // The ring takes 4 * depth transfers to fill behind the blocked write.
    ASSERT_TRUE(RunTransfers(Pick(0, std::min(4 * static_cast<uint32_t>(depth) - 1, 12u))));
    ASSERT_TRUE(Logging()) << "the ring filled before the close";
    took = CloseLog();
    EXPECT_LT(took, kGaveUpWithin) << "the close waited for the blocked write";
    EXPECT_TRUE(lives_.back().abandoned) << "the close did not give up on the writer";
    EXPECT_EQ(lives_.back().atEnd[kWriterState], kWriterAbandoned);
    ASSERT_NO_FATAL_FAILURE(NewRun(false));
    OpenLog();
    EXPECT_EQ(StatusValues()[kAbandonedWritersInWrite], 1u)
        << "the blocked write returned before the fresh writer started";
    ASSERT_TRUE(RunWhileAbandonedWritersWrite(milliseconds(secondStallMs + 5000)));
    ASSERT_TRUE(RunTransfers(Pick(8, 40)));
    CloseLog();
    PrintSummary("blocked");
    ExpectLogsKeepThePromise();
}

enum class ResetKind { WriterBusy, WriterStalled, AfterTooSlowStop };

const char* Named(ResetKind kind) {
    switch (kind) {
        case ResetKind::WriterBusy:
            return "writer busy";
        case ResetKind::WriterStalled:
            return "writer stalled";
        case ResetKind::AfterTooSlowStop:
            return "after a too-slow stop";
    }
    return "?";
}

TEST_F(WriterPathsStress, AResetWhileLoggingLeavesAFreshLibraryAndTheNextRunLogsEverything) {
    SCOPED_TRACE("seed " + std::to_string(seed_));
    Watchdog watchdog("the resets while logging", kRunLimit);
    std::vector<ResetKind> kinds = {ResetKind::WriterBusy, ResetKind::WriterStalled,
                                    ResetKind::AfterTooSlowStop};
    std::shuffle(kinds.begin(), kinds.end(), random_);
    bool boardsOpen = true;
    for (const ResetKind kind : kinds) {
        SCOPED_TRACE(std::string("reset ") + Named(kind));
        // A writer this slow drains a ring of this depth within the bound after its stop.
        const int32_t depth =
            static_cast<int32_t>(kind == ResetKind::AfterTooSlowStop ? Pick(2, 6) : Pick(2, 64));
        SetDepth(depth);
        ASSERT_NO_FATAL_FAILURE(NewRun(!boardsOpen));
        OpenLog();
        ASSERT_TRUE(RunTransfers(Pick(4, 40)));
        switch (kind) {
            case ResetKind::WriterBusy:
                // Buffers handed to a writer still writing, two at most: within the ring.
                platform::SlowLogWrites(Pick(15, 40));
                ASSERT_TRUE(RunToHandoff());
                ASSERT_TRUE(RunTransfers(4 * Pick(0, 1)));
                break;
            case ResetKind::WriterStalled:
                ASSERT_NO_FATAL_FAILURE(WaitForAbandonedWriters());
                ASSERT_TRUE(HandTheBlockedBuffer(Pick(3000, 4000)));
                ASSERT_TRUE(
                    RunTransfers(Pick(0, std::min(4 * static_cast<uint32_t>(depth) - 1, 12u))));
                break;
            case ResetKind::AfterTooSlowStop: {
                platform::SlowLogWrites(200);
                milliseconds took{0};
                ASSERT_TRUE(RunUntilTooSlow(400, &took)) << "a writer this slow kept up";
                platform::SlowLogWrites(0);
                ASSERT_TRUE(RunTransfers(Pick(0, 8)));
                break;
            }
        }
        const bool resetFindsTheWriter = Logging();
        const milliseconds took = Reset();
        platform::SlowLogWrites(0);
        boardsOpen = false;
        std::printf("[ reset ] seed %u: %s at depth %d took %lld ms%s\n",
                    static_cast<unsigned>(seed_), Named(kind), depth,
                    static_cast<long long>(took.count()),
                    resetFindsTheWriter && lives_.back().abandoned ? ", writer given up" : "");
        EXPECT_LT(took, kGaveUpWithin);
        if (kind == ResetKind::WriterBusy) {
            EXPECT_FALSE(lives_.back().abandoned) << "the reset gave up on a writer in progress";
        }
        if (kind == ResetKind::WriterStalled) {
            EXPECT_TRUE(resetFindsTheWriter && lives_.back().abandoned)
                << "the reset did not give up on the stalled writer";
        }
    }
    // The run after the last reset, while a writer given up may still be blocked.
    SetDepth(static_cast<int32_t>(Pick(2, 64)));
    ASSERT_NO_FATAL_FAILURE(NewRun(true));
    OpenLog();
    ASSERT_TRUE(RunTransfers(Pick(20, 60)));
    CloseLog();
    EXPECT_FALSE(lives_.back().abandoned);
    ASSERT_NO_FATAL_FAILURE(WaitForAbandonedWriters());
    PrintSummary("reset");
    ExpectLogsKeepThePromise();
}

}  // namespace
}  // namespace qvx::robustness
