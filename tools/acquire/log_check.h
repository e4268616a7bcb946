// Checking the run's log files: together they must hold, in order, exactly the words the
// library handed to its log writer, as the caller's array received them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "log_file.h"
#include "pattern_check.h"

namespace qvx::tools {

struct LogCheck {
    explicit LogCheck(RecordLayout layout) : pattern(layout) {}

    std::vector<std::string> paths;
    std::vector<LogFileSummary> files;
    PatternChecker pattern;  // fed with the files in order, one EndOfFile each
    uint64_t words = 0;
    uint64_t bytes = 0;
    bool readable = true;
};

// True when the folder exists or can be created and a file can be written in it; otherwise
// false with the reason.
bool LogFolderUsable(const std::string& folder, std::string& reason);

// Reads every log file in the order they were opened.
LogCheck ReadLogFiles(const std::vector<std::string>& paths, RecordLayout layout);

}  // namespace qvx::tools
