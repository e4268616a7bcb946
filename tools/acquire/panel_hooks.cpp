// What the acquisition shows its live panel: the boards and settings once the logs are open,
// each report as it comes, and the end after the summary.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "acquisition_run.h"
#include "discovery_report.h"
#include "panel_feed.h"
#include "qvx_version.h"

namespace qvx::tools {
namespace {

// Feeds the live panel from the acquisition. ShowRunOnPanel turns the discovery report, options
// and record layout into JSON and chart positions, adds a reader for dropped words, begins the
// feed and then starts its clock. Reports go straight through to the feed, and ShowEndOnPanel
// closes with the stop reason and exit status.
std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
    return text;
}

}  // namespace

void AcquisitionRun::ShowRunOnPanel() {
    nlohmann::json boards = nlohmann::json::array();
    // These are the boards the discovery report lists; the boards that make up a record are
    // gathered separately below, numbered from 1 by their place in the record.
    for (const DiscoveredBoard& board : ParseDiscoveryReport(discoveryReport_)) {
        boards.push_back({{"number", board.number},
                          {"bus", board.bus},
                          {"slot", board.slot},
                          {"ssid", Hex(board.ssid)},
                          {"model", board.model}});
    }
    const std::vector<std::string> data = RecordData(options_, rig_);
    panel::RunFacts facts;
    nlohmann::json recordBoards = nlohmann::json::array();
    uint32_t offset = 0;
    for (int board = 0; board < layout_.BoardCount(); ++board) {
        // RecordData may return fewer entries than there are boards; a board past its end counts
        // as unknown.
        std::string kind = static_cast<std::size_t>(board) < data.size() ? data[board] : "";
        // Unknown data on the simulator is its default, the pattern.
        if (kind.empty()) kind = sim_.Available() ? "pattern" : "board";
        const uint32_t words = layout_.BlockWords(board);
        recordBoards.push_back(
            {{"number", board + 1},
             {"input_mode", options_.inputMode},
             {"channels",
              {{"selection", options_.channelSelection}, {"value", options_.channelValue}}},
             {"threshold", thresholds_[board]},
             {"block_words", words},
             {"data", kind}});
        // The offset is where the board's block begins inside a record: blocks of 1000 and 500
        // words start at 0 and 1000. The order of this loop must therefore match the order of
        // blocks in the record.
        facts.charts.push_back(panel::BoardChart{board + 1, offset, words, kind != "pattern"});
        offset += words;
    }
    std::string title;
    for (const RunProperty& property : RunProperties(options_, rig_)) {
        if (property.name == "title") title = property.value;
    }
    nlohmann::json run{{"boards", std::move(boards)},
                       {"record_boards", std::move(recordBoards)},
                       {"title", title},
                       {"seconds", nullptr},
                       {"until_stopped", options_.untilStopped},
                       {"log_depth", nullptr},
                       {"version", QVX_VERSION_STRING}};
    // The time limit is shown only when it is what ends the run; with a block count or an
    // open-ended run, seconds stays null.
    if (options_.blocks == 0 && !options_.untilStopped) run["seconds"] = options_.seconds;
    // A library may return fewer counters than this index needs, so the size is checked first and
    // log_depth otherwise stays null.
    if (const auto status = LibraryStatus(); status && status->size() > panel::kLogDepthStatus) {
        run["log_depth"] = (*status)[panel::kLogDepthStatus];
    }
    // Text such as the title or a board's model may hold invalid UTF-8; the replace handler puts a
    // substitute character there, where the default handler would throw.
    facts.runJson = run.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    facts.logPaths = logPaths_;

    // Words each record board dropped since now, read by the server from the simulator.
    std::vector<int32_t> devices = rig_.recordDevices;
    std::vector<uint64_t> baseline;
    // With 120 words dropped at this point and 150 later, the reader reports 30.
    for (int32_t device : devices) baseline.push_back(sim_.SamplesDropped(device));
    const SimulatorControl* sim = &sim_;
    const std::size_t boardCount = static_cast<std::size_t>(layout_.BoardCount());
    // The vectors are captured by value because they end with this method, but the simulator only
    // by pointer, so sim_ must live as long as the reader may be called. Boards without a device
    // of their own stay at 0.
    panel::PanelFeed::DroppedReader dropped = [sim, devices, baseline, boardCount] {
        std::vector<uint64_t> words(boardCount, 0);
        for (std::size_t i = 0; i < devices.size() && i < boardCount; ++i) {
            words[i] = sim->SamplesDropped(devices[i]) - baseline[i];
        }
        return words;
    };
    if (!sim_.Available()) dropped = [boardCount] { return std::vector<uint64_t>(boardCount, 0); };
    panel_->Begin(std::move(facts), layout_.RecordWords(), std::move(dropped));
    panel_->ClockStarts();
}

void AcquisitionRun::ShowReportOnPanel(const std::string& step, const HostCluster& error) {
    panel_->AddReport(step, error.code(), error.text());
}

// Begun() also keeps a run that is already on the panel from being begun a second time.
void AcquisitionRun::ShowEndOnPanel(int exitStatus) {
    // A run that failed before its acquisition still shows its boards, then its end.
    if (!panel_->Begun()) ShowRunOnPanel();
    panel_->ProgramEnds(StopReasonText(), exitStatus);
}

// A recorded reason wins over the stop flag, and the flag over the limits. With neither, a nonzero
// block count gives "blocks" and anything else "time".
std::string AcquisitionRun::StopReasonText() const {
    if (!stopReason_.empty()) return stopReason_;
    return stopped_ ? "ctrl-c" : options_.blocks != 0 ? "blocks" : "time";
}

}  // namespace qvx::tools
