// The log writer: the file list, the thread that appends every handed capture buffer to the
// current file, the one place that starts and stops it, and its tuning points for tests.
#pragma once

#include <cstdint>
#include <cstdio>

#include "qvx_tarnel.h"

namespace qvx::acquisition {

constexpr int32_t kMaxLogFiles = 1024;
// The writer moves on to the next listed file once more than this many words went in.
constexpr uint32_t kFileWordLimit = 750000000;

// Caller's thread. Enters the stream at the end of the list and returns the count; with the
// list full the stream stays open, unlisted and unwritten, until CloseAllStreams.
int32_t ListStream(std::FILE* stream);
int32_t ListedFileCount();
// Closes every stream the library holds and empties the list. No writer may run.
void CloseAllStreams();

// Caller's thread. True from StartWriter until StopWriter, or until its start failed and the
// close that follows has run.
bool WriterStarted();
// Starts a writer and sees it running within 500 ms; false (reported) when it cannot be
// created or does not start in time, which abandons its start.
bool StartWriter(ErrorCluster* error);
// Ends the writer once it has written what was handed to it, polling every 1 ms.
void StopWriter();

// Tuning points for tests; the product never calls them and keeps the defaults.
// The file switch limit (default kFileWordLimit).
void SetFileWordLimit(uint32_t words);
// An extra sleep after each buffer the writer writes (default 0), to make it slow.
void SetWriteDelayMs(uint32_t ms);
// A sleep before a new writer claims its start (default 0), to make it late.
void SetWriterStartDelayMs(uint32_t ms);

}  // namespace qvx::acquisition
