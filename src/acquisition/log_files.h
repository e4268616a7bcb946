// Opening and closing the log files: the bodies of the two logging exports.
#pragma once

#include <cstdint>

#include "qvx_tarnel.h"

namespace qvx::acquisition {

// The listed file count after the call (1 to 1024), or 0 after a failure, which closes
// everything as CloseLogFiles does.
int32_t OpenLogFile(const char* fileName, ErrorCluster* error);

// Hands over the words captured since the last handoff, stops the writer once it has written
// them, closes every log file and frees the capture buffers.
void CloseLogFiles();

}  // namespace qvx::acquisition
