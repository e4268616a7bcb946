// Shared by the acquisition and log writer tests: the rig prepared for capture, and a recorder
// that checks every delivered word against the simulator's pattern.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace qvx::test {

// Blocks of 64 words at 12,800 words/s: one block every 5 ms, a buffer every four.
constexpr uint32_t kThreshold = 0x3F;
constexpr uint32_t kBlockWords = kThreshold + 1;
constexpr uint32_t kBufferWords = 4 * kBlockWords;
constexpr uint32_t kSampleRate = 12800;

// Runs transfers, checks each delivered record against the pattern and keeps every word in
// the order delivered, which is what the log files must hold.
class Capture {
  public:
    Capture(int32_t boardB, uint32_t wordsA, uint32_t wordsB);

    // One transfer with a fresh cluster; the result must be the record's size.
    ::testing::AssertionResult Transfer(TestCluster& error);
    ::testing::AssertionResult Transfer();
    // count transfers that must all succeed without a report.
    ::testing::AssertionResult Run(int count);

    const std::vector<uint32_t>& words() const { return words_; }
    uint32_t recordWords() const { return wordsA_ + (boardB_ != 0 ? wordsB_ : 0); }

  private:
    int32_t boardB_;
    uint32_t wordsA_;
    uint32_t wordsB_;
    PatternFollower boardA_{kTagOfBoard1, "board 1"};
    PatternFollower boardBFollower_{kTagOfBoard2, "board 2"};
    std::vector<uint32_t> words_;
};

// Equal word for word, with the first difference in hex.
::testing::AssertionResult SameWords(const std::vector<uint32_t>& actual,
                                     const std::vector<uint32_t>& expected);

// The default rig with both boards open, DMA channel 0 of each open, input threshold
// kThreshold, kSampleRate words/s and large FIFOs. Closes the logs and restores the writer's
// defaults after each test.
class AcquisitionTest : public SimTest {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Sets a board's input threshold directly in the simulated register.
    static void SetThreshold(int32_t device, uint32_t threshold);
    // Acknowledges a board's threshold request, so a transfer that moved nothing does not
    // leave the board waiting to be read before it interrupts again.
    static void Rearm(int32_t board);
    static int32_t SetUpCapture(int32_t boardB);
};

}  // namespace qvx::test
