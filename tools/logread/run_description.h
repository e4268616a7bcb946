// A run description: the JSON file the acquisition program writes beside a run's log files,
// naming the files in order and the record layout that splits them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
    std::string path;  // as resolved: relative paths are taken from the description's folder
    uint64_t words = 0;
};

struct RunDescription {
    std::string path;
    std::string text;  // the JSON as read, kept whole for exports
    std::string format;
    std::string libraryVersion;
    std::vector<RunBoard> boards;
    int boardA = 0;
    int boardB = 0;  // 0 in one-board runs
    RecordLayout layout;
    std::vector<int64_t> inputThreshold;  // per board in the record, board A first
    int64_t inputMode = 0;
    std::optional<double> sampleRate;  // only when the simulator stood in for the boards
    std::string startUtc;
    std::string endUtc;
    std::vector<RunFile> files;
    bool endedCleanly = false;

    // The record's board (0 = A, 1 = B) as discovery listed it, or null when not listed.
    const RunBoard* Board(int role) const;
};

inline constexpr const char* kRunFormat = "qvx-run/1";

// Reads and checks a run description. On failure returns false and says why in error.
bool LoadRunDescription(const std::string& path, RunDescription& run, std::string& error);

// Parses the text of a description read from path (whose folder anchors relative file paths).
bool ParseRunDescription(const std::string& text, const std::string& path, RunDescription& run,
                         std::string& error);

// True for a file name that names a run description rather than a log file.
bool IsRunDescriptionName(const std::string& path);

}  // namespace qvx::tools
