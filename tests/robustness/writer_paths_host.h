// The host of the writer-path stress tests: it transfers, opens and closes logs, resets the
// library, and keeps what it saw of each writer's life, so that the logs can be checked
// against the records received and the counters once every writer has ended.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "stress_rig.h"

namespace qvx::robustness {

// A call that gave up on the writer: the 2 s bound, the call's own sleeps and a slow host.
constexpr std::chrono::milliseconds kGaveUpWithin{5000};

// One writer's life as the host saw it: from the open that started it to the too-slow stop,
// close or reset that ended it.
struct WriterLife {
    std::string file;
    size_t from = 0;                // its first record: the capture buffer filled at its open
    size_t to = 0;                  // the records before this one were handed to it
    std::vector<uint64_t> atStart;  // the status before its open
    std::vector<uint64_t> atEnd;    // and after its end (before it, for a reset)
    std::string endedBy;
    bool ended = false;
    bool abandoned = false;
};

enum class Outcome { Delivered, TooSlow, Failed };

class WriterPathsHost : public StressRig {
  protected:
    void SetUp() override;

    uint32_t Pick(uint32_t low, uint32_t high);
    bool Logging() const { return !lives_.empty() && !lives_.back().ended; }

    // The set-up once more (and, after a reset, the boards brought up first): capture starts
    // in a fresh buffer and the boards' streams may start anywhere.
    void NewRun(bool bringUpBoards);
    // One two-board transfer; the record joins the received ones. A too-slow report ends the
    // writer's life.
    Outcome Transfer(std::chrono::milliseconds* took = nullptr);
    // count transfers; false when one delivered nothing.
    bool RunTransfers(uint32_t count);
    // Transfers until the one that hands the buffer being filled.
    bool RunToHandoff();
    // Transfers while the writers given up are still in their write, at most limit.
    bool RunWhileAbandonedWritersWrite(std::chrono::milliseconds limit);
    // Transfers for the time given, a new log opened some transfers after each too-slow stop.
    bool RunFor(std::chrono::milliseconds duration, uint32_t reopenAfterMin,
                uint32_t reopenAfterMax);

    // Without transfers, until no writer given up is still in its write (fails after 15 s).
    void WaitForAbandonedWriters();

    void OpenLog();
    std::chrono::milliseconds CloseLog();
    std::chrono::milliseconds Reset();

    // After every writer has ended: each life's log against its records and counters, no
    // stream left open, the counters balanced.
    void ExpectLogsKeepThePromise();
    void PrintSummary(const char* name) const;

    uint32_t seed_ = 0;
    std::mt19937 random_;
    ScratchFolder scratch_{"writer_stress"};
    std::vector<WriterLife> lives_;

  private:
    void EndLife(size_t to, const std::string& how, std::vector<uint64_t> atEnd);
    void ExpectLogged(const WriterLife& life);
    std::vector<uint32_t> Words(size_t from, size_t to) const;

    size_t BufferStart(size_t record) const;

    std::vector<std::vector<uint32_t>> records_;
    size_t runStart_ = 0;  // the first record since the last set-up
    int32_t listed_ = 0;   // files listed since the last close or reset
    PatternFollower boardA_{kTagOfBoard1, "board 1"};
    PatternFollower boardB_{kTagOfBoard2, "board 2"};
    bool patternIntact_ = true;
    uint32_t tooSlowReports_ = 0;
};

// Reads the status over and over from a thread of its own while the host runs, and notes a
// counter of events that ever went down.
class StatusWatcher {
  public:
    StatusWatcher();
    ~StatusWatcher();
    StatusWatcher(const StatusWatcher&) = delete;
    StatusWatcher& operator=(const StatusWatcher&) = delete;
    // Stops the thread; the first counter seen going down, empty when none.
    std::string Stop();
    uint64_t reads() const { return reads_.load(std::memory_order_relaxed); }

  private:
    void Run();

    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> reads_{0};
    std::mutex mutex_;
    std::string fault_;
    std::thread thread_;
};

}  // namespace qvx::robustness
