// Helpers shared by the tests: an error cluster with a real LabVIEW-style text handle, the
// simulator reset around each test, and discovery plus opening of the default rig.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lvrt_standin.h"
#include "qvx_tarnel.h"
#include "zreb_sim.h"

namespace qvx::test {

// An ErrorCluster whose source handle comes from the memory-manager stand-in.
class TestCluster {
  public:
    TestCluster();
    ~TestCluster();
    TestCluster(const TestCluster&) = delete;
    TestCluster& operator=(const TestCluster&) = delete;

    ErrorCluster* get() { return &cluster_; }
    operator ErrorCluster*() { return &cluster_; }

    bool failed() const { return cluster_.status != 0; }
    int32_t code() const { return cluster_.code; }
    // The text exactly as its count says, without a terminator.
    std::string text() const;
    // Size of the handle's whole block (count + text).
    size_t blockSize() const;

    // Puts a previous report into the cluster, as a caller may pass one in.
    void preset(uint8_t status, int32_t code, const std::string& text);

  private:
    ErrorCluster cluster_;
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
    kStatusValueCount = 26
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
