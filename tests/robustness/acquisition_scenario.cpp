// The acquisition scenario, one export call per step, in the order a host makes them.
#include "acquisition_scenario.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "board_registers.h"
#include "platform/fault_seam.h"
#include "qvx_tarnel.h"
#include "robustness_support.h"
#include "test_support.h"
#include "zreb_sim.h"

namespace qvx::robustness {
namespace {

using platform::FaultPoint;
using platform::FaultPointCalls;

using board_regs::kInputBufferControl;
using board_regs::kInterruptControl;
// InterruptControl group 1's SourceSelect, and its source 1: the threshold reached.
constexpr uint32_t kThresholdGroupBits =
    board_regs::kSourceSelectMask << (board_regs::kInputThresholdGroup * board_regs::kGroupBits);
// It is compared with the masked register without a shift, so the constant must already stand at
// group 1's bit position.
constexpr uint32_t kThresholdSource = board_regs::kInputThresholdSelection;
constexpr uint32_t kBridgeLocal = 1;  // Sim_BridgeEnables: the local interrupt
constexpr int32_t kInputModeSampling = 1;
constexpr int32_t kDmaChannel = 0;

// Makes each export call and appends a Step with its outcome to the run. A failing step does not
// stop the scenario by itself; the functions below decide whether to go on.
class StepRunner {
  public:
    explicit StepRunner(ScenarioRun& run) : run_(run) {}

    // A step with an error cluster of its own; returns what it recorded.
    template <typename Call>
    Step Run(std::string name, Call&& call) {
        Step step;
        step.name = std::move(name);
        // firstCall and endCall form a half-open range in the simulator's count: 12 and 15 mean
        // that the step made calls 12, 13 and 14, counted from 0. The log must not be cleared
        // between steps, or the ranges would overlap.
        step.firstCall = Sim_TotalCallCount();
        // A fresh cluster per step ties an error to the step that caused it, since a cluster keeps
        // an earlier error through later successes.
        test::TestCluster error;
        step.result = static_cast<int64_t>(call(error.get()));
        step.endCall = Sim_TotalCallCount();
        step.failed = error.failed();
        step.code = error.code();
        step.text = error.text();
        // The run gets a copy and the caller another, so the returned step stays valid when the
        // vector grows.
        run_.steps.push_back(step);
        return step;
    }

    template <typename Call>
    Step RunWithoutCluster(std::string name, Call&& call) {
        Step step;
        step.name = std::move(name);
        // There is no cluster to read, so failed, code and text keep their defaults and say
        // nothing about the call's success.
        step.hasCluster = false;
        step.firstCall = Sim_TotalCallCount();
        step.result = static_cast<int64_t>(call());
        step.endCall = Sim_TotalCallCount();
        run_.steps.push_back(step);
        return step;
    }

  private:
    ScenarioRun& run_;
};

// The threshold interrupt of the device can reach a registered event.
bool ThresholdInterruptCanArrive(int32_t device) {
    // All three links are needed: a registered event, the local interrupt enabled at the bridge,
    // and group 1 set to the threshold source. The flag bit is outside the mask, so a pending flag
    // does not disturb the comparison.
    return Sim_RegistrationCount(device) > 0 && (Sim_BridgeEnables(device) & kBridgeLocal) != 0 &&
           (Sim_PeekRegister(device, kInterruptControl) & kThresholdGroupBits) == kThresholdSource;
}

std::string Named(const char* operation, int32_t board) {
    return std::string(operation) + " " + std::to_string(board);
}

constexpr int32_t kBoards[] = {kBoard1, kBoard2};

// Discovery, handles, initialisation (and calibration), the input set-up and the DMA channels.
void BringUpBoards(StepRunner& steps, ScenarioRun& run, const ScenarioConfig& config) {
    run.boardsFound = static_cast<int32_t>(steps
                                               .RunWithoutCluster("Find Boards",
                                                                  [] {
                                                                      char report[1024];
                                                                      return QVX_FindBoards(report);
                                                                  })
                                               .result);
    // Each stage covers both boards before the next begins, so the steps of the two boards
    // alternate. A failed step does not hold back the later ones.
    for (int32_t board : kBoards) {
        steps.Run(Named("Get Handle", board),
                  [board](ErrorCluster* e) { return QVX_Get_Handle(e, board); });
    }
    for (int32_t board : kBoards) {
        steps.Run(Named("Initialize", board),
                  [board](ErrorCluster* e) { return QVX_Initialize(board, e); });
    }
    if (config.autocal) {
        for (int32_t board : kBoards) {
            steps.Run(Named("Autocal", board),
                      [board](ErrorCluster* e) { return QVX_Autocal(board, e); });
        }
    }
    for (int32_t board : kBoards) {
        steps.Run(Named("Set Input Mode", board), [board](ErrorCluster* e) {
            return QVX_Set_Input_Mode(board, e, kInputModeSampling);
        });
        steps.Run(Named("Set Active Channels", board),
                  [board](ErrorCluster* e) { return QVX_Set_Active_Channels(board, e, 0, 0); });
        steps.Run(Named("Set Threshold", board), [board, &config](ErrorCluster* e) {
            // The transfers rely on this field: RunScenario takes the block length as
            // thresholdField + 1.
            return QVX_Write_Local32(board, e, kInputBufferControl, config.thresholdField);
        });
        steps.Run(Named("Clear Input Buffer", board),
                  [board](ErrorCluster* e) { return QVX_Clear_Input_Buffer(board, e); });
    }
    for (int32_t board : kBoards) {
        steps.Run(Named("Open DMA", board),
                  [board](ErrorCluster* e) { return QVX_Open_DMA_Channel(board, kDmaChannel, e); });
    }
}

// The interrupt set-up and both log files; returns the set-up's step.
Step StartAcquisition(StepRunner& steps, const ScenarioConfig& config) {
    const Step setup = steps.Run("Setup Interrupts", [](ErrorCluster* e) {
        return QVX_Setup_Interrupts(kBoard1, kBoard2, 0, e);
    });
    steps.Run("Open Log File 1",
              [&config](ErrorCluster* e) { return QVX_Open_Log_File(config.logFileA.c_str(), e); });
    steps.Run("Open Log File 2",
              [&config](ErrorCluster* e) { return QVX_Open_Log_File(config.logFileB.c_str(), e); });
    return setup;
}

// Transfers until the count is reached or one delivers nothing or reports.
void RunTransfers(StepRunner& steps, ScenarioRun& run, const ScenarioConfig& config) {
    for (uint32_t i = 0; i < config.transfers; ++i) {
        // The buffer holds one block from each board. It is made anew for each transfer because a
        // delivered record moves it away.
        std::vector<uint32_t> data(run.recordWords());
        const Step transfer = steps.Run("Transfer " + std::to_string(i + 1), [&](ErrorCluster* e) {
            return QVX_Wait_And_Transfer(kBoard1, kBoard2, kDmaChannel, kDmaChannel, run.blockWords,
                                         run.blockWords, data.data(), e);
        });
        // Run has just appended this step, so back() is the transfer; the returned copy is not
        // marked.
        run.steps.back().isTransfer = true;
        const auto delivered = static_cast<size_t>(transfer.result);
        if (delivered > 0) {
            // The record is cut to the words delivered. The minimum keeps a larger count from
            // stretching it with zeros that no board supplied.
            data.resize(std::min(delivered, data.size()));
            run.records.push_back(Record{std::move(data), transfer.failed});
        }
        // The check comes after the record is stored, so words delivered along with an error are
        // kept, marked as failed.
        if (delivered == 0 || transfer.failed) break;
    }
}

// The log close (then the status counters it leaves), the DMA channels and the handles.
void CloseEverything(StepRunner& steps, ScenarioRun& run) {
    steps.RunWithoutCluster("Close Log File", [] {
        QVX_Close_Log_File();
        return 0;
    });
    run.status = test::StatusValues();
    // Channels are closed before the handles, the reverse of the opening order.
    for (int32_t board : kBoards) {
        steps.Run(Named("Close DMA", board), [board](ErrorCluster* e) {
            return QVX_Close_DMA_Channel(board, kDmaChannel, e);
        });
    }
    for (int32_t board : kBoards) {
        steps.Run(Named("Close Handle", board),
                  [board](ErrorCluster* e) { return QVX_Close_Handle(board, e); });
    }
}

void ReadLogsBack(ScenarioRun& run, const ScenarioConfig& config) {
    std::optional<std::vector<uint32_t>> logA = ReadLogWords(config.logFileA);
    std::optional<std::vector<uint32_t>> logB = ReadLogWords(config.logFileB);
    // One missing log makes this false, but the words of the other are still kept below.
    run.logsReadable = logA.has_value() && logB.has_value();
    if (logA) run.logA = std::move(*logA);
    if (logB) run.logB = std::move(*logB);
}

}  // namespace

uint32_t ScenarioRun::recordWords() const { return 2 * blockWords; }

// The pointer leads into steps, so it is valid only while the run exists and no step is added. It
// is null for a step that was not made, such as "Transfer 1" when the transfers were skipped.
const Step* ScenarioRun::Find(const std::string& name) const {
    for (const Step& step : steps) {
        if (step.name == name) return &step;
    }
    return nullptr;
}

ScenarioRun RunScenario(const ScenarioConfig& config) {
    ScenarioRun run;
    // A threshold field of 1023 gives blocks of 1024 words and records of 2048.
    run.blockWords = config.thresholdField + 1;
    // Files of an earlier run must not pass for this run's.
    std::error_code ignored;
    // The overload with an error code does not throw, and a file that does not exist is no error.
    std::filesystem::remove(config.logFileA, ignored);
    std::filesystem::remove(config.logFileB, ignored);
    // The fault point counters run on from earlier work in the process, so the run reports
    // differences from these values.
    const uint32_t eventsBefore = FaultPointCalls(FaultPoint::EventCreate);
    const uint32_t allocationsBefore = FaultPointCalls(FaultPoint::Allocate);
    const uint32_t threadsBefore = FaultPointCalls(FaultPoint::ThreadCreate);
    Sim_ClearCallLog();
    StepRunner steps(run);

    BringUpBoards(steps, run, config);
    const Step setup = StartAcquisition(steps, config);
    // The links are inspected only if the set-up returned non-zero; if either board lacks one, the
    // scenario does not start waiting for an interrupt that cannot come. This has to happen before
    // CloseEverything takes the set-up down. After a result of 0 the transfers are still tried.
    run.transfersSkipped = setup.result != 0 && !(ThresholdInterruptCanArrive(kDeviceOfBoard1) &&
                                                  ThresholdInterruptCanArrive(kDeviceOfBoard2));
    if (!run.transfersSkipped) RunTransfers(steps, run, config);
    // The close steps run even when the transfers were skipped or broke off, and the logs are read
    // only after they are closed.
    CloseEverything(steps, run);
    ReadLogsBack(run, config);

    run.boardAccessCalls = Sim_TotalCallCount();
    run.eventCreations = FaultPointCalls(FaultPoint::EventCreate) - eventsBefore;
    run.allocations = FaultPointCalls(FaultPoint::Allocate) - allocationsBefore;
    run.threadCreations = FaultPointCalls(FaultPoint::ThreadCreate) - threadsBefore;
    return run;
}

}  // namespace qvx::robustness
