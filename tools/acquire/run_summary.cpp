// The run's summary and check, and its description beside the log files.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "acquisition_run.h"
#include "host_os.h"

namespace qvx::tools {
namespace {

constexpr uint32_t kDefaultSimulatorRate = 100000;  // words per second, the simulator's own
constexpr int32_t kStatusValuesRead = 64;

// A log file's path as the description names it: relative to the description's folder
// when it lies there.
std::string PathFromDescription(const std::string& log, const std::string& description) {
    const std::filesystem::path file(log);
    if (file.parent_path() == std::filesystem::path(description).parent_path()) {
        return file.filename().string();
    }
    return file.string();
}

uint64_t FileWords(const std::string& path) {
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(path, error);
    return error ? 0 : bytes / 4;
}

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

// Written when the acquisition starts (no end, not clean: what a killed run leaves) and
// again after the close, with the files' sizes and the library's counters.
void AcquisitionRun::DescribeRun(bool finished) {
    if (logPaths_.empty()) return;
    descriptionPath_ = DescriptionPath(logPaths_.front());
    AcquiredRun& d = description_;
    d.boards = ParseDiscoveryReport(discoveryReport_);
    d.boardA = 1;
    d.boardB = BoardB();
    d.blockWords.assign({layout_.wordsA});
    d.inputThreshold.assign({thresholds_[0]});
    if (layout_.TwoBoards()) {
        d.blockWords.push_back(layout_.wordsB);
        d.inputThreshold.push_back(thresholds_[1]);
    }
    d.inputMode = options_.inputMode;
    d.channelSelection = options_.channelSelection;
    d.channelValue = options_.channelValue;
    if (sim_.Available()) d.simulatorRate = options_.simRate.value_or(kDefaultSimulatorRate);
    d.files.clear();
    for (const std::string& path : logPaths_) {
        d.files.push_back(
            {PathFromDescription(path, descriptionPath_), finished ? FileWords(path) : 0});
    }
    if (finished) {
        if (d.startUtc.empty()) d.startUtc = UtcNow();
        d.endUtc = UtcNow();
        d.status = LibraryStatus();
    }
    std::string error;
    if (!WriteRunDescription(descriptionPath_, d, error)) {
        HostCluster none;
        Failed("writing the run description", none, error);
    }
}

bool AcquisitionRun::CheckResults() {
    out_ << "Summary\n";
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
            out_ << (i == 0 ? " (" : ", ") << logs.paths[i] << ": " << logs.files[i].words
                 << " words";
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
    const std::string reader = hostReader != nullptr && *hostReader != '\0'
                                   ? std::string(hostReader)
                                   : os::SiblingProgram("qvx_logread");
    out_ << "  description:   " << descriptionPath_ << '\n';
    // The description lists every file of the run in order with its record layout.
    out_ << "  read a log:    " << reader << ' ' << descriptionPath_ << " --verify\n";
}

}  // namespace qvx::tools
