// Opening and closing log files: the list of 1024, failed opens that close everything, the
// writer's start (failed, late) and closing twice.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "acquisition/log_writer.h"
#include "acquisition_fixture.h"
#include "platform/fault_seam.h"
#include "platform/os_services.h"

namespace qvx::test {
namespace {

class LogFiles : public AcquisitionTest {
  protected:
    // After a failed open the buffers are gone: the next transfer must ask for a set-up.
    static void ExpectNotSetUp() {
        std::vector<uint32_t> data(kBlockWords);
        TestCluster error;
        EXPECT_EQ(QVX_Wait_And_Transfer(kBoard1, 0, 0, 0, kBlockWords, 0, data.data(), error), 0u);
        EXPECT_EQ(error.text(), "Must Run Setup Interrupts First ");
    }
    ScratchFolder dir_{"acquisition"};
};

// Whether the close left any of the files open: Windows refuses to delete a file that a
// stream still holds; elsewhere the process's descriptors must drop back to their number
// before the files were opened.
class OpenStreamCheck {
  public:
    OpenStreamCheck() : descriptorsBefore_(OpenDescriptors()) {}
    ::testing::AssertionResult NoneLeftOpen(const std::vector<std::string>& paths) const {
#if defined(_WIN32)
        for (const std::string& path : paths) {
            std::error_code error;
            if (!std::filesystem::remove(path, error)) {
                return ::testing::AssertionFailure() << path << " is still open";
            }
        }
        return ::testing::AssertionSuccess();
#else
        (void)paths;
        const int now = OpenDescriptors();
        if (now == descriptorsBefore_) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << now << " descriptors open, " << descriptorsBefore_ << " before the files";
#endif
    }

  private:
    static int OpenDescriptors() {
        int count = 0;
        std::error_code error;
        for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
             !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
            ++count;
        }
        return count;
    }
    int descriptorsBefore_;
};

TEST_F(LogFiles, TheListHolds1024FilesAndAFurtherOneStaysEmpty) {
    const OpenStreamCheck streams;
    ASSERT_EQ(SetUpCapture(0), 0);
    std::vector<std::string> paths;
    for (int32_t i = 1; i <= 1024; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%d.log", static_cast<int>(i));
        paths.push_back(dir_.File(name));
        TestCluster error;
        ASSERT_EQ(QVX_Open_Log_File(paths.back().c_str(), error), i);
        ASSERT_FALSE(error.failed()) << "file " << i << ": " << error.text();
    }
    paths.push_back(dir_.File("extra.log"));
    TestCluster error;
    EXPECT_EQ(QVX_Open_Log_File(paths.back().c_str(), error), 1024);
    EXPECT_FALSE(error.failed()) << error.text();
    EXPECT_TRUE(std::filesystem::exists(paths.back()));

    Capture capture(0, kBlockWords, 0);
    ASSERT_TRUE(capture.Run(4 * 2 + 1));
    QVX_Close_Log_File();

    EXPECT_TRUE(SameWords(ReadLog(paths[0]), capture.words()));
    EXPECT_EQ(std::filesystem::file_size(paths[1]), 0u);
    EXPECT_EQ(std::filesystem::file_size(paths[1023]), 0u);
    EXPECT_EQ(std::filesystem::file_size(paths[1024]), 0u);
    EXPECT_TRUE(streams.NoneLeftOpen(paths));
}

TEST_F(LogFiles, AnUnopenablePathWhileLoggingClosesEverythingAfterWritingIt) {
    ASSERT_EQ(SetUpCapture(0), 0);
    TestCluster openError;
    ASSERT_EQ(QVX_Open_Log_File(dir_.File("good.log").c_str(), openError), 1);
    Capture capture(0, kBlockWords, 0);
    ASSERT_TRUE(capture.Run(4 + 2));

    TestCluster error;
    EXPECT_EQ(QVX_Open_Log_File(dir_.File("missing/dir/bad.log").c_str(), error), 0);
    EXPECT_EQ(error.code(), 513);
    EXPECT_EQ(error.text(), "Open Log File - File Open ");
    EXPECT_TRUE(SameWords(ReadLog(dir_.File("good.log")), capture.words()));
    ExpectNotSetUp();

    // The list starts again from the first slot.
    ASSERT_EQ(SetUpCapture(0), 0);
    TestCluster again;
    EXPECT_EQ(QVX_Open_Log_File(dir_.File("again.log").c_str(), again), 1);
}

TEST_F(LogFiles, ANullFileNameIsAFailedOpen) {
    ASSERT_EQ(SetUpCapture(0), 0);
    TestCluster error;
    EXPECT_EQ(QVX_Open_Log_File(nullptr, error), 0);
    EXPECT_EQ(error.code(), 513);
    EXPECT_EQ(error.text(), "Open Log File - File Open ");
    ExpectNotSetUp();
}

TEST_F(LogFiles, AWriterThatCannotBeCreatedClosesEverything) {
    ASSERT_EQ(SetUpCapture(0), 0);
    platform::ArmFault(platform::FaultPoint::ThreadCreate, 1, false);
    TestCluster error;
    EXPECT_EQ(QVX_Open_Log_File(dir_.File("nothread.log").c_str(), error), 0);
    EXPECT_EQ(error.code(), 513);
    EXPECT_EQ(error.text(), "Open Log File - Create Thread ");
    EXPECT_TRUE(std::filesystem::exists(dir_.File("nothread.log")));
    ExpectNotSetUp();
}

TEST_F(LogFiles, AWriterLateForItsStartIsAbandonedAndNeverWrites) {
    constexpr uint32_t kLateMs = 1300;
    platform::DelayThreadStarts(kLateMs);
    ASSERT_EQ(SetUpCapture(0), 0);
    TestCluster error;
    EXPECT_EQ(QVX_Open_Log_File(dir_.File("late.log").c_str(), error), 0);
    EXPECT_EQ(error.code(), 513);
    EXPECT_EQ(error.text(), "Open Log File - Worker Thread ");
    ExpectNotSetUp();

    // A new run, which the late writer's wake-up falls into. Had it joined in, it would
    // write with a file position of its own: buffers would land in the first file after the
    // new writer has moved on to the second, or the first would overrun its limit.
    constexpr uint32_t kLimit = 300;
    platform::DelayThreadStarts(0);
    acquisition::SetFileWordLimit(kLimit);
    ASSERT_EQ(SetUpCapture(0), 0);
    TestCluster open;
    ASSERT_EQ(QVX_Open_Log_File(dir_.File("ontime1.log").c_str(), open), 1) << open.text();
    ASSERT_EQ(QVX_Open_Log_File(dir_.File("ontime2.log").c_str(), open), 2) << open.text();
    Capture capture(0, kBlockWords, 0);
    ASSERT_TRUE(capture.Run(400));  // at least 2 s, most of it after the late wake-up
    QVX_Close_Log_File();

    const std::vector<uint32_t> first = ReadLog(dir_.File("ontime1.log"));
    const std::vector<uint32_t> second = ReadLog(dir_.File("ontime2.log"));
    EXPECT_LE(first.size(), kLimit + 2 * kBufferWords);
    std::vector<uint32_t> both = first;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_TRUE(SameWords(both, capture.words()));
    EXPECT_EQ(std::filesystem::file_size(dir_.File("late.log")), 0u);
}

TEST_F(LogFiles, ClosingTwiceOrWithNothingOpenLeavesTheLibraryUsable) {
    QVX_Close_Log_File();
    QVX_Close_Log_File();
    ASSERT_EQ(SetUpCapture(0), 0);
    TestCluster error;
    ASSERT_EQ(QVX_Open_Log_File(dir_.File("after.log").c_str(), error), 1);
    Capture capture(0, kBlockWords, 0);
    ASSERT_TRUE(capture.Run(5));
    QVX_Close_Log_File();
    QVX_Close_Log_File();
    EXPECT_TRUE(SameWords(ReadLog(dir_.File("after.log")), capture.words()));
    ExpectNotSetUp();
}

}  // namespace
}  // namespace qvx::test
