// The checks of a scenario run.
#include "scenario_checks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "robustness_support.h"
#include "test_support.h"

namespace qvx::robustness {
namespace {

// Judges a finished scenario run by comparing its steps, records and logs with the simulator's
// call log. Each step carries the half-open range of call indexes it made, and the checks look up
// the failed calls in that range to decide which report the step should have given. The clean-run
// check builds on the sound-run check, which in turn runs the three basic ones. The call log is
// read live through test::CallAt, so the checks need the log of the same run to be still in place.
constexpr uint32_t kDirectionFromBoard = 2;

// The reports of failures the library finds itself, and the step that can make each.
struct LibraryReport {
    const char* text;
    int32_t code;
    // Matched against the start of the step's name; the empty prefix therefore fits every step.
    const char* stepPrefix;
};
constexpr LibraryReport kLibraryReports[] = {
    {"Invalid Board Number ", 518, ""},
    {"Autocal ", 531, "Autocal"},
    {"Setup Interrupts ", 531, "Setup Interrupts"},
    {"Setup Interrupts - Mem Allocation ", 531, "Setup Interrupts"},
    {"Must Run Setup Interrupts First ", 513, "Transfer"},
    {"Wait & Xfer - File Write too Slow ", 513, "Transfer"},
    {"Wait & Xfer - Block too Large ", 513, "Transfer"},
    {"Open Log File - File Open ", 513, "Open Log File"},
    {"Open Log File - Create Thread ", 513, "Open Log File"},
    {"Open Log File - Worker Thread ", 513, "Open Log File"},
};

// Text, code and prefix must all fit the same row. The text is compared whole, trailing space
// included, which is why the two "Setup Interrupts" texts need a row each.
bool IsLibraryReportOf(const Step& step) {
    for (const LibraryReport& report : kLibraryReports) {
        if (step.text == report.text && step.code == report.code &&
            step.name.rfind(report.stepPrefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

std::string Describe(const SimCall& call) {
    return "call of function " + std::to_string(call.function) + " on device " +
           std::to_string(call.device) + " returned " + std::to_string(call.status);
}

// Takes every record, those of reported transfers too, in the order received.
std::vector<uint32_t> Concatenated(const std::vector<Record>& records) {
    std::vector<uint32_t> words;
    for (const Record& record : records) {
        words.insert(words.end(), record.words.begin(), record.words.end());
    }
    return words;
}

// The value an export returns on success, by the step's name.
std::optional<int64_t> SuccessResult(const Step& step, const ScenarioRun& run) {
    const std::string& name = step.name;
    // Searching backwards from position 0 can match only at the start of the name, so this is a
    // prefix test.
    auto is = [&name](const char* prefix) { return name.rfind(prefix, 0) == 0; };
    if (is("Find Boards")) return 2;
    if (is("Get Handle")) return 2;  // the board count of the discovery
    if (is("Autocal")) return 1;     // the calibration passed
    if (is("Setup Interrupts")) return 0;
    // These two compare the whole name, because the expected count depends on which opening it is.
    if (name == "Open Log File 1") return 1;  // the count of listed files
    if (name == "Open Log File 2") return 2;
    if (is("Transfer")) return run.recordWords();
    // Without a value here, the clean-run check skips the comparison of this step's result.
    if (is("Close Log File")) return std::nullopt;
    return 512;  // the exports whose work ends with one call or one register write
}

}  // namespace

std::string ReportTextFor(const SimCall& call) {
    switch (call.function) {
        case SIM_DEVICE_OPEN:
            return "Get Handle ";
        case SIM_DEVICE_CLOSE:
            return "Close Handle ";
        case SIM_BAR_READ:
            return "Read Local ";
        case SIM_BAR_WRITE:
            return "Write Local ";
        case SIM_INTERRUPT_ENABLE:
            return "Enable Interrupt ";
        case SIM_INTERRUPT_DISABLE:
            return "Disable Interrupt ";
        case SIM_REGISTER_NOTIFICATION:
            return "Register Notify ";
        case SIM_CANCEL_NOTIFICATION:
            return "Cancel Notify ";
        case SIM_DMA_CHANNEL_OPEN:
            return "Open DMA ";
        case SIM_DMA_CHANNEL_CLOSE:
            return "Close DMA ";
        case SIM_DMA_TRANSFER: {
            if (call.args[6] != kDirectionFromBoard) return "TX DMA ";
            // The scenario passes channels 0 and 1 unchanged, so the logged channel is theirs.
            char text[64];
            // The transfer length is divided by 4 to get words: a length of 1024 on channel 0
            // gives "chan0, words256 RX DMA xfer".
            std::snprintf(text, sizeof(text), "chan%d, words%d RX DMA xfer",
                          static_cast<int>(call.args[0]), static_cast<int>(call.args[5] / 4));
            return text;
        }
        default:
            return "(no report for function " + std::to_string(call.function) + ")";
    }
}

// Scans the whole range and lets each later failure replace the earlier one; an empty range or one
// without failures gives nullopt.
std::optional<SimCall> LastFailedCall(uint32_t firstCall, uint32_t endCall) {
    std::optional<SimCall> last;
    for (uint32_t i = firstCall; i < endCall; ++i) {
        SimCall call = test::CallAt(i);
        if (call.status != SIM_STATUS_SUCCESS) last = call;
    }
    return last;
}

// The end of a step's range is exclusive, so a step that made no calls never matches. The pointer
// refers into run.steps and is valid only while the run lives and its steps stay unchanged.
const Step* StepOfCall(const ScenarioRun& run, uint32_t callIndex) {
    for (const Step& step : run.steps) {
        if (callIndex >= step.firstCall && callIndex < step.endCall) return &step;
    }
    return nullptr;
}

void ExpectReportsTraceToFailures(const ScenarioRun& run) {
    for (const Step& step : run.steps) {
        // Without a cluster a step has no place to report an error, so its failed calls are not
        // held against it.
        if (!step.hasCluster) continue;
        const std::optional<SimCall> lastFailure = LastFailedCall(step.firstCall, step.endCall);
        if (!step.failed) {
            // The streamed message is evaluated only when the expectation fails, that is when
            // lastFailure holds a value, so the dereference in it never meets an empty optional.
            EXPECT_FALSE(lastFailure.has_value())
                << step.name << " reported nothing, but a " << Describe(*lastFailure);
            continue;
        }
        // Must come before the test for a missing failure: the library's own findings need no
        // failed call behind them.
        if (IsLibraryReportOf(step)) continue;
        // Leaving the iteration here keeps the comparisons below from dereferencing an empty
        // optional.
        if (!lastFailure.has_value()) {
            ADD_FAILURE() << step.name << " reported " << step.code << " \"" << step.text
                          << "\" without a failed board-access call";
            continue;
        }
        EXPECT_EQ(step.text, ReportTextFor(*lastFailure))
            << step.name << ": the report should name its last failure, a "
            << Describe(*lastFailure);
        EXPECT_EQ(step.code, static_cast<int32_t>(lastFailure->status))
            << step.name << ": the code should be the status of its last failure";
    }
}

void ExpectRecordsFollowPattern(const ScenarioRun& run) {
    PatternFollower boardA(kTagOfBoard1, "board 1");
    PatternFollower boardB(kTagOfBoard2, "board 2");
    for (size_t i = 0; i < run.records.size(); ++i) {
        const Record& record = run.records[i];
        // A reported transfer breaks the sequence, so its words are not checked and both followers
        // start afresh with the next unreported record.
        if (record.reported) {
            boardA.Restart();
            boardB.Restart();
            continue;
        }
        // Has to hold before the followers read through raw pointers: board 1's block comes first
        // and board 2's starts blockWords later. A misfit ends this function only, not the
        // caller's other checks.
        ASSERT_EQ(record.words.size(), run.recordWords()) << "record " << i;
        EXPECT_TRUE(boardA.Follow(record.words.data(), run.blockWords)) << "record " << i;
        EXPECT_TRUE(boardB.Follow(record.words.data() + run.blockWords, run.blockWords))
            << "record " << i;
    }
}

void ExpectLogsHoldEveryRecord(const ScenarioRun& run) {
    ASSERT_TRUE(run.logsReadable) << "a log file is missing";
    // Far below the file switch: the writer stays in the first file.
    EXPECT_TRUE(run.logB.empty()) << "the second log file holds " << run.logB.size() << " words";
    std::vector<uint32_t> logged = run.logA;
    logged.insert(logged.end(), run.logB.begin(), run.logB.end());
    // An empty text means equal; otherwise it names the first differing word by record, or the two
    // lengths when one sequence is a prefix of the other.
    const std::string difference =
        FirstDifference(logged, Concatenated(run.records), run.recordWords());
    EXPECT_TRUE(difference.empty()) << "the logs differ from the records received: " << difference;
}

void ExpectSoundRun(const ScenarioRun& run) {
    ExpectReportsTraceToFailures(run);
    ExpectRecordsFollowPattern(run);
    ExpectLogsHoldEveryRecord(run);
    // Whatever failed, the writer ended by the close and every handed word is accounted for.
    EXPECT_TRUE(test::CountersBalance(run.status));
}

void ExpectStepReport(const ScenarioRun& run, const std::string& name, const std::string& text,
                      int32_t code) {
    const Step* step = run.Find(name);
    // Fatal, because the lines below dereference the step.
    ASSERT_NE(step, nullptr) << "no step " << name;
    EXPECT_TRUE(step->failed) << name << " reported nothing";
    EXPECT_EQ(step->text, text) << name;
    EXPECT_EQ(step->code, code) << name;
}

// Cancellations a set-up makes before a board registers again: they end a registration that
// an earlier, faulted run left behind (its handle's close failed, say), which a run from a
// fresh library has none of.
uint32_t LeftoverCancellations(const Step& step) {
    uint32_t leftovers = 0;
    // Indexed by device number; the range test in the loop keeps other numbers out of the array.
    bool registered[4] = {};
    for (uint32_t i = step.firstCall; i < step.endCall; ++i) {
        const SimCall call = test::CallAt(i);
        if (call.device < 0 || call.device >= 4) continue;
        if (call.function == SIM_REGISTER_NOTIFICATION) registered[call.device] = true;
        // Only a cancellation before the device's first registration in this step counts: cancel,
        // register, cancel on device 0 gives one leftover, not two.
        if (call.function == SIM_CANCEL_NOTIFICATION && !registered[call.device]) ++leftovers;
    }
    return leftovers;
}

// The checks up to the baseline test hold for a single run by itself, so the first clean run
// passes null and can then serve as the baseline of later ones.
void ExpectCleanRun(const ScenarioRun& run, const ScenarioRun* baseline, uint32_t transfers) {
    EXPECT_EQ(run.boardsFound, 2);
    for (const Step& step : run.steps) {
        EXPECT_FALSE(step.failed) << step.name << " reported " << step.code << " \"" << step.text
                                  << "\"";
        if (const std::optional<int64_t> expected = SuccessResult(step, run)) {
            EXPECT_EQ(step.result, *expected) << step.name;
        }
    }
    EXPECT_FALSE(run.transfersSkipped);
    EXPECT_EQ(run.records.size(), transfers) << "transfers that delivered their records";
    // The only heap memory: the two capture buffers and the staging buffer.
    EXPECT_EQ(run.allocations, 3u);
    EXPECT_EQ(run.threadCreations, 1u) << "one log writer";
    ExpectSoundRun(run);

    if (baseline == nullptr) return;
    // Fatal, because the loop indexes both step lists with the same i.
    ASSERT_EQ(run.steps.size(), baseline->steps.size());
    uint32_t leftovers = 0;
    for (size_t i = 0; i < run.steps.size(); ++i) {
        const Step& step = run.steps[i];
        const Step& first = baseline->steps[i];
        EXPECT_EQ(step.name, first.name);
        const uint32_t stepLeftovers =
            step.name == "Setup Interrupts" ? LeftoverCancellations(step) : 0;
        leftovers += stepLeftovers;
        // Leftovers are taken off before comparing: a set-up with 14 calls, 2 of them leftover
        // cancellations, must match a first run with 12.
        EXPECT_EQ(step.endCall - step.firstCall - stepLeftovers, first.endCall - first.firstCall)
            << step.name << " made another number of board-access calls than in the first run";
    }
    EXPECT_EQ(run.boardAccessCalls - leftovers, baseline->boardAccessCalls);
}

}  // namespace qvx::robustness
