// The live panel as a run's observer: it keeps what the run tells it (the facts, the newest
// block, the latest counters and a trend over the whole run, the reports, the end) and turns
// it into the events the server sends. The feeding threads never wait for the server: the
// block goes through a triple buffer, counters and reports are handed over with a try-lock
// (reports wait in the feeder's own list until it succeeds).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "channel_layout.h"
#include "latest_block.h"
#include "request_check.h"
#include "run_observer.h"

namespace qvx::tools::panel {

struct PanelReport {
    uint64_t sequence = 0;  // from 1, in the order seen
    int32_t code = 0;
    std::string source;
    std::string step;
};

// What the server allows, told to the page in the run event.
struct PanelLimits {
    std::size_t streams = 16;
    int minColumns = 16;
    int maxColumns = 4096;
};

// One point of the trend: the rates over its interval, the most buffers seen waiting, and
// the words the boards dropped in it.
struct TrendPoint {
    double seconds = 0;   // the interval's end, since the run's start
    double interval = 0;  // its length
    uint64_t transfers = 0;
    uint64_t words = 0;
    double slowestRate = 0;  // transfers per second of its slowest part
    uint64_t mostWaiting = 0;
    uint64_t dropped = 0;
};

class PanelFeed final : public RunObserver {
  public:
    static constexpr std::size_t kMostReports = 64;
    static constexpr std::size_t kTrendPoints = 240;  // then two points become one
    static constexpr double kTrendInterval = 1.0;     // seconds per point at first

    // The observer, from the feeding threads.
    void RunStarts(RunFacts facts) override;
    void BlockWords(const uint32_t* record, std::size_t words, uint64_t number) override;
    void Counters(const CountersSnapshot& snapshot) override;
    void Report(std::string step, int32_t code, std::string source) override;
    void RunEnds(RunEnd end) override;

    // Either thread: 0 before the first run, then 1, 2, ... for each run started.
    uint64_t RunId() const { return runId_.load(std::memory_order_acquire); }

    // The server's thread.
    std::string RunJson(const PanelLimits& limits) const;
    std::string StatusJson() const;
    std::string TrendJson() const;
    // The newest block not yet taken, once the counters shown have reached it.
    const BlockCopy* TakeBlock();
    std::string BlockJson(const BlockCopy& block, int columns, Zoom zoom = {}) const;
    std::optional<std::string> EndJson() const;

  private:
    int64_t ElapsedMs() const;
    // With mutex_ held: the feeder's pending reports join the shown ones.
    void MovePendingReports();
    void AddToTrend(const CountersSnapshot& snapshot);

    std::atomic<uint64_t> runId_{0};
    // The run's blocks; replaced only when a run starts, from the thread that feeds blocks.
    std::shared_ptr<LatestBlock> latest_;
    std::shared_ptr<LatestBlock> serverLatest_;  // the server's copy of the pointer
    mutable std::mutex latestMutex_;             // guards the pointer, not the block
    std::atomic<uint64_t> transfersShown_{0};    // the counters' transfers, for TakeBlock

    std::vector<PanelReport> pending_;  // the feeder's only
    uint64_t reportsSeen_ = 0;          // the feeder's only

    mutable std::mutex mutex_;  // guards what follows
    RunFacts facts_;
    std::chrono::steady_clock::time_point start_{};
    std::optional<std::chrono::steady_clock::time_point> end_;
    std::optional<CountersSnapshot> counters_;
    std::optional<CountersSnapshot> trendFrom_;  // the snapshot the open interval starts at
    double trendInterval_ = kTrendInterval;
    double openSlowest_ = 0;
    uint64_t openWaiting_ = 0;
    std::optional<CountersSnapshot> previous_;
    std::vector<TrendPoint> trend_;
    std::vector<PanelReport> reports_;
    std::optional<RunEnd> runEnd_;
    // Each record board's declared layout (layout.X.* properties): applied where it is sound
    // and fits the block, else the reasons it is not.
    struct BoardLayout {
        std::optional<ChannelLayout> layout;
        std::vector<std::string> problems;
    };
    std::vector<BoardLayout> layouts_;

    bool blockHeld_ = false;  // the server's only: a block taken, newer than the counters
};

// The text of one Server-Sent Event.
std::string Event(const char* name, const std::string& data);

}  // namespace qvx::tools::panel
