// The run description: one JSON file beside a run's log files that says what the raw words
// are (boards, block sizes, settings, times, the files in order) and how the run ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvx::tools {

struct DiscoveredBoard {
    int number = 0;
    uint32_t bus = 0;
    uint32_t slot = 0;
    uint32_t ssid = 0;
    std::string model;
};

struct LoggedFile {
    std::string path;  // relative to the description's folder when it lies there
    uint64_t words = 0;
};

// What qvx_acquire knows of its run, as the description it writes beside the logs says it.
struct AcquiredRun {
    std::vector<DiscoveredBoard> boards;
    int boardA = 1;
    int boardB = 0;                    // 0 in a one-board run
    std::vector<uint32_t> blockWords;  // per board in the record, board A first
    std::vector<uint32_t> inputThreshold;
    int inputMode = 0;
    int channelSelection = 0;
    int channelValue = 0;
    std::optional<uint32_t> simulatorRate;  // none with the real board-access library
    std::string startUtc;
    std::string endUtc;  // empty while the run goes on
    std::vector<LoggedFile> files;
    std::optional<std::vector<uint64_t>> status;  // the library's counters, when it has them
    bool endedCleanly = false;
};

// The boards of a discovery report, one per line it can read.
std::vector<DiscoveredBoard> ParseDiscoveryReport(const std::string& report);

// Name of the library's status counter at an index ("transfers_completed", ...).
std::string StatusCounterName(std::size_t index);

// "2026-12-24T05:00:00.123Z", now.
std::string UtcNow();

// The description's file for a run whose first log file is firstLog: "<stem>.run.json" in
// the same folder, the stem being the log's name without its number and extension.
std::string DescriptionPath(const std::string& firstLog);

std::string DescriptionJson(const AcquiredRun& description);
// Writes through a temporary file and a rename, so a reader never sees half a description.
bool WriteRunDescription(const std::string& path, const AcquiredRun& description,
                         std::string& error);

}  // namespace qvx::tools
