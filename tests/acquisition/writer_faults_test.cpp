// Log writes that block or fail, as on a stalled network share or a full disk: no call waits
// for the writer much beyond its 2 s bound, a failed write is reported once, what was written
// before stays, and the counters account for every handed word.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "acquisition/log_writer.h"
#include "acquisition_fixture.h"
#include "platform/fault_seam.h"

namespace qvx::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Far longer than the writer's bound, so a call that waited for the write shows at once.
constexpr uint32_t kStallMs = 8000;
// What a call that gave up on the writer may take at most: the 2 s bound, the transfer's own
// sleep and a slow host's scheduling.
constexpr milliseconds kGaveUpWithin{5000};

class WriterFaults : public AcquisitionTest {
  protected:
    void TearDown() override {
        platform::StallNextLogWrite(0);
        platform::DisarmFaults();
        AcquisitionTest::TearDown();
        // The abandoned writers of this test have finished before the next one starts.
        EXPECT_TRUE(AbandonedWritersFinish(milliseconds(kStallMs + 5000)));
    }

    int32_t Open(const std::string& path) {
        TestCluster error;
        const int32_t count = QVX_Open_Log_File(path.c_str(), error);
        EXPECT_FALSE(error.failed()) << error.text();
        return count;
    }

    // Polls the status until no abandoned writer is still in its write, at most limit.
    static bool AbandonedWritersFinish(milliseconds limit) {
        const Clock::time_point end = Clock::now() + limit;
        while (StatusValues()[kAbandonedWritersInWrite] != 0) {
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(milliseconds(20));
        }
        return true;
    }

    // Runs transfers until one reports, at most limit of them; the report's transfer index.
    static int TransferUntilReport(Capture& capture, int limit, TestCluster& error,
                                   milliseconds* tookReporting = nullptr) {
        for (int i = 0; i < limit; ++i) {
            const Clock::time_point start = Clock::now();
            EXPECT_TRUE(capture.Transfer(error)) << "transfer " << i;
            if (error.failed()) {
                if (tookReporting != nullptr) {
                    *tookReporting = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
                }
                return i;
            }
        }
        return -1;
    }

    ScratchFolder dir_{"acquisition"};
};

TEST_F(WriterFaults, ATransferGivesUpOnABlockedWriteAndGoesOn) {
    ASSERT_EQ(SetUpCapture(0), 0);
    ASSERT_EQ(Open(dir_.File("stalled.log")), 1);
    platform::StallNextLogWrite(kStallMs);
    Capture capture(0, kBlockWords, 0);

    // The first buffer's write blocks; capture fills the ring until it needs a buffer the
    // stuck writer still holds.
    TestCluster error;
    milliseconds took{0};
    const int reportedAt = TransferUntilReport(capture, 40, error, &took);
    ASSERT_GE(reportedAt, 0) << "no transfer found the writer too slow";
    EXPECT_EQ(error.code(), 513);
    EXPECT_EQ(error.text(), "Wait & Xfer - File Write too Slow ");
    EXPECT_LT(took, kGaveUpWithin) << "the transfer waited for the blocked write";

    // Capture goes on without a writer, and the close does not wait for it either.
    EXPECT_TRUE(capture.Run(12));
    const Clock::time_point closing = Clock::now();
    QVX_Close_Log_File();
    EXPECT_LT(Clock::now() - closing, kGaveUpWithin);

    const std::vector<uint64_t> status = StatusValues();
    EXPECT_EQ(status[kWriterState], kWriterAbandoned);
    EXPECT_EQ(status[kWritersAbandoned], 1u);
    EXPECT_EQ(status[kTooSlowReports], 1u);
    EXPECT_EQ(status[kBuffersWritten], 0u);
    EXPECT_TRUE(CountersBalance(status));
    EXPECT_EQ(status[kAbandonedWritersInWrite], 1u) << "the write has not returned yet";
    EXPECT_TRUE(AbandonedWritersFinish(milliseconds(kStallMs + 5000)))
        << "the abandoned writer never finished its write";
    // The buffer it was counted as not writing does not stay in the file once it has.
    EXPECT_EQ(std::filesystem::file_size(dir_.File("stalled.log")), 0u);
}

TEST_F(WriterFaults, CloseGivesUpOnAWriterWithoutProgressAndALaterOpenStartsAfresh) {
    ASSERT_EQ(SetUpCapture(0), 0);
    ASSERT_EQ(Open(dir_.File("stalled.log")), 1);
    platform::StallNextLogWrite(kStallMs);
    Capture stalled(0, kBlockWords, 0);
    ASSERT_TRUE(stalled.Run(4 + 4 + 2));  // two handoffs and a partial buffer

    const Clock::time_point closing = Clock::now();
    QVX_Close_Log_File();
    EXPECT_LT(Clock::now() - closing, kGaveUpWithin) << "the close waited for the blocked write";
    EXPECT_EQ(StatusValues()[kWriterState], kWriterAbandoned);
    EXPECT_TRUE(CountersBalance(StatusValues()));

    // A new run while the old writer is still stuck: fresh buffers, a fresh writer, every word.
    ASSERT_EQ(SetUpCapture(0), 0);
    ASSERT_EQ(Open(dir_.File("fresh.log")), 1);
    Capture fresh(0, kBlockWords, 0);
    ASSERT_TRUE(fresh.Run(4 * 5 + 1));
    QVX_Close_Log_File();
    EXPECT_TRUE(SameWords(ReadLog(dir_.File("fresh.log")), fresh.words()));
    EXPECT_EQ(StatusValues()[kWriterState], kWriterNone);
    EXPECT_TRUE(CountersBalance(StatusValues()));
}

TEST_F(WriterFaults, CloseWaitsAsLongAsTheWriterProgresses) {
    // Four buffers of 1.2 s each: longer than the bound together, shorter each.
    TestCluster error;
    ASSERT_EQ(QVX_Set_Log_Depth(4, error), 4);
    platform::SlowLogWrites(1200);
    ASSERT_EQ(SetUpCapture(0), 0);
    ASSERT_EQ(Open(dir_.File("slow.log")), 1);
    Capture capture(0, kBlockWords, 0);
    ASSERT_TRUE(capture.Run(4 * 3 + 2));
    QVX_Close_Log_File();
    EXPECT_TRUE(SameWords(ReadLog(dir_.File("slow.log")), capture.words()));
    const std::vector<uint64_t> status = StatusValues();
    EXPECT_EQ(status[kWritersAbandoned], 0u);
    EXPECT_EQ(status[kBuffersWritten], 4u);
    EXPECT_TRUE(CountersBalance(status));
}

TEST_F(WriterFaults, AFailedWriteIsReportedOnceAndWhatCameBeforeStays) {
    ASSERT_EQ(SetUpCapture(0), 0);
    ASSERT_EQ(Open(dir_.File("failing.log")), 1);
    platform::ArmFault(platform::FaultPoint::LogWrite, 2,
                       false);  // the second buffer's write fails
    Capture capture(0, kBlockWords, 0);
    int reports = 0;
    for (int i = 0; i < 40; ++i) {
        TestCluster error;
        ASSERT_TRUE(capture.Transfer(error)) << "transfer " << i;
        if (!error.failed()) continue;
        EXPECT_EQ(error.code(), 513);
        EXPECT_EQ(error.text(), "Wait & Xfer - Log Write Failed ");
        ++reports;
    }
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(StatusValues()[kWriterState], kWriterStopped);
    QVX_Close_Log_File();

    const std::vector<uint32_t> log = ReadLog(dir_.File("failing.log"));
    const std::vector<uint32_t> firstBuffer(capture.words().begin(),
                                            capture.words().begin() + kBufferWords);
    EXPECT_TRUE(SameWords(log, firstBuffer));
    const std::vector<uint64_t> status = StatusValues();
    EXPECT_EQ(status[kFailedWrites], 1u);
    EXPECT_EQ(status[kBuffersWritten], 1u);
    EXPECT_EQ(status[kWordsWritten], kBufferWords);
    EXPECT_GE(status[kBuffersNotWritten], 1u);
    EXPECT_EQ(status[kTooSlowReports], 0u);
    EXPECT_TRUE(CountersBalance(status));
}

// A write that stops part way, as on a disk that fills: the file keeps the whole records that
// reached it and nothing after, and the counters say exactly that. The first buffer (four
// records of 64 words) is written whole; the second's write passes only some bytes.
struct ShortWriteCase {
    const char* name;
    std::vector<uint32_t> secondBuffer;  // the block sizes of its records, in words
    uint32_t bytesPassed;                // 0: the seam's default, half and one byte more
    uint32_t wordsKept;                  // of the second buffer
};
const ShortWriteCase kShortWrites[] = {
    {"one byte of a record", {64, 64, 64, 64}, 1, 0},
    {"exactly one record", {64, 64, 64, 64}, 256, 64},
    {"one record and part of a word", {64, 64, 64, 64}, 259, 64},
    {"half the buffer and a byte", {64, 64, 64, 64}, 0, 128},
    {"all but the last byte", {64, 64, 64, 64}, 1023, 192},
    // The block size changes in the buffer: the records are known from the change on.
    {"past the change, inside a short record", {64, 64, 32, 32, 32, 32}, 600, 128},
    {"past the change and a short record", {64, 64, 32, 32, 32, 32}, 700, 160},
    {"before the change: back to the buffer's start", {64, 64, 32, 32, 32, 32}, 400, 0},
};

TEST_F(WriterFaults, AShortWriteLeavesWholeRecordsAndExactCounts) {
    for (const ShortWriteCase& c : kShortWrites) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.File(std::string("short_") + std::to_string(c.bytesPassed) +
                                           "_" + std::to_string(c.secondBuffer.size()) + ".log");
        const std::vector<uint64_t> before = StatusValues();
        ASSERT_EQ(SetUpCapture(0), 0);
        ASSERT_EQ(Open(path), 1);
        platform::ArmFault(platform::FaultPoint::LogShortWrite, 2, false);
        platform::SetShortLogWriteBytes(c.bytesPassed);

        // One recorder per block size; every word in the order delivered.
        std::map<uint32_t, Capture> captures;
        std::vector<uint32_t> delivered;
        auto transfer = [&](uint32_t words, TestCluster& error) {
            Capture& capture = captures.try_emplace(words, 0, words, 0).first->second;
            const ::testing::AssertionResult done = capture.Transfer(error);
            delivered.insert(delivered.end(), capture.words().end() - words, capture.words().end());
            return done;
        };
        std::vector<uint32_t> blocks{64, 64, 64, 64};
        blocks.insert(blocks.end(), c.secondBuffer.begin(), c.secondBuffer.end());
        int reports = 0;
        for (uint32_t words : blocks) {
            TestCluster error;
            ASSERT_TRUE(transfer(words, error));
            reports += error.failed() ? 1 : 0;
        }
        // The transfers after the failed write until one reports it.
        for (int i = 0; i < 40 && reports == 0; ++i) {
            TestCluster error;
            ASSERT_TRUE(transfer(blocks.back(), error));
            if (!error.failed()) continue;
            EXPECT_EQ(error.text(), "Wait & Xfer - Log Write Failed ");
            ++reports;
        }
        EXPECT_EQ(reports, 1);
        QVX_Close_Log_File();
        platform::DisarmFaults();

        const uint64_t kept = kBufferWords + c.wordsKept;
        EXPECT_EQ(std::filesystem::file_size(path), kept * sizeof(uint32_t));
        const std::vector<uint32_t> expected(delivered.begin(),
                                             delivered.begin() + static_cast<std::ptrdiff_t>(kept));
        EXPECT_TRUE(SameWords(ReadLog(path), expected));
        const std::vector<uint64_t> status = StatusValues();
        EXPECT_EQ(status[kWordsWritten] - before[kWordsWritten], kept);
        EXPECT_EQ(acquisition::LogFileWords(0), kept) << "the file's own count";
        EXPECT_EQ(status[kBuffersWritten] - before[kBuffersWritten], 1u);
        EXPECT_EQ(status[kFailedWrites] - before[kFailedWrites], 1u);
        EXPECT_TRUE(CountersBalance(status));
    }
}

TEST_F(WriterFaults, AFullDiskIsReportedOnce) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    ASSERT_EQ(SetUpCapture(0), 0);
    ASSERT_EQ(Open("/dev/full"), 1);
    Capture capture(0, kBlockWords, 0);
    TestCluster error;
    ASSERT_GE(TransferUntilReport(capture, 40, error), 0) << "the full disk went unreported";
    EXPECT_EQ(error.text(), "Wait & Xfer - Log Write Failed ");
    EXPECT_TRUE(capture.Run(12)) << "reported again, or capture stopped";
    QVX_Close_Log_File();
    const std::vector<uint64_t> status = StatusValues();
    EXPECT_GE(status[kFailedWrites], 1u);
    EXPECT_EQ(status[kWordsWritten], 0u);
    EXPECT_TRUE(CountersBalance(status));
}

}  // namespace
}  // namespace qvx::test
