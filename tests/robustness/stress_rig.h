// The rig of the logging stress tests: two boards streaming blocks of 256 words, four blocks
// of each board to a capture buffer, the seed of each run, and a thread that disturbs the
// writer's and the boards' timing at random while the host transfers.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "robustness_support.h"

namespace qvx::robustness {

constexpr uint32_t kThresholdField = 255;
constexpr uint32_t kBlockWords = kThresholdField + 1;
constexpr uint32_t kRecordWords = 2 * kBlockWords;
constexpr size_t kRecordsPerBuffer = 4;  // each buffer holds four blocks of each board
constexpr uint32_t kBufferWords = kRecordsPerBuffer * kRecordWords;
constexpr int32_t kChannel = 0;
// Beyond what 5 s of the fastest sample rate leave in a FIFO that nothing drains.
constexpr uint32_t kFifoWords = 1u << 21;
constexpr uint32_t kFastRate = 100000;  // words per second and board: more than transfers take
constexpr uint32_t kSlowRate = 30000;   // transfers then wait for the data
const std::string kTooSlow = "Wait & Xfer - File Write too Slow ";

// The seed of this run: QVX_STRESS_SEED when set, otherwise a random one. Recorded as a test
// property; each test prints it with its summary.
uint32_t SeedOfThisRun();

// What the disturber draws from, every 10 to 40 ms.
struct DisturbPlan {
    std::vector<uint32_t> writeDelaysMs;  // the writer's extra delay after each buffer
    std::vector<uint32_t> stallsMs;       // one blocked write, armed now and then
    double stallChance = 0;               // of arming one at a draw
};

// Changes the writer's extra delay and the boards' sample rate at random, and arms a stalled
// write now and then, until it is destroyed; then the writer's delay is back to none. Each
// time it also reads the status and a status name, as a host's second loop may.
class Disturber {
  public:
    Disturber(uint32_t seed, DisturbPlan plan);
    ~Disturber();
    Disturber(const Disturber&) = delete;
    Disturber& operator=(const Disturber&) = delete;

  private:
    void Run();

    DisturbPlan plan_;
    std::mt19937 random_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

// Both boards opened, their input threshold set, the input buffers cleared, a DMA channel
// open on each and the interrupts set up for the pair. Restores the writer's tuning points and
// closes everything after each test.
class StressRig : public test::SimTest {
  protected:
    void SetUp() override;
    void TearDown() override;
    // The handles, thresholds and channels once more (after a reset closed them), then the
    // set-up.
    void BringUpBoards();
    static void SetUpInterrupts();
};

// How many streams of this process are open on files inside folder; nullopt where the
// system does not show a process's open files (as under wine).
std::optional<int> OpenStreamsIn(const std::string& folder);

}  // namespace qvx::robustness
