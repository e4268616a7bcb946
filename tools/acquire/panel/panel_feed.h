// What the run shows its panel: the facts fixed at the start, the reports, the end, and the
// counters read on demand. The run's thread writes, the server's thread reads; the transfer
// loop never waits for the server (reports are handed over with a try-lock and kept
// until it succeeds).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "latest_block.h"
#include "qvx_tarnel.h"

namespace qvx::tools::panel {

// QVX_Get_Status index of the ring buffers the next set-up allocates.
inline constexpr std::size_t kLogDepthStatus = QVX_STATUS_LOG_DEPTH;

// One board's part of each record, and how its words read.
struct BoardChart {
    int number = 1;
    uint32_t offset = 0;  // in the record
    uint32_t words = 0;
    bool level = false;  // bits 0-15 (sine, ramp, real boards); else the pattern's index
};

struct RunFacts {
    std::string runJson;  // the run event's data
    std::vector<BoardChart> charts;
    std::vector<std::string> logPaths;
};

struct PanelReport {
    uint64_t sequence = 0;  // from 1, in the order seen
    int32_t code = 0;
    std::string source;
    std::string step;
};

class PanelFeed {
  public:
    using StatusReader = int32_t (*)(uint64_t* values, int32_t count);
    // Words each record board dropped since the run's start.
    using DroppedReader = std::function<std::vector<uint64_t>()>;

    static constexpr std::size_t kMostReports = 64;

    explicit PanelFeed(StatusReader readStatus) : readStatus_(readStatus) {}

    // Run thread. Begin once, before the acquisition; the checker publishes into Latest().
    void Begin(RunFacts facts, std::size_t recordWords, DroppedReader dropped);
    bool Begun() const { return begun_.load(std::memory_order_acquire); }
    LatestBlock* Latest() { return latest_.get(); }
    void ClockStarts();
    void ClockStops();
    // Never waits: kept in the run thread's list while the server holds the reports.
    void AddReport(std::string step, int32_t code, std::string source);
    void FlushReports();
    bool ReportsPending() const { return !pending_.empty(); }
    void RunEnds(std::string stopReason);                      // the acquisition is over
    void ProgramEnds(std::string stopReason, int exitStatus);  // after the summary

    // Server thread (after Begun() for Facts()).
    const RunFacts& Facts() const { return facts_; }
    std::string StatusJson() const;
    std::string BlockJson(const BlockCopy& block, int columns) const;
    std::optional<std::string> EndJson() const;

    // Either thread.
    void StopFromPanel() { stopFromPanel_.store(true, std::memory_order_relaxed); }
    bool StoppedFromPanel() const { return stopFromPanel_.load(std::memory_order_relaxed); }

  private:
    int64_t ElapsedMs() const;
    // Run thread, with mutex_ held: the pending reports join the shown ones.
    void MovePendingReports();

    const StatusReader readStatus_;
    // Written before begun_ (release), read only after it (acquire), never changed after.
    RunFacts facts_;
    DroppedReader dropped_;
    std::unique_ptr<LatestBlock> latest_;
    std::atomic<bool> begun_{false};

    // steady_clock nanoseconds; 0 while not set.
    std::atomic<int64_t> startNs_{0};
    std::atomic<int64_t> endNs_{0};
    std::atomic<bool> stopFromPanel_{false};

    std::vector<PanelReport> pending_;  // run thread only
    uint64_t reportsSeen_ = 0;          // run thread only

    mutable std::mutex mutex_;  // guards what follows
    std::vector<PanelReport> reports_;
    bool running_ = true;
    std::optional<std::string> stopReason_;
    std::optional<int> exitStatus_;
};

// The text of one Server-Sent Event.
std::string Event(const char* name, const std::string& data);

}  // namespace qvx::tools::panel
