// A whole two-board acquisition with logging as a host runs it, from discovery to close. Each
// step gets an error cluster of its own and keeps its result, its report and the range of
// board-access calls it made, so that every report can be traced to the call that caused it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvx::robustness {

struct ScenarioConfig {
    std::string logFileA;  // the two log files, opened in this order
    std::string logFileB;
    uint32_t thresholdField = 63;  // InputThreshold: blocks of field + 1 words per board
    uint32_t transfers = 12;       // three full capture buffers of four records
    bool autocal = false;          // calibrate both boards after initialising them
};

struct Step {
    std::string name;
    bool hasCluster = true;  // discovery and the log close take none
    bool failed = false;
    int32_t code = 0;
    std::string text;
    int64_t result = 0;
    uint32_t firstCall = 0;  // the board-access calls it made: call log indexes [first, end)
    uint32_t endCall = 0;
    bool isTransfer = false;
};

struct Record {
    std::vector<uint32_t> words;  // what the transfer delivered into the host's array
    bool reported = false;        // the transfer left a report: the record may be broken
};

struct ScenarioRun {
    std::vector<Step> steps;
    uint32_t blockWords = 0;  // per board and transfer
    int32_t boardsFound = 0;
    std::vector<Record> records;    // one per transfer that delivered words
    bool transfersSkipped = false;  // after a failed set-up no interrupt could arrive
    std::vector<uint32_t> logA;     // the log files' words after the close
    std::vector<uint32_t> logB;
    bool logsReadable = false;
    uint32_t boardAccessCalls = 0;
    uint32_t eventCreations = 0;  // platform operations seen during the run
    uint32_t allocations = 0;
    uint32_t threadCreations = 0;
    std::vector<uint64_t> statusBefore;  // QVX_Get_Status before the run
    std::vector<uint64_t> status;        // QVX_Get_Status after the close of the log files

    uint32_t recordWords() const;
    // How much a status value grew during the run.
    uint64_t StatusAdded(int32_t index) const;
    const Step* Find(const std::string& name) const;
};

// Clears the simulator's call log and runs the scenario. The host is careless in one way
// only: it goes on after a failed step as far as the next step can be made, so every later
// export meets whatever state the failure left. It stops transferring at the first transfer
// that delivers nothing or reports; after a failed set-up it skips the transfers when no
// interrupt could arrive, since they could only wait out the engine's 5 s time-out.
ScenarioRun RunScenario(const ScenarioConfig& config);

}  // namespace qvx::robustness
