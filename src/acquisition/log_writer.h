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
// No export waits longer than this for the writer beyond its own sleeps.
constexpr uint32_t kWriterPatienceMs = 2000;

// Caller's thread. Enters the stream at the end of the list and returns the count; with the
// list full the stream stays open, unlisted and unwritten, until CloseAllStreams.
int32_t ListStream(std::FILE* stream);
int32_t ListedFileCount();
// Words the writers wrote into the file listed at listIndex since it was listed; kept after
// the close until the slot is listed again. Any thread; exact once no writer runs.
uint64_t WordsReachedFile(int32_t listIndex);
// Closes every stream the library still holds and empties the list. No writer may run.
void CloseAllStreams();

// Caller's thread. True from StartWriter until StopWriter, or until its start failed and the
// close that follows has run.
bool WriterStarted();
// True while a writer runs or is ending (it has not yet let go of the shared state).
bool WriterActive();
// True when a writer was started and has ended by itself, after a failed write.
bool WriterEndedByItself();
// Starts a writer and sees it running within 500 ms; false (reported) when it cannot be
// created or does not start in time, which abandons its start.
bool StartWriter(ErrorCluster* error);

enum class StopBound {
    Fixed,             // give up kWriterPatienceMs after the stop
    WhileProgressing,  // give up once no buffer has completed for kWriterPatienceMs
};
enum class StopOutcome { Ended, Abandoned };
// Ends the writer once it has written what was handed to it. A writer that does not end
// within the bound is abandoned: it keeps its staging buffer and the listed streams, frees
// and closes them when its write returns, and touches nothing shared again. Every buffer it
// had not written counts as not written, and the ring is free afterwards.
StopOutcome StopWriter(StopBound bound);

// Once after a write failed; that writer then ends by itself. A new writer may have been
// started since.
enum class WriteFailure { None, OfCurrentWriter, OfEarlierWriter };
WriteFailure TakeWriteFailure();
// Forgets a failure no transfer has reported yet.
void ForgetWriteFailure();

// Abandoned writers whose write has not returned yet.
uint64_t AbandonedWritersInWrite();

// Tuning points for tests; the product never calls them and keeps the defaults.
// The file switch limit (default kFileWordLimit).
void SetFileWordLimit(uint32_t words);
// An extra sleep after each buffer the writer writes (default 0), to make it slow.
void SetWriteDelayMs(uint32_t ms);
// A sleep before a new writer claims its start (default 0), to make it late.
void SetWriterStartDelayMs(uint32_t ms);
// The next write blocks this long (once), as on a stalled disk.
void StallNextWrite(uint32_t ms);
// The countdown-th next write fails (1 = the next one), as on a full disk; 0 disarms.
void FailWriteAfter(uint32_t countdown);

}  // namespace qvx::acquisition
