// After the close: is the run description beside the first log file the library's final
// one? The summary points at it only then.
#pragma once

#include <cstddef>
#include <string>

#include "qvx_tarnel.h"

namespace qvx::tools {

// The library's description of a run: the first log file's name with ".run.json" added.
std::string DescriptionPath(const std::string& firstLog);

// The source text of the library's report that a description could not be written.
inline constexpr const char* kDescriptionWriteFailedSource = "Run Description - Write Failed ";
// The library's status counter of failed description writes.
inline constexpr std::size_t kDescriptionWritesFailedCounter =
    QVX_STATUS_RUN_DESCRIPTION_WRITE_FAILURES;

enum class DescriptionState {
    Final,       // the end is in it, with the log files
    Missing,     // no file
    Unreadable,  // not a qvx-run/2 description
    Unfinished,  // an earlier write, without the end
};

struct DescriptionCheck {
    DescriptionState state = DescriptionState::Missing;
    std::string detail;  // what is wrong, for the summary; empty when Final
};

DescriptionCheck CheckFinalDescription(const std::string& path, std::size_t logFiles);

}  // namespace qvx::tools
