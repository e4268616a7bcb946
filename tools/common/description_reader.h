// A run description: the JSON file written beside a run's log files (format qvx-run/2 by the
// library, qvx-run/1 by older acquisition programs), naming the files in order and the record
// layouts that split them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json_bounds.h"
#include "record_layout.h"

namespace qvx::tools {

struct RunBoard {
    int number = 0;
    int bus = 0;
    int slot = 0;
    std::string ssid;
    std::string model;
};

struct RunFile {
    std::string given;  // the path as the description (or the command line) names it
    std::string path;   // as resolved: relative paths are taken from the description's folder
    uint64_t words = 0;
    bool outside = false;  // the resolved path leaves the description's folder
};

struct RunDescription {
    std::string path;
    std::string text;  // the JSON as read, kept whole for exports
    std::string format;
    int version = 0;  // 1 or 2
    std::string libraryVersion;
    std::vector<RunBoard> boards;
    int boardA = 0;
    int boardB = 0;  // 0 in one-board runs
    bool twoBoards = false;
    RecordLayout layout;  // the first layout; empty (0 words) when no transfer was made
    std::vector<LayoutChange> layoutChanges;  // at least one entry when layout is not empty
    std::vector<int64_t> inputThreshold;      // per board in the record, board A first
    std::optional<int64_t> inputMode[2];
    std::optional<double> sampleRate;  // samples per second per board, where known
    // What each record board's words are: "pattern" (the simulator's tagged pattern), "sine",
    // "ramp", another word, or "" when the description does not say.
    std::string data[2];
    std::string startUtc;
    std::optional<std::string> endUtc;
    std::optional<std::string> endReason;
    std::vector<RunFile> files;
    std::map<std::string, uint64_t> status;  // counters by name; empty when not given
    bool endedCleanly = false;
    std::map<std::string, std::string> properties;
    // Who writes the run, where the description says (older ones do not): its host, its
    // process id and the system that numbers it ("windows" or "posix").
    std::optional<std::string> writerHost;
    std::optional<uint64_t> writerProcessId;
    std::string processSystem;

    // The record's board (0 = A, 1 = B) as discovery listed it, or null when not listed.
    const RunBoard* Board(int role) const;
    // The writer stopped without ending the run (it died, or the run still goes on).
    bool Interrupted() const;
    bool PatternData(int role) const { return data[role] == "pattern"; }
    std::string Property(const std::string& name) const;
};

inline constexpr const char* kRunFormat1 = "qvx-run/1";
inline constexpr const char* kRunFormat2 = "qvx-run/2";

// The blocks a run's set-up sized its buffers for, InputThreshold + 1 words per record board;
// empty unless the description gives every record board's threshold. What a run cut off before
// its description learnt the transfers' sizes is split by.
RecordLayout ThresholdLayout(const RunDescription& run);

// Reads and checks a run description: a regular file (see input_file.h) of at most
// kMaxRunDescriptionBytes. On failure returns false and says why in error.
bool LoadRunDescription(const std::string& path, RunDescription& run, std::string& error);

// Parses the text of a description read from path (whose folder anchors relative file paths).
// Refuses what json_bounds.h refuses, and integers outside the range of what keeps them.
bool ParseRunDescription(const std::string& text, const std::string& path, RunDescription& run,
                         std::string& error);

// Resolves a file named in a description inside folder. Returns the path to open; outside is
// set when it leaves the folder (an absolute path elsewhere, or one through "..").
std::string ResolveRunFilePath(const std::string& folder, const std::string& given, bool& outside);

// True for a file name that names a run description rather than a log file.
bool IsRunDescriptionName(const std::string& path);

// Sample rates a reader takes: far beyond any board either way, and a time of any word of a
// run still fits a CSV line.
inline constexpr double kMinSampleRate = 1e-3;
inline constexpr double kMaxSampleRate = 1e12;
bool SampleRateInRange(double rate);

// A sample rate given as text: a number of samples per second in range.
std::optional<double> ParseSampleRate(const std::string& text);

}  // namespace qvx::tools
