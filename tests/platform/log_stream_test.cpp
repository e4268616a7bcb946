// The log streams of the OS services: fopen's "w+b" (created or emptied), writes that report
// what reached the system, truncation, and the fault points in front of each operation.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fault_seam.h"
#include "platform/os_services.h"
#include "test_support.h"

namespace qvx::platform {
namespace {

// Each test opens a real file in the scratch folder through the log stream functions and reads it
// back by a separate path. Faults and stalls are armed through free functions, outside the stream
// object, so they are shared state that the fixture has to reset between tests.
class LogStreamTest : public ::testing::Test {
  protected:
    // This also runs when a fatal check ends a test early, so a fault still armed cannot hit the
    // next test.
    void TearDown() override { DisarmFaults(); }

    // The file is read through a handle of its own, so while the stream is open this shows only
    // what has left the stream's buffers.
    static std::string Contents(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    test::ScratchFolder dir_{"log_stream"};
};

TEST_F(LogStreamTest, OpenCreatesOrEmptiesAndWritesReachTheFile) {
    const std::string path = dir_.File("log.bin");
    {
        std::ofstream old(path, std::ios::binary);
        old << "an older run's words";
    }
    LogStream* stream = OpenLogStream(path.c_str());
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(std::filesystem::file_size(path), 0u) << "an existing file is emptied";
    EXPECT_EQ(WriteLogStream(stream, "abcdefgh", 8), 8u);
    EXPECT_TRUE(FlushLogStream(stream));
    EXPECT_EQ(Contents(path), "abcdefgh") << "a write is in the file before the close";
    // The cut leaves "abc" and moves the write position back to 3; a position left at 8 would put
    // a gap before "XY".
    EXPECT_TRUE(TruncateLogStream(stream, 3));
    EXPECT_EQ(WriteLogStream(stream, "XY", 2), 2u) << "writing goes on where the cut is";
    EXPECT_TRUE(CloseLogStream(stream));
    EXPECT_EQ(Contents(path), "abcXY");
}

TEST_F(LogStreamTest, OpenFailsWhereNoFileCanBe) {
    EXPECT_EQ(OpenLogStream(nullptr), nullptr);
    EXPECT_EQ(OpenLogStream(""), nullptr);
    EXPECT_EQ(OpenLogStream(dir_.path().string().c_str()), nullptr) << "a folder";
    EXPECT_EQ(OpenLogStream(dir_.File("no such folder/log.bin").c_str()), nullptr);
}

// Each point fails its operation, once, at its countdown; the stream stays whole around it.
TEST_F(LogStreamTest, EachFaultPointFailsItsOperation) {
    const std::string path = dir_.File("faulted.bin");
    ArmFault(FaultPoint::LogOpen, 1, false);
    EXPECT_EQ(OpenLogStream(path.c_str()), nullptr);
    EXPECT_FALSE(std::filesystem::exists(path)) << "a failed open creates nothing";
    LogStream* stream = OpenLogStream(path.c_str());
    ASSERT_NE(stream, nullptr) << "the fault was for one open";

    // The countdown of 2 lets the first write pass and fails the second.
    ArmFault(FaultPoint::LogWrite, 2, false);
    EXPECT_EQ(WriteLogStream(stream, "1234", 4), 4u);
    EXPECT_EQ(WriteLogStream(stream, "5678", 4), 0u);
    EXPECT_EQ(Contents(path), "1234") << "a failed write writes nothing";
    ArmFault(FaultPoint::LogShortWrite, 1, false);
    // Half of 6 is 3, and one more makes 4, so "abcd" is written.
    EXPECT_EQ(WriteLogStream(stream, "abcdef", 6), 4u) << "half and one more";
    SetShortLogWriteBytes(1);
    ArmFault(FaultPoint::LogShortWrite, 1, false);
    EXPECT_EQ(WriteLogStream(stream, "ghij", 4), 1u);
    // The set length of 10 is more than the 3 bytes offered, so it is held to one less than the
    // request and "kl" is written.
    SetShortLogWriteBytes(10);
    ArmFault(FaultPoint::LogShortWrite, 1, false);
    EXPECT_EQ(WriteLogStream(stream, "klm", 3), 2u) << "never all of it";
    EXPECT_EQ(Contents(path), "1234abcdgkl");
    ArmFault(FaultPoint::LogFlush, 1, false);
    EXPECT_FALSE(FlushLogStream(stream));
    EXPECT_TRUE(FlushLogStream(stream));
    ArmFault(FaultPoint::LogClose, 1, false);
    EXPECT_FALSE(CloseLogStream(stream));
    // The failed write and the three short ones are among the five: the point counts calls, not
    // successes.
    EXPECT_EQ(FaultPointCalls(FaultPoint::LogWrite), 5u);
    EXPECT_EQ(FaultPointCalls(FaultPoint::LogFlush), 2u);
    EXPECT_EQ(FaultPointCalls(FaultPoint::LogClose), 1u);
    // The failed close closed the file all the same: it can be removed and made anew.
    std::filesystem::remove(path);
    LogStream* again = OpenLogStream(path.c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(CloseLogStream(again));
}

TEST_F(LogStreamTest, AStallDelaysOneWrite) {
    LogStream* stream = OpenLogStream(dir_.File("stalled.bin").c_str());
    ASSERT_NE(stream, nullptr);
    StallNextLogWrite(50);
    // The clock is read after the open, so only the write is timed. The check is a lower bound
    // because a busy machine may take longer.
    const uint64_t before = MonotonicMs();
    EXPECT_EQ(WriteLogStream(stream, "ab", 2), 2u);
    EXPECT_GE(MonotonicMs() - before, 50u);
    EXPECT_EQ(TakeLogWriteStall(), 0u) << "the stall was taken by the write";
    EXPECT_TRUE(CloseLogStream(stream));
}

}  // namespace
}  // namespace qvx::platform
