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

// The default rig, scratch folders, log files read back, hex words and the pattern follower:
// the tests' own.
using test::Hex;
using test::kBoard1;
using test::kBoard2;
using test::kDeviceOfBoard1;
using test::kDeviceOfBoard2;
using test::kTagOfBoard1;
using test::kTagOfBoard2;
using test::PatternFollower;
using test::ReadLogWords;
using test::ScratchFolder;

// The first place where two word sequences differ, for a message; empty when equal.
std::string FirstDifference(const std::vector<uint32_t>& found,
                            const std::vector<uint32_t>& expected, uint32_t recordWords);

}  // namespace qvx::robustness
