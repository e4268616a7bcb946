// Whole acquisitions with logging: every transferred word in the log, in order, through
// handoffs, set-ups while logging, a slow writer, the close, and the file switch.
#include "acquisition/log_writer.h"

#include <gtest/gtest.h>

#include <vector>

#include "acquisition_fixture.h"
#include "platform/fault_seam.h"
#include "platform/os_services.h"

namespace qvx::test {
namespace {

class Logging : public AcquisitionTest {
  protected:
    int32_t Open(const std::string& path) {
        TestCluster error;
        const int32_t count = QVX_Open_Log_File(path.c_str(), error);
        EXPECT_FALSE(error.failed())
            << "open reported " << error.code() << " \"" << error.text() << "\"";
        return count;
    }
    ScratchFolder dir_{"acquisition"};
};

// The words of several log files one after the other.
std::vector<uint32_t> Concatenated(const std::vector<std::vector<uint32_t>>& files) {
    std::vector<uint32_t> all;
    for (const auto& file : files) all.insert(all.end(), file.begin(), file.end());
    return all;
}

TEST_F(Logging, SingleBoardLogHoldsEveryTransferredWordAndThePartialBuffer) {
    ASSERT_EQ(SetUpCapture(0), 0);
    ASSERT_EQ(Open(dir_.File("single.log")), 1);
    Capture capture(0, kBlockWords, 0);
    ASSERT_TRUE(capture.Run(4 * 5 + 3));
    QVX_Close_Log_File();
    EXPECT_TRUE(SameWords(ReadLog(dir_.File("single.log")), capture.words()));
}

TEST_F(Logging, TwoBoardLogHoldsWholeRecordsInOrder) {
    SetThreshold(kDeviceOfBoard2, 0x1F);
    ASSERT_EQ(SetUpCapture(kBoard2), 0);
    ASSERT_EQ(Open(dir_.File("two.log")), 1);
    Capture capture(kBoard2, kBlockWords, 32);
    ASSERT_TRUE(capture.Run(4 * 4 + 1));
    QVX_Close_Log_File();
    EXPECT_TRUE(SameWords(ReadLog(dir_.File("two.log")), capture.words()));
}

TEST_F(Logging, SetUpWhileLoggingHandsTheBufferThatWasFilled) {
    ASSERT_EQ(SetUpCapture(0), 0);
    ASSERT_EQ(Open(dir_.File("resetup.log")), 1);
    Capture capture(0, kBlockWords, 0);
    // Each set-up restarts capture at the start of a buffer right after a handoff, so the
    // same buffer is handed twice in a row and nothing captured is dropped.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(capture.Run(4)) << "round " << round;
        platform::SleepMs(30);  // the writer takes the buffer meanwhile
        ASSERT_EQ(SetUpCapture(0), 0);
    }
    ASSERT_TRUE(capture.Run(6));
    QVX_Close_Log_File();
    EXPECT_TRUE(SameWords(ReadLog(dir_.File("resetup.log")), capture.words()));
}

TEST_F(Logging, SetUpNeedingLargerBuffersWhileTheWriterRunsFails) {
    ASSERT_EQ(SetUpCapture(0), 0);
    ASSERT_EQ(Open(dir_.File("larger.log")), 1);
    Capture capture(0, kBlockWords, 0);
    ASSERT_TRUE(capture.Run(2));

    SetThreshold(kDeviceOfBoard1, 0xFF);
    TestCluster error;
    EXPECT_EQ(QVX_Setup_Interrupts(kBoard1, 0, 0, error), 1);
    EXPECT_EQ(error.code(), 531);
    EXPECT_EQ(error.text(), "Setup Interrupts - Mem Allocation ");

    // Capture goes on within the buffers it has.
    ASSERT_TRUE(capture.Run(7));
    QVX_Close_Log_File();
    EXPECT_TRUE(SameWords(ReadLog(dir_.File("larger.log")), capture.words()));
}

TEST_F(Logging, CloseWaitsForASlowWriterAndLetsItWriteEverything) {
    // Each write takes longer than the close's 500 checks of 1 ms.
    platform::SlowLogWrites(700);
    ASSERT_EQ(SetUpCapture(0), 0);
    ASSERT_EQ(Open(dir_.File("slow.log")), 1);
    Capture capture(0, kBlockWords, 0);
    ASSERT_TRUE(capture.Run(4 + 2));
    QVX_Close_Log_File();
    EXPECT_TRUE(SameWords(ReadLog(dir_.File("slow.log")), capture.words()));
}

TEST_F(Logging, AWriterTooSlowIsReportedOnceStoppedAndWhatItTookIsLogged) {
    platform::SlowLogWrites(600);
    ASSERT_EQ(SetUpCapture(0), 0);
    ASSERT_EQ(Open(dir_.File("behind.log")), 1);
    Capture capture(0, kBlockWords, 0);
    int reports = 0;
    for (int i = 0; i < 40; ++i) {
        TestCluster error;
        ASSERT_TRUE(capture.Transfer(error)) << "transfer " << i;
        if (error.failed()) {
            EXPECT_EQ(error.code(), 513);
            EXPECT_EQ(error.text(), "Wait & Xfer - File Write too Slow ");
            ++reports;
        }
    }
    EXPECT_EQ(reports, 1);
    QVX_Close_Log_File();

    // The log is the run's first buffers, whole, and nothing handed after the stop.
    const std::vector<uint32_t> log = ReadLog(dir_.File("behind.log"));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.size() % kBufferWords, 0u);
    EXPECT_LT(log.size(), capture.words().size());
    const std::vector<uint32_t> prefix(
        capture.words().begin(),
        capture.words().begin() +
            static_cast<std::ptrdiff_t>(std::min(log.size(), capture.words().size())));
    EXPECT_TRUE(SameWords(log, prefix));
}

TEST_F(Logging, AWriterStartedAfterATooSlowStopLogsWhatFollows) {
    platform::SlowLogWrites(600);
    ASSERT_EQ(SetUpCapture(0), 0);
    ASSERT_EQ(Open(dir_.File("first.log")), 1);
    Capture capture(0, kBlockWords, 0);
    bool stopped = false;
    for (int i = 0; i < 40 && !stopped; ++i) {
        TestCluster error;
        ASSERT_TRUE(capture.Transfer(error)) << "transfer " << i;
        stopped = error.failed();
    }
    ASSERT_TRUE(stopped) << "the writer was never found too slow";
    ASSERT_TRUE(capture.Run(2));
    const std::vector<uint32_t> firstLog = ReadLog(dir_.File("first.log"));
    const std::size_t beforeRestart = capture.words().size();

    platform::SlowLogWrites(0);
    // The stopped writer's file still counts: the new one is listed after it.
    EXPECT_EQ(Open(dir_.File("second.log")), 2);
    ASSERT_TRUE(capture.Run(4 * 3 + 1));
    QVX_Close_Log_File();

    EXPECT_TRUE(SameWords(ReadLog(dir_.File("first.log")), firstLog))
        << "the closed file was written again";
    // The second log ends with the last word transferred and covers every transfer made after
    // it was opened, beginning with the buffer capture was filling then.
    const std::vector<uint32_t> second = ReadLog(dir_.File("second.log"));
    ASSERT_GE(second.size(), capture.words().size() - beforeRestart);
    ASSERT_LE(second.size(), capture.words().size());
    EXPECT_EQ(second.size() % kBlockWords, 0u);
    const std::vector<uint32_t> tail(
        capture.words().end() - static_cast<std::ptrdiff_t>(second.size()), capture.words().end());
    EXPECT_TRUE(SameWords(second, tail));
}

TEST_F(Logging, FilesSwitchAfterTheLimitAndLaterFilesAreTakenUpInTurn) {
    constexpr uint32_t kLimit = 600;
    acquisition::SetFileWordLimit(kLimit);
    ASSERT_EQ(SetUpCapture(0), 0);
    ASSERT_EQ(Open(dir_.File("part1.log")), 1);
    ASSERT_EQ(Open(dir_.File("part2.log")), 2);
    Capture capture(0, kBlockWords, 0);
    ASSERT_TRUE(capture.Run(4 * 4));
    // Opened while logging runs: listed at the end and used once the others are full.
    ASSERT_EQ(Open(dir_.File("part3.log")), 3);
    ASSERT_TRUE(capture.Run(4 * 6 + 2));
    QVX_Close_Log_File();

    std::vector<std::vector<uint32_t>> files;
    for (const char* name : {"part1.log", "part2.log", "part3.log"}) {
        files.push_back(ReadLog(dir_.File(name)));
    }
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(::testing::Message() << "file " << i + 1);
        EXPECT_GT(files[i].size(), kLimit);
        EXPECT_LE(files[i].size(), kLimit + 2 * kBufferWords);
        EXPECT_EQ(files[i].size() % kBufferWords, 0u) << "a file ends inside a buffer";
    }
    EXPECT_FALSE(files[2].empty());
    EXPECT_TRUE(SameWords(Concatenated(files), capture.words()));
    // Each file's own count, kept after the close, is what it holds.
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(acquisition::LogFileWords(i), files[static_cast<std::size_t>(i)].size())
            << "file " << i + 1;
    }
    EXPECT_EQ(acquisition::LogFileWords(3), 0u);
    EXPECT_EQ(acquisition::LogFileWords(-1), 0u);

    // The next run's first file starts the counts afresh.
    ASSERT_EQ(SetUpCapture(0), 0);
    ASSERT_EQ(Open(dir_.File("next.log")), 1);
    EXPECT_EQ(acquisition::LogFileWords(0), 0u);
    EXPECT_EQ(acquisition::LogFileWords(1), 0u);
    QVX_Close_Log_File();
}

TEST_F(Logging, ASingleFileKeepsGrowingPastTheLimit) {
    acquisition::SetFileWordLimit(300);
    ASSERT_EQ(SetUpCapture(0), 0);
    ASSERT_EQ(Open(dir_.File("only.log")), 1);
    Capture capture(0, kBlockWords, 0);
    ASSERT_TRUE(capture.Run(4 * 6 + 1));
    QVX_Close_Log_File();
    EXPECT_TRUE(SameWords(ReadLog(dir_.File("only.log")), capture.words()));
}

// Long two-board run with many handoffs; under ThreadSanitizer it checks the handoff itself.
TEST_F(Logging, LongTwoBoardRunLogsEveryRecord) {
    constexpr uint32_t kSmallThreshold = 0x1F;
    for (int32_t device : {kDeviceOfBoard1, kDeviceOfBoard2}) {
        SetThreshold(device, kSmallThreshold);
        Sim_SetSampleRate(device, 6400);
    }
    ASSERT_EQ(SetUpCapture(kBoard2), 0);
    ASSERT_EQ(Open(dir_.File("long.log")), 1);
    Capture capture(kBoard2, kSmallThreshold + 1, kSmallThreshold + 1);
    ASSERT_TRUE(capture.Run(600));
    QVX_Close_Log_File();
    EXPECT_TRUE(SameWords(ReadLog(dir_.File("long.log")), capture.words()));
}

}  // namespace
}  // namespace qvx::test
