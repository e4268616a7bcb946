// What the acquisition tells its observer (the live panel, when one is served): the boards
// and settings once the logs are open, a snapshot of the counters between two transfers, each
// report as it comes, and the end.
#include "acquisition_run.h"
#include "discovery_report.h"
#include "qvx_version.h"
#include "status_counters.h"

namespace qvx::tools {

panel::RunFacts AcquisitionRun::ObservedFacts() const {
    panel::RunFacts facts;
    facts.program = std::string("qvx_acquire ") + QVX_VERSION_STRING;
    facts.stoppable = true;
    facts.description = described_ ? descriptionPath_ : std::string();
    facts.boards = ParseDiscoveryReport(discoveryReport_);
    const std::vector<std::string> data = RecordData(options_, rig_);
    uint32_t offset = 0;
    for (int board = 0; board < layout_.BoardCount(); ++board) {
        std::string kind = static_cast<std::size_t>(board) < data.size() ? data[board] : "";
        // Unknown data on the simulator is its default, the pattern.
        if (kind.empty()) kind = sim_.Available() ? "pattern" : "board";
        panel::RecordBoardFacts record;
        record.number = board + 1;
        record.offset = offset;
        record.blockWords = layout_.BlockWords(board);
        record.inputThreshold = thresholds_[board];
        record.inputMode = options_.inputMode;
        record.channels = std::make_pair(options_.channelSelection, options_.channelValue);
        record.data = kind;
        facts.recordBoards.push_back(record);
        offset += record.blockWords;
    }
    for (const RunProperty& property : RunProperties(options_, rig_)) {
        facts.properties.emplace_back(property.name, property.value);
    }
    if (options_.untilStopped) {
        facts.untilStopped = true;
    } else if (options_.blocks != 0) {
        facts.blocks = options_.blocks;
    } else {
        facts.seconds = options_.seconds;
    }
    if (const auto status = LibraryStatus(); status && status->size() > kLogDepthStatus) {
        facts.logDepth = (*status)[kLogDepthStatus];
    }
    facts.logPaths = logPaths_;
    return facts;
}

void AcquisitionRun::ObserveStart() {
    if (observedStart_) return;
    observedStart_ = true;
    // Words each record board dropped count from now.
    droppedBaseline_.clear();
    for (int32_t device : rig_.recordDevices) {
        droppedBaseline_.push_back(sim_.Available() ? sim_.SamplesDropped(device) : 0);
    }
    observer_.RunStarts(ObservedFacts());
    ObserveCounters();
}

// Between two transfers, so that what the transfers count agrees: nothing is delivered or
// handed to the writer while the library's counters are read.
void AcquisitionRun::ObserveCounters() {
    lastObserved_ = std::chrono::steady_clock::now();
    panel::CountersSnapshot snapshot;
    snapshot.seconds = counts_.seconds;
    snapshot.transfers = counts_.blocks;
    snapshot.wordsDelivered = counts_.words;
    if (const auto status = LibraryStatus()) AddLibraryCounters(*status, snapshot);
    const std::size_t boards = static_cast<std::size_t>(layout_.BoardCount());
    snapshot.wordsDropped.assign(boards, 0);
    if (sim_.Available()) {
        for (std::size_t i = 0; i < rig_.recordDevices.size() && i < boards; ++i) {
            const uint64_t now = sim_.SamplesDropped(rig_.recordDevices[i]);
            const uint64_t before = i < droppedBaseline_.size() ? droppedBaseline_[i] : 0;
            snapshot.wordsDropped[i] = now >= before ? now - before : 0;
        }
    }
    observer_.Counters(snapshot);
}

void AcquisitionRun::ObserveCountersNowAndThen() {
    if (std::chrono::steady_clock::now() - lastObserved_ >= kObserveInterval) ObserveCounters();
}

void AcquisitionRun::ObserveEnd(int exitStatus) {
    // A run that failed before its acquisition still shows its boards, then its end.
    ObserveStart();
    observer_.RunEnds(panel::RunEnd{ObservedStopReason(), exitStatus, true});
}

std::string AcquisitionRun::ObservedStopReason() const {
    return stopped_ && stoppedFromPanel_.load(std::memory_order_relaxed) ? "stop"
                                                                         : StopReasonText();
}

std::string AcquisitionRun::StopReasonText() const {
    if (!stopReason_.empty()) return stopReason_;
    return stopped_ ? "ctrl-c" : options_.blocks != 0 ? "blocks" : "time";
}

}  // namespace qvx::tools
