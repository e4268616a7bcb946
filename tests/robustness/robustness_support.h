// Helpers of the fault sweep and the stress run: scratch folders for log files, a watchdog
// that ends a hung run, reading log files back, and following each board's pattern words.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qvx::robustness {

// The two boards of the default rig, the simulator devices behind them and their tags.
constexpr int32_t kBoardA = 1;
constexpr int32_t kBoardB = 2;
constexpr int32_t kDeviceA = 0;
constexpr int32_t kDeviceB = 2;
constexpr uint32_t kTagA = 1;
constexpr uint32_t kTagB = 2;

// A folder of its own under the system's temporary folder, removed with everything in it.
class ScratchDir {
  public:
    explicit ScratchDir(const std::string& purpose);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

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

// The words of a log file (4 bytes each, least significant first); empty optional when the
// file cannot be read, and a failure noted when its length is not a whole number of words.
std::optional<std::vector<uint32_t>> ReadLogWords(const std::string& file);

// One board's words through the simulator's pattern: its tag in every word and sample
// indexes that follow each other (modulo the index width) from block to block.
class BoardStream {
  public:
    BoardStream(const char* board, uint32_t tag) : board_(board), tag_(tag) {}
    // The words continue the stream; the first block may start anywhere.
    ::testing::AssertionResult Continues(const uint32_t* words, size_t count);
    // The next block may start anywhere again (after a block known to be broken).
    void Restart() { started_ = false; }

  private:
    const char* board_;
    uint32_t tag_;
    bool started_ = false;
    uint32_t nextIndex_ = 0;
};

// "12 words from 0x1000A000" style hex for messages.
std::string Hex(uint32_t value);

// The first place where two word sequences differ, for a message; empty when equal.
std::string FirstDifference(const std::vector<uint32_t>& found,
                            const std::vector<uint32_t>& expected, uint32_t recordWords);

}  // namespace qvx::robustness
