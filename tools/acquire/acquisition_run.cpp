// The acquisition's steps in the order the library expects them, each checked through the
// error cluster and its result; the clean-up undoes what was done, in reverse order.
#include "acquisition_run.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "board_access.h"
#include "board_registers.h"
#include "discovery_report.h"
#include "host_os.h"
#include "log_check.h"
#include "shown_text.h"

namespace qvx::tools {
namespace {

// The exports pass the board-access library's success status on.
constexpr int32_t kSuccess = static_cast<int32_t>(kApiSuccess);
using board_regs::kInputBufferClear;
using board_regs::kInputBufferControl;
using board_regs::kInputThresholdMask;
constexpr int32_t kThresholdInterruptSelection =
    static_cast<int32_t>(board_regs::kInputThresholdSelection);
constexpr int32_t kThresholdRequestFlag =
    static_cast<int32_t>(board_regs::kInputThresholdRequestFlag);
constexpr int32_t kAutocalPassed = 1;
constexpr int32_t kAutocalFailed = 0;
constexpr int32_t kAutocalTimedOut = 170;
constexpr int32_t kAutocalNoEvent = 85;
constexpr std::size_t kReportBufferBytes = 1024;  // a discovery report needs at most 771

std::string Board(int board) { return "board " + std::to_string(board); }

std::string AutocalOutcome(int32_t result) {
    switch (result) {
        case kAutocalPassed:
            return "calibration passed";
        case kAutocalFailed:
            return "calibration failed (AutocalStatus 0)";
        case kAutocalTimedOut:
            return "calibration timed out (no interrupt within 10 s)";
        case kAutocalNoEvent:
            return "calibration not started (its event could not be created)";
        default:
            return "calibration returned " + std::to_string(result);
    }
}

}  // namespace

AcquisitionRun::AcquisitionRun(const AcquireOptions& options, const ProductLibrary& library,
                               const SimulatorControl& simulator, std::ostream& out, bool terminal,
                               bool escapes, const std::atomic<bool>& stopRequested,
                               const std::atomic<bool>& stoppedFromPanel,
                               panel::RunObserver& observer)
    : options_(options),
      lib_(library),
      sim_(simulator),
      out_(out),
      stopRequested_(stopRequested),
      stoppedFromPanel_(stoppedFromPanel),
      observer_(observer),
      progress_(out, terminal && !simulator.Replaying(), escapes),
      layout_{options.blockWords, options.boards == 2 ? options.blockWords : 0},
      replaying_(simulator.Replaying()) {
    // The simulator's lines go to standard error as the calls come: each of this program's
    // lines is given out whole before the next call, so both keep their order in a file too.
    if (replaying_) out_ << std::unitbuf << std::flush;
}

int AcquisitionRun::Run() {
    const int status = RunSteps();
    ObserveEnd(status);
    return status;
}

int AcquisitionRun::RunSteps() {
    if (options_.listOnly) {
        const bool discovered = Discover();
        // A replay that left its trace (or could not read it) lists nothing true.
        if (ReplayFailed()) {
            PrintReplay();
            return kExitFailed;
        }
        return discovered ? kExitOk : kExitFailed;
    }
    const bool prepared = Discover() && PrepareBoard(1) &&
                          (options_.boards == 1 || PrepareBoard(2)) && OpenDmaChannels() &&
                          SetUpInterrupts() && OpenLogFiles();
    if (prepared && options_.measureCeiling) MeasureCeiling();
    const bool acquired = prepared && RestartInputBuffers() && Acquire();
    const bool closed = Close();
    // The counters as the close left them, and the run over; the summary follows.
    if (observedStart_) ObserveCounters();
    observer_.RunEnds(panel::RunEnd{ObservedStopReason(), std::nullopt, false});
    CheckDescription();
    const bool summed = counts_.blocks > 0 || stopped_;
    const bool checked = summed && CheckResults();
    if (!summed && (!logPaths_.empty() || ReplayFailed())) {
        out_ << "Summary\n  ended:         by a failure (" << stopReason_ << "), no block "
             << (logPaths_.empty() ? "transferred" : "logged") << '\n';
        PrintReplay();
        PrintHints();
    }
    // A replay that left its trace fails the run, whatever the library made of its answers.
    if (ReplayFailed()) return kExitFailed;
    const bool describedWell = !described_ || description_.state == DescriptionState::Final;
    if (!(acquired && closed && checked && !failed_ && describedWell)) return kExitFailed;
    return stopped_ && !options_.untilStopped ? kExitStopped : kExitOk;
}

bool AcquisitionRun::Failed(const std::string& step, const HostCluster& error,
                            const std::string& why) {
    progress_.Break();
    if (lineOpen_) EndBoardLine();
    out_ << "error: " << ShownText(step) << " failed";
    if (error.failed()) out_ << ": " << ShownText(error.Describe());
    if (!why.empty()) out_ << (error.failed() ? "; " : ": ") << ShownText(why);
    out_ << '\n';
    failed_ = true;
    ++failedSteps_;
    if (error.failed()) observer_.Report(step, error.code(), error.text());
    // The first failure ends the run: the description says so.
    if (stopReason_.empty()) {
        stopReason_ = error.failed() ? "report: " + error.text() : "failed: " + step;
        if (!error.failed() && !why.empty()) stopReason_ += ": " + why;
    }
    return false;
}

bool AcquisitionRun::Succeeded(const std::string& step, HostCluster& error, bool resultRight,
                               const std::string& why) {
    if (!error.failed() && resultRight) return true;
    // The call did its work; the report is of an earlier description write.
    if (resultRight && DescriptionReport(error)) return true;
    return Failed(step, error, resultRight ? std::string() : why);
}

// A board whose data cannot be told is taken to run the simulator's default, the pattern.
bool AcquisitionRun::PatternData() const {
    if (!sim_.Available()) return false;
    for (const std::string& data : RecordData(options_, rig_)) {
        if (!data.empty() && data != "pattern") return false;
    }
    return true;
}

std::string AcquisitionRun::BoardName(int streamIndex) const {
    return std::to_string(streamIndex + 1);
}

bool AcquisitionRun::Discover() {
    char report[kReportBufferBytes] = {};
    const int32_t found = lib_.FindBoards(report);
    out_ << "discovery (QVX_FindBoards): " << found << (found == 1 ? " board\n" : " boards\n");
    discoveryReport_ = report;
    // Bus and slot in decimal, as the run description and the log reader give them.
    out_ << DiscoveryTable(discoveryReport_);
    if (found >= options_.boards || options_.listOnly) return true;
    HostCluster none;
    return Failed(
        "discovery", none,
        "found " + std::to_string(found) + ", the run needs " + std::to_string(options_.boards));
}

void AcquisitionRun::EndBoardLine() {
    if (replaying_) {
        out_ << heldLine_.str();
        heldLine_.str({});
    }
    out_ << '\n';
    lineOpen_ = false;
}

bool AcquisitionRun::PrepareBoard(int board) {
    const std::string name = Board(board);
    HostCluster error;
    const int32_t count = lib_.GetHandle(error.get(), board);
    if (!Succeeded(name + ": QVX_Get_Handle", error, count >= board,
                   "returned " + std::to_string(count))) {
        return false;
    }
    opened_.push_back(board);
    BoardLine() << name << ": opened";
    lineOpen_ = true;

    if (!Succeeded(name + ": QVX_Initialize", error,
                   lib_.Initialize(board, error.get()) == kSuccess, "result not 512")) {
        return false;
    }
    BoardLine() << ", initialised";
    if (options_.autocal) {
        const int32_t outcome = lib_.Autocal(board, error.get());
        BoardLine() << ", " << AutocalOutcome(outcome) << std::flush;
        if (!Succeeded(name + ": QVX_Autocal", error, outcome == kAutocalPassed,
                       AutocalOutcome(outcome))) {
            return false;
        }
    }
    const int32_t mode = lib_.SetInputMode(board, error.get(), options_.inputMode);
    if (!Succeeded(name + ": QVX_Set_Input_Mode", error, mode == kSuccess, "result not 512")) {
        return false;
    }
    const int32_t channels = lib_.SetActiveChannels(board, error.get(), options_.channelSelection,
                                                    options_.channelValue);
    if (!Succeeded(name + ": QVX_Set_Active_Channels", error, channels == kSuccess,
                   "result not 512")) {
        return false;
    }
    BoardLine() << ", input mode " << options_.inputMode << ", channel selection "
                << options_.channelSelection;
    if (!SetBlockSize(board)) return false;
    const bool cleared = lib_.ClearInputBuffer(board, error.get()) == kSuccess &&
                         lib_.ClearOutputBuffer(board, error.get()) == kSuccess;
    if (!Succeeded(name + ": clearing the buffers", error, cleared, "result not 512")) return false;
    BoardLine() << ", buffers cleared";
    EndBoardLine();
    return true;
}

// The board interrupts once InputThreshold + 1 words are waiting: a threshold of block - 1
// makes one interrupt per block, and the library sizes its capture buffers from it.
bool AcquisitionRun::SetBlockSize(int board) {
    const std::string step = Board(board) + ": setting InputThreshold";
    HostCluster error;
    const uint32_t before = lib_.ReadLocal32(board, error.get(), kInputBufferControl);
    // InputBufferClear is left 0: written as 1 it would empty the input buffer.
    const uint32_t wanted = options_.blockWords - 1;
    const uint32_t value = (before & ~(kInputThresholdMask | kInputBufferClear)) | wanted;
    const int32_t written = lib_.WriteLocal32(board, error.get(), kInputBufferControl, value);
    const uint32_t after = lib_.ReadLocal32(board, error.get(), kInputBufferControl);
    char why[96];
    std::snprintf(why, sizeof why, "wrote 0x%08X, the register reads 0x%08X",
                  static_cast<unsigned>(value), static_cast<unsigned>(after));
    if (!Succeeded(step, error, written == kSuccess && (after & kInputThresholdMask) == wanted,
                   why)) {
        return false;
    }
    thresholds_[board - 1] = after & kInputThresholdMask;
    out_ << ", InputThreshold " << thresholds_[board - 1];
    return true;
}

bool AcquisitionRun::OpenDmaChannels() {
    for (int board = 1; board <= options_.boards; ++board) {
        HostCluster error;
        const int32_t result = lib_.OpenDmaChannel(board, options_.dmaChannel, error.get());
        if (!Succeeded(Board(board) + ": QVX_Open_DMA_Channel", error, result == kSuccess,
                       "result not 512")) {
            return false;
        }
        dmaOpened_.push_back(board);
    }
    out_ << "DMA channel " << options_.dmaChannel << " open on "
         << (options_.boards == 2 ? "boards 1 and 2\n" : "board 1\n");
    return true;
}

bool AcquisitionRun::SetUpInterrupts() {
    // The set-up reads the cluster's status back, so it gets a cluster with no error in it.
    HostCluster error;
    setUpTried_ = true;
    const int32_t result = lib_.SetupInterrupts(1, BoardB(), 0, error.get());
    if (!Succeeded("QVX_Setup_Interrupts", error, result == 0,
                   "returned " + std::to_string(result))) {
        return false;
    }
    interruptsSetUp_ = true;
    uint64_t capacity = 4 * (uint64_t{thresholds_[0]} + 1);
    if (options_.boards == 2) capacity += 4 * (uint64_t{thresholds_[1]} + 1);
    out_ << "interrupts set up (QVX_Setup_Interrupts): capture buffers of " << capacity
         << " words (4 blocks per board)\n";
    return true;
}

bool AcquisitionRun::OpenLogFiles() {
    rig_ = ReadRig();
    if (options_.logFiles == 0) {
        out_ << "no log files: the capture buffer is reused without logging\n";
        return true;
    }
    std::error_code created;
    std::filesystem::create_directories(options_.logFolder, created);
    if (created) {
        HostCluster none;
        return Failed("creating the log folder " + options_.logFolder, none, created.message());
    }
    // Joined with a forward slash, which Windows takes too: the paths then print the same
    // under wine as in the host's shell.
    std::string folder = options_.logFolder;
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
    descriptionPath_ = DescriptionPath(folder + "acquire-1.bin");
    // A previous run's description of the same name must not pass for this run's.
    std::error_code removed;
    std::filesystem::remove(descriptionPath_, removed);
    if (!options_.describeRun && lib_.SetRunDescription != nullptr) {
        HostCluster error;
        const int32_t result = lib_.SetRunDescription(0, error.get());
        if (!Succeeded("QVX_Set_Run_Description 0", error, result == kSuccess, "result not 512")) {
            return false;
        }
    }
    // Set while no run is on, the properties go to the run the first file starts, and are in
    // its description from the first write on: a run killed later still says what it holds.
    // Set during the run, each would rewrite the description.
    DescribeRun();
    for (int i = 1; i <= options_.logFiles; ++i) {
        const std::string path = folder + "acquire-" + std::to_string(i) + ".bin";
        HostCluster error;
        const int32_t count = lib_.OpenLogFile(path.c_str(), error.get());
        // The writer closes listed files when it ends; the log close frees the buffers.
        if (!Succeeded("QVX_Open_Log_File " + path, error, count == i,
                       "returned " + std::to_string(count) + ", expected " + std::to_string(i))) {
            return false;
        }
        logPaths_.push_back(path);
    }
    out_ << "log files: " << ShownText(logPaths_.front());
    if (logPaths_.size() > 1) out_ << " .. " << ShownText(logPaths_.back());
    out_ << " (" << logPaths_.size() << ")\n";
    return true;
}

// The log writer's start takes half a second, in which a fast board can fill its input
// buffer and drop samples: the acquisition starts from emptied buffers instead.
bool AcquisitionRun::RestartInputBuffers() {
    if (logPaths_.empty() && !options_.measureCeiling) return true;
    for (int board = 1; board <= options_.boards; ++board) {
        HostCluster error;
        const int32_t result = lib_.ClearInputBuffer(board, error.get());
        if (!Succeeded(Board(board) + ": QVX_Clear_Input_Buffer", error, result == kSuccess,
                       "result not 512")) {
            return false;
        }
    }
    out_ << "input buffers cleared again after the log writer's start\n";
    return true;
}

// The rate a run can reach at most: one block per transfer, and each transfer sleeps 5 ms.
// What that sleep lasts on this host is measured in the same run, before and after the
// transfers, so that a change of load during the run weighs on both sides.
void AcquisitionRun::MeasureCeiling() {
    constexpr int kSleeps = 100;
    os::SleepMilliseconds(5);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kSleeps; ++i) os::SleepMilliseconds(5);
    const double mean =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kSleeps;
    sleepSeconds_ = sleepSeconds_ == 0 ? mean : (sleepSeconds_ + mean) / 2;
    char line[128];
    std::snprintf(line, sizeof line, "ceiling: a 5 ms sleep lasts %.3f ms here (%s)\n", mean * 1e3,
                  counts_.blocks == 0 ? "before the transfers" : "after them");
    out_ << line;
}

bool AcquisitionRun::Acquire() {
    HostCluster error;
    droppedAtStart_ = WordsDropped();
    ObserveStart();
    checker_ = std::make_unique<BlockChecker>(layout_, BlockChecker::kDefaultDepth, &observer_);
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    for (;;) {
        counts_.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (AcquisitionOver()) break;
        ok = TransferOne(checker_->NextArray(), error);
        if (!ok) break;
        ObserveCountersNowAndThen();
        progress_.Update(counts_);
    }
    counts_.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    droppedAtEnd_ = WordsDropped();
    checker_->Finish();
    progress_.Finish(counts_);
    if (options_.measureCeiling) MeasureCeiling();
    if (ok && counts_.blocks == 0 && !stopped_) {
        char why[128];
        std::snprintf(why, sizeof why,
                      "the run ended before its first block: the %g s asked for were over "
                      "before the first transfer",
                      options_.seconds);
        return Failed("acquisition", HostCluster(), why);
    }
    return ok;
}

bool AcquisitionRun::AcquisitionOver() {
    if (Stopping()) {
        progress_.Break();
        const bool fromPanel = stoppedFromPanel_.load(std::memory_order_relaxed);
        out_ << (fromPanel ? "stopping: Stop on the panel\n" : "stopping: Ctrl-C\n") << std::flush;
        stopped_ = true;
        return true;
    }
    if (options_.untilStopped) return false;
    return options_.blocks != 0 ? counts_.blocks >= options_.blocks
                                : counts_.seconds >= options_.seconds;
}

// One block per board into data; false when the run must end.
bool AcquisitionRun::TransferOne(uint32_t* data, HostCluster& error) {
    const uint32_t total = layout_.RecordWords();
    const uint32_t got = lib_.WaitAndTransfer(1, BoardB(), options_.dmaChannel, options_.dmaChannel,
                                              layout_.wordsA, layout_.wordsB, data, error.get());
    if (got == 0) {
        return Failed("QVX_Wait_And_Transfer", error,
                      error.failed() ? std::string() : "no interrupt within 5 s");
    }
    ++counts_.blocks;
    counts_.words += got;
    if (got != total) {
        return Failed("QVX_Wait_And_Transfer", error,
                      "delivered " + std::to_string(got) + " words, not " + std::to_string(total));
    }
    checker_->Delivered();
    if (!error.failed() || DescriptionReport(error)) return true;
    ++counts_.reports;
    progress_.Break();
    out_ << "report during block " << counts_.blocks << ": " << error.Describe() << '\n';
    observer_.Report("block " + std::to_string(counts_.blocks), error.code(), error.text());
    if (!options_.keepGoing) {
        stopReason_ = "report: " + error.text();
        return Failed("acquisition", HostCluster(),
                      "stopped at the first report (--keep-going goes on)");
    }
    error.Clear();
    AcknowledgeThresholds();
    failed_ = true;
    return true;
}

// A board whose block was not read (its DMA failed) does not interrupt again while its
// threshold request is pending; clearing the request lets it announce the waiting block.
void AcquisitionRun::AcknowledgeThresholds() {
    for (int board = 1; board <= options_.boards; ++board) {
        HostCluster error;
        lib_.CheckInterruptStatus(board, kThresholdRequestFlag, error.get());
        if (error.failed()) Failed(Board(board) + ": QVX_CheckInterruptStatus", error);
    }
}

bool AcquisitionRun::Close() {
    progress_.Break();
    bool ok = true;
    std::vector<std::string> closed;
    if (setUpTried_ || !logPaths_.empty()) {
        SetStopReason();  // the close ends the run, and its properties with it
        lib_.CloseLogFile();
        closed.push_back("log files and capture buffers (QVX_Close_Log_File)");
    }
    if (interruptsSetUp_) {
        for (int board = options_.boards; board >= 1; --board) {
            HostCluster error;
            lib_.DisableInterrupt(board, kThresholdInterruptSelection, 0, error.get());
            // A description write that failed at the close is reported here, the first call
            // with a cluster after it, once the call's own work is done.
            if (error.failed() && !DescriptionReport(error)) {
                ok = Failed(Board(board) + ": QVX_DisableInterrupt", error);
            }
        }
        closed.push_back("interrupts");
    }
    for (auto board = dmaOpened_.rbegin(); board != dmaOpened_.rend(); ++board) {
        HostCluster error;
        const int32_t result = lib_.CloseDmaChannel(*board, options_.dmaChannel, error.get());
        ok = Succeeded(Board(*board) + ": QVX_Close_DMA_Channel", error, result == kSuccess,
                       "result not 512") &&
             ok;
    }
    if (!dmaOpened_.empty()) closed.push_back("DMA channels");
    for (auto board = opened_.rbegin(); board != opened_.rend(); ++board) {
        HostCluster error;
        const int32_t result = lib_.CloseHandle(*board, error.get());
        ok = Succeeded(Board(*board) + ": QVX_Close_Handle", error, result == kSuccess,
                       "result not 512") &&
             ok;
    }
    if (!opened_.empty()) closed.push_back("handles");
    if (closed.empty()) return ok;
    out_ << "closed:";
    for (std::size_t i = 0; i < closed.size(); ++i) out_ << (i == 0 ? " " : ", ") << closed[i];
    out_ << '\n';
    return ok;
}

}  // namespace qvx::tools
