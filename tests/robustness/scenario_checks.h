// What every run of the acquisition scenario must show, faulted or clean: reports that name
// the failure behind them, records that follow the boards' pattern, logs that hold exactly
// the records the host received, and a clean run that repeats the first clean run exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "acquisition_scenario.h"
#include "zreb_sim.h"

namespace qvx::robustness {

// The source text the library reports for a failed board-access call.
std::string ReportTextFor(const SimCall& call);

// The last call in [first, end) of the call log that did not succeed.
std::optional<SimCall> LastFailedCall(uint32_t firstCall, uint32_t endCall);

// Every step that has a cluster reported exactly when a board-access call of its own failed,
// and then names the last such call with its status; the only other reports allowed are the
// library's own findings, each from the step that can make it.
void ExpectReportsTraceToFailures(const ScenarioRun& run);

// The records of transfers that reported nothing follow both boards' pattern, from block
// to block.
void ExpectRecordsFollowPattern(const ScenarioRun& run);

// The log files, in the order opened, hold every record the host received, in order, and
// nothing else: the close hands the last partly filled buffer to the writer too.
void ExpectLogsHoldEveryRecord(const ScenarioRun& run);

// The three checks above.
void ExpectSoundRun(const ScenarioRun& run);

// After a failed log operation: the log files, in the order opened, hold the first whole
// records the host received and nothing else, exactly as many words as the counters say were
// written, with no partial word or record at the end. A file that was never created counts as
// empty.
void ExpectLogsHoldCountedRecords(const ScenarioRun& run, const ScenarioConfig& config);

// A step reported exactly this.
void ExpectStepReport(const ScenarioRun& run, const std::string& step, const std::string& text,
                      int32_t code);

// Nothing failed, every export returned its success value, all transfers delivered, and the
// run made the same board-access calls as the baseline in every step (when one is given).
void ExpectCleanRun(const ScenarioRun& run, const ScenarioRun* baseline, uint32_t transfers);

// The step that made the call at this index of the call log, null when none did.
const Step* StepOfCall(const ScenarioRun& run, uint32_t callIndex);

}  // namespace qvx::robustness
