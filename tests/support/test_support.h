// Helpers shared by the tests: the host's error cluster, the simulator reset around each test,
// discovery plus opening of the default rig, log files read back and the pattern followed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hex_text.h"
#include "host_cluster.h"
#include "lvrt_standin.h"
#include "pattern_check.h"
#include "platform/os_services.h"
#include "qvx_tarnel.h"
#include "scratch_folder.h"
#include "zreb_sim.h"

namespace qvx::test {

// The library's own clock, which its sleeps and timed waits keep: the system's steady clock, or
// the virtual clock in a test program on virtual time. A test's waits and bounds keep to it
// too, so that on virtual time they pass as the library's do, at no real cost.
struct LibraryClock {
    using duration = std::chrono::milliseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<LibraryClock>;
    static constexpr bool is_steady = true;
    static time_point now() {
        return time_point(duration(static_cast<rep>(platform::MonotonicMs())));
    }
};
inline void SleepFor(std::chrono::milliseconds duration) {
    platform::SleepMs(static_cast<uint32_t>(duration.count()));
}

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

// Short names of QVX_Get_Status's indexes for the tests; the header's enum numbers them.
enum StatusValue : int32_t {
    kTransfersCompleted = QVX_STATUS_TRANSFERS_COMPLETED,
    kWordsDelivered = QVX_STATUS_WORDS_DELIVERED,
    kWaitsFailed = QVX_STATUS_WAITS_FAILED,
    kBlocksRefused = QVX_STATUS_BLOCKS_REFUSED,
    kBuffersHanded = QVX_STATUS_BUFFERS_HANDED,
    kWordsHanded = QVX_STATUS_WORDS_HANDED,
    kBuffersWritten = QVX_STATUS_BUFFERS_WRITTEN,
    kWordsWritten = QVX_STATUS_WORDS_WRITTEN,
    kBuffersNotWritten = QVX_STATUS_BUFFERS_NOT_WRITTEN,
    kWordsNotWritten = QVX_STATUS_WORDS_NOT_WRITTEN,
    kTooSlowReports = QVX_STATUS_TOO_SLOW_REPORTS,
    kFailedWrites = QVX_STATUS_FAILED_WRITES,
    kWriterState = QVX_STATUS_WRITER_STATE,
    kLogFilesListed = QVX_STATUS_LOG_FILES_LISTED,
    kCurrentFileIndex = QVX_STATUS_CURRENT_FILE_INDEX,
    kWordsInCurrentFile = QVX_STATUS_CURRENT_FILE_WORDS,
    kWaitsAlreadySignalled = QVX_STATUS_WAITS_FOUND_SIGNALLED,
    kLogDepth = QVX_STATUS_LOG_DEPTH,
    kDmaWordsLost = QVX_STATUS_WORDS_DMA_FAILED,
    kBuffersHandedNow = QVX_STATUS_BUFFERS_WAITING,
    kMostBuffersHanded = QVX_STATUS_MOST_BUFFERS_WAITING,
    kWritersAbandoned = QVX_STATUS_WRITERS_GIVEN_UP,
    kAbandonedWritersInWrite = QVX_STATUS_GIVEN_UP_WRITERS_IN_WRITE,
    kSetupRefusedTransfers = QVX_STATUS_TRANSFERS_WITHOUT_SETUP,
    kSetupsCompleted = QVX_STATUS_SETUPS_COMPLETED,
    kRingBuffers = QVX_STATUS_RING_BUFFERS,
    kRunDescriptionWriteFailures = QVX_STATUS_RUN_DESCRIPTION_WRITE_FAILURES,
    kStatusValueCount = QVX_STATUS_COUNT,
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
