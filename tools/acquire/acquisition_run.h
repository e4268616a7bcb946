// One whole acquisition through the product library, step by step as a LabVIEW program
// makes it, with the clean-up and the check of the log files afterwards. The library describes
// the run; the program adds its own settings to that description.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "acquire_options.h"
#include "acquire_properties.h"
#include "block_checker.h"
#include "description_check.h"
#include "host_cluster.h"
#include "log_check.h"
#include "pattern_check.h"
#include "product_library.h"
#include "progress_line.h"
#include "run_observer.h"
#include "simulator_control.h"

namespace qvx::tools {

class AcquisitionRun {
  public:
    // stopRequested is set from outside (Ctrl-C, or the panel's Stop, which also sets
    // stoppedFromPanel); the transfer loop ends at the next block. terminal: out is a
    // terminal; escapes: one that acts on VT escape sequences. observer: who watches the run
    // (the live panel), told from this thread and the checker's.
    AcquisitionRun(const AcquireOptions& options, const ProductLibrary& library,
                   const SimulatorControl& simulator, std::ostream& out, bool terminal,
                   bool escapes, const std::atomic<bool>& stopRequested,
                   const std::atomic<bool>& stoppedFromPanel, panel::RunObserver& observer);
    // Returns the exit status.
    int Run();

  private:
    int RunSteps();
    bool Discover();
    bool PrepareBoard(int board);
    bool SetBlockSize(int board);
    bool OpenDmaChannels();
    bool SetUpInterrupts();
    bool OpenLogFiles();
    void MeasureCeiling();
    bool RestartInputBuffers();
    bool Acquire();
    bool TransferOne(uint32_t* data, HostCluster& error);
    bool AcquisitionOver();  // sets stopped_ on a stop request, and says so at once
    void AcknowledgeThresholds();
    bool Close();

    // The summary and the check (run_summary.cpp).
    bool CheckResults();
    void PrintTransfers();
    bool CheckDelivered();
    bool CheckLogs(const LogCheck& logs);
    bool CheckLogStart(const LogCheck& logs);
    void PrintCeiling();
    void PrintHints();
    // What a replay of a trace did to the run: the calls it could not answer, the steps that
    // failed for it. True when it departed or could not start.
    bool PrintReplay();
    bool ReplayFailed() const;
    uint64_t WordsDropped() const;

    // What the program adds to the library's run description (run_summary.cpp).
    RigFacts ReadRig() const;
    void DescribeRun();
    void SetStopReason();
    void SetRunProperty(const std::string& name, const std::string& value);
    // True (and the cluster cleared) when it holds the library's report that it could not
    // write the run description: a warning, logging goes on.
    bool DescriptionReport(HostCluster& error);
    void CheckDescription();
    void PrintDescription(const std::string& reader);
    std::optional<std::vector<uint64_t>> LibraryStatus() const;

    // What the observer is told (observed_run.cpp).
    panel::RunFacts ObservedFacts() const;
    void ObserveStart();  // once
    void ObserveCounters();
    void ObserveCountersNowAndThen();  // at most every kObserveInterval
    void ObserveEnd(int exitStatus);
    std::string ObservedStopReason() const;  // "stop" for the panel's, else the description's
    std::string StopReasonText() const;      // the description's stop reason, also without logs
    static constexpr std::chrono::milliseconds kObserveInterval{100};

    // Prints a failed step: the step, and the cluster's report when there is one.
    bool Failed(const std::string& step, const HostCluster& error, const std::string& why = {});
    // True when the step succeeded: the cluster holds no report (or only the library's warning
    // that it could not write the run description, which is cleared) and the result was right.
    bool Succeeded(const std::string& step, HostCluster& error, bool resultRight,
                   const std::string& why = {});
    bool PatternData() const;
    int BoardB() const { return options_.boards == 2 ? 2 : 0; }
    std::string BoardName(int streamIndex) const;
    bool Stopping() const { return stopRequested_.load(std::memory_order_relaxed); }

    const AcquireOptions& options_;
    const ProductLibrary& lib_;
    const SimulatorControl& sim_;
    std::ostream& out_;
    const std::atomic<bool>& stopRequested_;
    const std::atomic<bool>& stoppedFromPanel_;
    panel::RunObserver& observer_;
    bool observedStart_ = false;
    std::vector<uint64_t> droppedBaseline_;  // each record board's dropped words at the start
    std::chrono::steady_clock::time_point lastObserved_{};
    ProgressLine progress_;
    RecordLayout layout_;

    std::vector<int> opened_;     // boards whose handle was opened
    std::vector<int> dmaOpened_;  // boards whose DMA channel was opened
    bool setUpTried_ = false;     // buffers may exist: the log close frees them
    bool interruptsSetUp_ = false;
    std::vector<std::string> logPaths_;
    uint32_t thresholds_[2] = {};
    std::string discoveryReport_;

    Progress counts_;
    std::unique_ptr<BlockChecker> checker_;
    uint64_t droppedAtStart_ = 0;
    uint64_t droppedAtEnd_ = 0;
    double sleepSeconds_ = 0;  // a measured 5 ms sleep, with --ceiling
    bool stopped_ = false;     // the loop ended on a stop request
    bool failed_ = false;
    bool lineOpen_ = false;  // a board's line is being printed, not yet ended
    // During a replay the simulator writes to standard error at any call: a board's line is
    // then held until it is whole, and the progress line is never left open.
    const bool replaying_;
    std::ostringstream heldLine_;
    std::ostream& BoardLine() { return replaying_ ? heldLine_ : out_; }
    void EndBoardLine();
    uint64_t failedSteps_ = 0;

    RigFacts rig_;            // read once the boards are open
    std::string stopReason_;  // the first failure's, or set at the close
    bool described_ = false;  // the library describes this run and takes its properties
    std::string descriptionPath_;
    uint64_t descriptionReports_ = 0;  // its write-failed reports seen in clusters
    uint64_t propertiesRefused_ = 0;
    std::optional<uint64_t> descriptionWritesFailed_;  // the library's counter after the close
    DescriptionCheck description_;
};

}  // namespace qvx::tools
