// The run's summary and check, and what the program adds to the library's run description.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "acquisition_run.h"
#include "board_access.h"
#include "host_os.h"
#include "shown_text.h"

namespace qvx::tools {
namespace {

constexpr int32_t kSuccess = static_cast<int32_t>(kApiSuccess);
constexpr int32_t kStatusValuesRead = 64;

}  // namespace

uint64_t AcquisitionRun::WordsDropped() const {
    if (!sim_.Available()) return 0;
    uint64_t dropped = 0;
    // Only the run's boards: they are the devices this run holds open. Another device of the
    // rig samples too, and overflows, since nothing reads it.
    for (int32_t device = 0; device < sim_.DeviceCount(); ++device) {
        if (sim_.OpenObjectCount(device) > 0) dropped += sim_.SamplesDropped(device);
    }
    return dropped;
}

std::optional<std::vector<uint64_t>> AcquisitionRun::LibraryStatus() const {
    if (lib_.GetStatus == nullptr) return std::nullopt;
    std::vector<uint64_t> values(kStatusValuesRead);
    const int32_t count = lib_.GetStatus(values.data(), kStatusValuesRead);
    values.resize(static_cast<std::size_t>(std::clamp(count, 0, kStatusValuesRead)));
    return values;
}

// The simulator's settings of each device, and which devices the run's boards are: the ones
// it holds open, in discovery order.
RigFacts AcquisitionRun::ReadRig() const {
    RigFacts rig;
    rig.simulator = sim_.Available();
    if (!rig.simulator) return rig;
    for (int32_t device = 0; device < sim_.DeviceCount(); ++device) {
        SimulatedDevice read{device, {}};
        if (sim_.GetBoardSettings != nullptr && sim_.GetBoardSettings(device, &read.settings) == 1)
            rig.devices.push_back(read);
        if (sim_.OpenObjectCount(device) > 0) rig.recordDevices.push_back(device);
    }
    if (rig.recordDevices.size() != static_cast<std::size_t>(options_.boards))
        rig.recordDevices.clear();
    return rig;
}

// Before the first QVX_Open_Log_File: the properties wait for the run it starts.
void AcquisitionRun::DescribeRun() {
    if (!options_.describeRun || lib_.SetRunProperty == nullptr) return;
    described_ = true;
    for (const RunProperty& property : RunProperties(options_, rig_)) {
        SetRunProperty(property.name, property.value);
    }
}

void AcquisitionRun::SetStopReason() {
    if (stopReason_.empty()) {
        stopReason_ = stopped_ ? "ctrl-c" : options_.blocks != 0 ? "blocks" : "time";
    }
    if (described_) SetRunProperty(kStopReasonProperty, stopReason_);
}

// A property the library refuses is a warning: the run goes on without it.
void AcquisitionRun::SetRunProperty(const std::string& name, const std::string& value) {
    HostCluster error;
    const int32_t result = lib_.SetRunProperty(name.c_str(), value.c_str(), error.get());
    if (result == kSuccess && (!error.failed() || DescriptionReport(error))) return;
    if (propertiesRefused_++ != 0) return;  // one warning says it
    progress_.Break();
    out_ << "warning: QVX_Set_Run_Property " << ShownText(name) << " failed";
    if (error.failed()) out_ << ": " << ShownText(error.Describe());
    out_ << " (the run goes on without it; later refusals are not shown)\n";
}

bool AcquisitionRun::DescriptionReport(HostCluster& error) {
    if (!error.failed() || error.text() != kDescriptionWriteFailedSource) return false;
    if (descriptionReports_++ == 0) {
        progress_.Break();
        if (lineOpen_) out_ << '\n';
        lineOpen_ = false;
        out_ << "warning: the library could not write the run description: "
             << ShownText(error.Describe()) << "; logging goes on\n";
    }
    error.Clear();
    return true;
}

// After the close: the library's count of failed writes, and whether the file beside the logs
// is the run's final description.
void AcquisitionRun::CheckDescription() {
    if (!described_) return;
    if (const auto status = LibraryStatus();
        status && status->size() > kDescriptionWritesFailedCounter)
        descriptionWritesFailed_ = (*status)[kDescriptionWritesFailedCounter];
    description_ = CheckFinalDescription(descriptionPath_, logPaths_.size());
}

bool AcquisitionRun::CheckResults() {
    out_ << "Summary\n";
    // A report seen with --keep-going fails the run but does not end it.
    const bool endedByFailure =
        stopReason_.rfind("report: ", 0) == 0 || stopReason_.rfind("failed: ", 0) == 0;
    if (endedByFailure) {
        out_ << "  ended:         by a failure (" << stopReason_ << ")\n";
    } else {
        const bool fromPanel = stoppedFromPanel_.load(std::memory_order_relaxed);
        out_ << "  ended:         "
             << EndOfRun(options_, stopped_, counts_.seconds, counts_.blocks,
                         fromPanel ? "the panel's Stop" : "Ctrl-C")
             << '\n';
    }
    PrintTransfers();
    bool passed = CheckDelivered();
    uint64_t lost = 0;
    if (!logPaths_.empty()) {
        const LogCheck logs = ReadLogFiles(logPaths_, layout_);
        passed = CheckLogs(logs) && passed;
        lost = counts_.words > logs.words ? counts_.words - logs.words : 0;
    }
    const uint64_t dropped = droppedAtEnd_ - droppedAtStart_;
    if (sim_.Available()) {
        out_ << "  words dropped: " << dropped
             << " by the boards (their FIFO overflowed: the host read slower than they sampled)\n";
    }
    if (logPaths_.empty()) {
        out_ << "  words lost:    no log files, nothing to lose between transfer and file\n";
    } else {
        out_ << "  words lost:    " << lost << '\n';
    }
    if (!PatternData()) {
        out_ << "  check:         sizes only; the data is not the simulator's pattern\n";
    } else {
        out_ << "  check:         " << (passed ? "passed" : "FAILED")
             << " (per board one tag and consecutive sample indices)";
        if (!passed && dropped != 0) out_ << "; the boards dropped words";
        out_ << '\n';
    }
    PrintCeiling();
    PrintHints();
    return passed;
}

void AcquisitionRun::PrintTransfers() {
    out_ << "  blocks:        " << counts_.blocks << " of " << options_.blockWords
         << " words per board\n";
    out_ << "  words:         " << counts_.words;
    if (options_.boards == 2) {
        const uint64_t perBoard = counts_.blocks * options_.blockWords;
        out_ << " (board 1: " << perBoard << ", board 2: " << perBoard << ")";
    }
    out_ << '\n';
    char throughput[64];
    std::snprintf(throughput, sizeof throughput, "%.2f MB/s over %.2f s",
                  counts_.MegabytesPerSecond(), counts_.seconds);
    out_ << "  throughput:    " << throughput << '\n';
    out_ << "  reports seen:  " << counts_.reports << '\n';
    PrintReplay();
    if (checker_ && checker_->BlocksUnchecked() != 0) {
        out_ << "  unchecked:     " << checker_->BlocksUnchecked()
             << " blocks came while the checker's queue was full (the logs are checked whole)\n";
    }
}

// Each delivered block, as the caller's array received it.
bool AcquisitionRun::CheckDelivered() {
    if (!PatternData() || !checker_ || checker_->Clean()) return true;
    const std::string names[2] = {BoardName(0), BoardName(1)};
    out_ << "  delivered data: ";
    if (checker_->FirstFault()) out_ << DescribeFault(*checker_->FirstFault(), names);
    out_ << '\n';
    return false;
}

// Every word delivered into the caller's array must be in the logs, in order.
bool AcquisitionRun::CheckLogs(const LogCheck& logs) {
    out_ << "  log files:     " << logs.files.size() << ", " << logs.bytes << " bytes";
    for (std::size_t i = 0; i < logs.files.size(); ++i) {
        if (logs.files[i].words != 0 || i == 0) {
            out_ << (i == 0 ? " (" : ", ") << ShownText(logs.paths[i]) << ": "
                 << logs.files[i].words << " words";
        }
    }
    out_ << ")\n";
    out_ << "  words logged:  " << logs.words << " of " << counts_.words << " delivered\n";
    bool passed = logs.words == counts_.words;
    if (!logs.readable) {
        passed = false;
        out_ << "  log check:     a log file could not be read whole\n";
    }
    if (logs.words > counts_.words) out_ << "  log check:     more words logged than delivered\n";
    if (!PatternData()) return passed;
    if (!logs.pattern.Clean()) {
        passed = false;
        const std::string names[2] = {BoardName(0), BoardName(1)};
        out_ << "  log check:     " << DescribeFault(logs.pattern.Faults().front(), names) << '\n';
    }
    return CheckLogStart(logs) && passed;
}

// The log must begin where the delivered data began.
bool AcquisitionRun::CheckLogStart(const LogCheck& logs) {
    if (!checker_ || checker_->BlocksChecked() == 0) return true;
    bool passed = true;
    for (int stream = 0; stream < layout_.BoardCount(); ++stream) {
        const StreamStats& log = logs.pattern.Stream(stream);
        const StreamStats& got = checker_->FirstStream(stream);
        if (log.words != 0 && (log.tag != got.tag || log.firstIndex != got.firstIndex)) {
            passed = false;
            out_ << "  log check:     board " << BoardName(stream) << "'s log starts at tag "
                 << log.tag << " index " << log.firstIndex << ", its data at tag " << got.tag
                 << " index " << got.firstIndex << '\n';
        }
    }
    return passed;
}

bool AcquisitionRun::ReplayFailed() const { return replaying_ && sim_.ReplayDepartures() != 0; }

bool AcquisitionRun::PrintReplay() {
    if (!replaying_) return false;
    const uint32_t unanswered = sim_.ReplayDepartures();
    if (unanswered == 0) {
        out_ << "  replay:        every call followed the trace, " << sim_.ReplayCallsLeft()
             << " recorded calls not made\n";
        return false;
    }
    // The simulator's own words, without its name.
    std::string why = sim_.ReplayMessage();
    const std::string prefix = "ZRebApi simulator: ";
    if (why.rfind(prefix, 0) == 0) why.erase(0, prefix.size());
    out_ << "  replay:        FAILED: " << unanswered << " board-access call"
         << (unanswered == 1 ? " was" : "s were") << " not answered from the trace; the "
         << failedSteps_ << " failed step" << (failedSteps_ == 1 ? "" : "s") << " and "
         << counts_.reports << " report" << (counts_.reports == 1 ? "" : "s")
         << " during the transfers come from the replay\n";
    out_ << "  the replay:    " << ShownText(why) << '\n';
    return true;
}

void AcquisitionRun::PrintCeiling() {
    if (sleepSeconds_ <= 0 || counts_.seconds <= 0) return;
    const double rate = static_cast<double>(counts_.blocks) / counts_.seconds;
    const double ceiling = 1.0 / sleepSeconds_;
    char line[160];
    std::snprintf(line, sizeof line,
                  "  ceiling:       %.1f blocks/s of %.1f the 5 ms sleep allows: ratio %.4f\n",
                  rate, ceiling, rate / ceiling);
    out_ << line;
}

// Under wine the program's own path means nothing to the host's shell: the script that
// starts it says how the host reaches the log reader.
void AcquisitionRun::PrintHints() {
    if (logPaths_.empty()) return;
    const char* hostReader = std::getenv("QVX_HOST_LOGREAD");
    PrintDescription(hostReader != nullptr && *hostReader != '\0'
                         ? std::string(hostReader)
                         : os::SiblingProgram("qvx_logread"));
}

// The summary points at the description only when it is the run's final one; otherwise the
// reader is shown the first log file with its record layout.
void AcquisitionRun::PrintDescription(const std::string& reader) {
    const uint64_t failedWrites =
        std::max<uint64_t>(descriptionWritesFailed_.value_or(0), descriptionReports_);
    const bool final = described_ && description_.state == DescriptionState::Final;
    if (!described_) {
        out_ << "  description:   none: "
             << (!options_.describeRun ? "--no-description"
                                       : "this library writes no run description (it has no "
                                         "QVX_Set_Run_Property)")
             << '\n';
    } else if (final) {
        out_ << "  description:   " << ShownText(descriptionPath_);
        if (failedWrites != 0) {
            out_ << " (" << failedWrites << " of the library's writes of it failed, not the last)";
        }
        out_ << '\n';
    } else {
        out_ << "  description:   FAILED: the library could not write the run's final description ("
             << description_.detail;
        if (failedWrites != 0) out_ << "; run description writes failed: " << failedWrites;
        out_ << ")\n";
    }
    if (final) {
        // The description lists every file of the run in order with its record layout.
        out_ << "  read a log:    " << ShownText(reader) << ' ' << ShownText(descriptionPath_)
             << " --verify\n";
        return;
    }
    out_ << "  read a log:    " << ShownText(reader) << ' ' << ShownText(logPaths_.front())
         << " --words-a " << layout_.wordsA;
    if (layout_.TwoBoards()) out_ << " --words-b " << layout_.wordsB;
    if (PatternData()) out_ << " --data pattern";  // a bare log says nothing of its words
    out_ << " --verify\n";
}

}  // namespace qvx::tools
