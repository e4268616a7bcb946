// Helpers of the fault sweep and the stress run: a watchdog that ends a hung run and the first
// difference of two word sequences, beside the helpers all tests share.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace qvx::robustness {

// The two boards of the default rig, the simulator devices behind them and their tags.
constexpr int32_t kBoardA = 1;
constexpr int32_t kBoardB = 2;
constexpr int32_t kDeviceA = 0;
constexpr int32_t kDeviceB = 2;
constexpr uint32_t kTagA = 1;
constexpr uint32_t kTagB = 2;

// Ends the test program, naming the run, when the run outlives its limit: a hang then fails
// at once with a reason instead of at CTest's time-out.
class Watchdog {
  public:
    Watchdog(std::string label, std::chrono::seconds limit);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

// Scratch folders, log files read back, hex words and the pattern follower: the tests' own.
using test::Hex;
using test::PatternFollower;
using test::ReadLogWords;
using test::ScratchFolder;

// The first place where two word sequences differ, for a message; empty when equal.
std::string FirstDifference(const std::vector<uint32_t>& found,
                            const std::vector<uint32_t>& expected, uint32_t recordWords);

}  // namespace qvx::robustness
