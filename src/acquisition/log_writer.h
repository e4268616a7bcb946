// The log writer: the file list, the thread that appends every handed capture buffer to the
// current file, the one place that starts and stops it, and its tuning points for tests.
#pragma once

#include <cstdint>

#include "platform/os_services.h"
#include "qvx_tarnel.h"

namespace qvx::acquisition {

constexpr int32_t kMaxLogFiles = 1024;
// The writer moves on to the next listed file once more than this many words went in.
constexpr uint32_t kFileWordLimit = 750000000;
// No export waits longer than this for the writer beyond its own sleeps.
constexpr uint32_t kWriterPatienceMs = 2000;

// Caller's thread. Enters the stream at the end of the list and returns the count; with the
// list full the stream stays open, unlisted and unwritten, until CloseAllStreams.
int32_t ListStream(platform::LogStream* stream);
int32_t ListedFileCount();
// Closes every stream the library still holds and empties the list. No writer may run.
void CloseAllStreams();

// The words that reached the system in the file listed at index (0 for the first file opened
// since the list was last empty): whole records only, as the writer counted them into
// words_written; a file the writer never wrote holds 0, as does an index outside the list.
// The counts of a run stay readable after its close (and after the engine or a reset stopped
// the writer) until the next run lists its first file. Any thread may read them; a count is
// final once no writer runs, and only grows while one does.
uint64_t LogFileWords(int32_t index);

// Caller's thread. True from StartWriter until StopWriter, or until its start failed and the
// close that follows has run.
bool WriterStarted();
// True while a writer runs or is ending (it has not yet let go of the shared state).
bool WriterActive();
// True when a writer was started and has ended by itself, after a failed write.
bool WriterEndedByItself();
// Starts a writer and sees it claim its start within 500 ms and come alive within 2,000 ms
// more; false (reported) when it cannot be created or does not start in time, which abandons
// its start.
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

// The file switch limit (default kFileWordLimit), lowered by tests to switch files soon.
// Writes that block, slow down or fail, and a writer that starts late, are the fault seam's
// (platform/fault_seam.h).
void SetFileWordLimit(uint32_t words);

}  // namespace qvx::acquisition
