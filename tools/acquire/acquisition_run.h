// One whole acquisition through the product library, step by step as a LabVIEW program
// makes it, with the clean-up and the check of the log files afterwards.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "acquire_options.h"
#include "host_cluster.h"
#include "pattern_check.h"
#include "product_library.h"
#include "progress_line.h"
#include "simulator_control.h"

namespace qvx::tools {

class AcquisitionRun {
  public:
    AcquisitionRun(const AcquireOptions& options, const ProductLibrary& library,
                   const SimulatorControl& simulator, std::ostream& out, bool terminal);
    // Returns the exit status.
    int Run();

  private:
    bool Discover();
    bool PrepareBoard(int board);
    bool SetBlockSize(int board);
    bool OpenDmaChannels();
    bool SetUpInterrupts();
    bool OpenLogFiles();
    bool RestartInputBuffers();
    bool Acquire();
    void AcknowledgeThresholds();
    void Close();
    bool CheckResults();

    // Prints a failed step: the step, and the cluster's report when there is one.
    bool Failed(const std::string& step, const HostCluster& error, const std::string& why = {});
    // True when the step succeeded: the cluster holds no report and the result was right.
    bool Succeeded(const std::string& step, const HostCluster& error, bool resultRight,
                   const std::string& why = {});
    bool PatternData() const;
    int BoardB() const { return options_.boards == 2 ? 2 : 0; }
    std::string BoardName(int streamIndex) const;

    const AcquireOptions& options_;
    const ProductLibrary& lib_;
    const SimulatorControl& sim_;
    std::ostream& out_;
    ProgressLine progress_;
    RecordLayout layout_;

    std::vector<int> opened_;     // boards whose handle was opened
    std::vector<int> dmaOpened_;  // boards whose DMA channel was opened
    bool setUpTried_ = false;     // buffers may exist: the log close frees them
    bool interruptsSetUp_ = false;
    std::vector<std::string> logPaths_;
    uint32_t thresholds_[2] = {};

    Progress counts_;
    PatternChecker delivered_;
    bool failed_ = false;
    bool lineOpen_ = false;  // a board's line is being printed, not yet ended
};

}  // namespace qvx::tools
