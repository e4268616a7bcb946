// Helpers shared by the tests: the host's error cluster, the simulator reset around each test,
// discovery plus opening of the default rig, log files read back and the pattern followed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hex_text.h"
#include "host_cluster.h"
#include "lvrt_standin.h"
#include "pattern_check.h"
#include "qvx_tarnel.h"
#include "scratch_folder.h"
#include "zreb_sim.h"

namespace qvx::test {

// Board numbers of the default rig, the simulator devices behind them and their pattern tags.
constexpr int32_t kBoard1 = 1;
constexpr int32_t kBoard2 = 2;
constexpr int32_t kDeviceOfBoard1 = 0;
constexpr int32_t kDeviceOfBoard2 = 2;
constexpr uint32_t kTagOfBoard1 = 1;
constexpr uint32_t kTagOfBoard2 = 2;

// An ErrorCluster whose source handle comes from the memory-manager stand-in.
using TestCluster = tools::HostCluster;
using tools::Hex;
using tools::ScratchFolder;

// The words of a log file, read by the tools' reader; nullopt when the file cannot be read,
// and a test failure noted when it ends inside a word.
std::optional<std::vector<uint32_t>> ReadLogWords(const std::string& path);
// The same, empty when the file cannot be read.
std::vector<uint32_t> ReadLog(const std::string& path);

// One board's words through the tools' pattern check: the board's tag in every word and
// sample indexes that follow each other (modulo the index width) from block to block.
class PatternFollower {
  public:
    explicit PatternFollower(uint32_t tag, std::string board = "the board");
    // The block continues the stream; the first block may start anywhere. Fails for a block
    // that brings a new fault, naming the first.
    ::testing::AssertionResult Follow(const uint32_t* words, size_t count);
    // The next block may start anywhere again (after a block known to be broken).
    void Restart();

  private:
    uint32_t tag_;
    std::string board_;
    tools::StreamChecker stream_;
    uint64_t blocks_ = 0;
};

// Indexes of QVX_Get_Status's values, as the interface numbers them.
enum StatusValue : int32_t {
    kTransfersCompleted = 0,
    kWordsDelivered = 1,
    kWaitsFailed = 2,
    kBlocksRefused = 3,
    kBuffersHanded = 4,
    kWordsHanded = 5,
    kBuffersWritten = 6,
    kWordsWritten = 7,
    kBuffersNotWritten = 8,
    kWordsNotWritten = 9,
    kTooSlowReports = 10,
    kFailedWrites = 11,
    kWriterState = 12,
    kLogFilesListed = 13,
    kCurrentFileIndex = 14,
    kWordsInCurrentFile = 15,
    kWaitsAlreadySignalled = 16,
    kLogDepth = 17,
    kDmaWordsLost = 18,
    kBuffersHandedNow = 19,
    kMostBuffersHanded = 20,
    kWritersAbandoned = 21,
    kAbandonedWritersInWrite = 22,
    kSetupRefusedTransfers = 23,
    kSetupsCompleted = 24,
    kRingBuffers = 25,
    kRunDescriptionWriteFailures = 26,
    kStatusValueCount = 27
};
// Writer states in kWriterState.
constexpr uint64_t kWriterNone = 0, kWriterRunning = 1, kWriterStopped = 2, kWriterAbandoned = 3;

// Every status value the library has.
std::vector<uint64_t> StatusValues();
// Once the writer has ended: every buffer and word handed was written or counted as not.
::testing::AssertionResult CountersBalance(const std::vector<uint64_t>& status);

// A simulator call as logged, for compact expectations.
SimCall CallAt(uint32_t index);
// The calls of one function, in order.
std::vector<SimCall> CallsOf(SimFunction function);

// Resets the simulator and the library's fault seam before each test.
class SimTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Discovers the default rig and opens boards 1 and 2; clears the call log afterwards.
    void OpenDefaultBoards();
};

}  // namespace qvx::test
