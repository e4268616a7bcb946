// The log files and the writer thread that appends every handed capture buffer to them;
// also the writer's tuning points, which only tests change.
#pragma once

#include <cstdint>

#include "qvx_tarnel.h"

namespace qvx::acquisition {

constexpr int32_t kMaxLogFiles = 1024;
// The writer moves on to the next listed file once more than this many words went in.
constexpr uint32_t kFileWordLimit = 750000000;

// LogFileCount after the call (1 to 1024), or 0 after a failure, which closes everything.
int32_t OpenLogFile(const char* fileName, ErrorCluster* error);

// Stops the writer once it has written every handoff and the words captured since the last
// one, closes every log file and frees the capture buffers.
void CloseLogFiles();

// Tuning points for tests; the product never calls them and keeps the defaults.
// The file switch limit (default kFileWordLimit).
void SetFileWordLimit(uint32_t words);
// An extra sleep after each buffer the writer writes (default 0), to make it slow.
void SetWriteDelayMs(uint32_t ms);
// A sleep before a new writer claims its start (default 0), to make it late.
void SetWriterStartDelayMs(uint32_t ms);

}  // namespace qvx::acquisition
