// Operating-system services the library needs: auto-reset events, waits, one worker thread,
// sleeping, zero-filled memory, the stream limit and the log files. One implementation per OS.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvx::platform {

// An unnamed auto-reset event, created non-signalled. On Windows this is the HANDLE itself.
using EventHandle = void*;

enum class WaitResult { Signalled, TimedOut, Failed };

// Null when the event cannot be created.
EventHandle CreateAutoResetEvent();
void CloseEvent(EventHandle event);
void SetEvent(EventHandle event);

// Waits for one event; a null event fails at once.
WaitResult WaitForEvent(EventHandle event, uint32_t timeoutMs);

// Waits until both events are signalled and consumes both signals only then, like
// WaitForMultipleObjects with bWaitAll. A null event fails at once.
WaitResult WaitForBothEvents(EventHandle first, EventHandle second, uint32_t timeoutMs);

// The value a NotifyObject carries for an event: its handle widened with sign extension.
inline int64_t EventHandleToNotifyValue(EventHandle event) {
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(event));
}
inline EventHandle NotifyValueToEventHandle(int64_t value) {
    return reinterpret_cast<EventHandle>(static_cast<intptr_t>(value));
}

using ThreadEntry = uint32_t (*)(void* argument);

// Starts a detached thread with the default stack size at one step below normal priority.
// False when it cannot be created. The library never joins it. While the thread runs, the
// module holding its code stays loaded even if the host unloads the library meanwhile; the
// thread gives that hold up only as it exits, after its entry has returned.
bool StartBelowNormalThread(ThreadEntry entry, void* argument);

void SleepMs(uint32_t ms);

// Milliseconds on a clock that never goes back, the one SleepMs and the timed waits keep, for
// measuring how long a wait has lasted; its origin is arbitrary.
uint64_t MonotonicMs();

// Raise the process's timer resolution to 1 ms, so that short sleeps last what they ask,
// and end that again. Each is idempotent, and End undoes exactly one Begin.
void BeginFineTimerResolution();
void EndFineTimerResolution();
// True between a Begin and its End.
bool FineTimerResolutionRaised();

// Zero-filled memory of count elements of size bytes; null on failure (or an armed fault).
void* AllocateZeroed(std::size_t count, std::size_t size);
void FreeMemory(void* memory);

// Raises the limit on open log streams to at least the given count where the system has one.
void RaiseOpenStreamLimit(int streams);

// ---- Log streams ----------------------------------------------------------------------------
// The log files, written straight to the system: a stream keeps no bytes back, so what a write
// reports as written has reached the system, and a failed or short write leaves the file at a
// known length. The open, write, flush and close each pass a point of the fault seam
// (platform/fault_seam.h). A stream is used by one thread at a time.

struct LogStream;  // opaque: a file descriptor or a HANDLE

// Creates the file, or empties it if it exists, for reading and writing (as fopen's "w+b").
// Null when it cannot be opened.
LogStream* OpenLogStream(const char* path);

// Writes bytes at the stream's position and returns how many reached the system: all of them,
// or fewer when the write failed part way or at once (a full disk, an I/O error). The stream
// stays usable for TruncateLogStream and CloseLogStream after a failure.
std::size_t WriteLogStream(LogStream* stream, const void* data, std::size_t bytes);

// Hands what the stream keeps back to the system; false when that failed. The streams keep
// nothing back, so it fails only at the fault seam: it marks where a buffer is done.
bool FlushLogStream(LogStream* stream);

// Cuts the file to its first bytes and moves the stream's position there; false when the
// system refused (a pipe, say).
bool TruncateLogStream(LogStream* stream, uint64_t bytes);

// Closes the stream, which is gone afterwards whatever the result; false when the system
// reported a failure (a write it had deferred, on a network share).
bool CloseLogStream(LogStream* stream);
// ---- end of log streams ---------------------------------------------------------------------

// ---- Whole files replaced at once, the wall clock and full paths: the run description ----

// Milliseconds since 1970-01-01 00:00 UTC on the system's wall clock.
uint64_t UtcNowMs();

// The absolute, normalised form of path in full (size bytes, terminator included); false when
// it cannot be had or does not fit.
bool FullPath(const char* path, char* full, std::size_t size);

// This process's id and this host's name, which the run description records so that a reader
// on the same host can tell whether the writer still runs. The name is cut to fit (size bytes,
// terminator included); false when the system gives none.
uint64_t ThisProcessId();
bool ThisHostName(char* name, std::size_t size);
// The system whose process ids ThisProcessId counts in: "windows" or "posix".
const char* ProcessIdSystem();

// Where a file's content goes, piece by piece, while ReplaceFileWith writes it.
struct ContentSink;
// False once a write into the sink has failed; later pieces are dropped.
bool AppendContent(ContentSink& sink, const void* bytes, std::size_t count);
using ContentProducer = void (*)(void* context, ContentSink& sink);

// Writes what produce appends into a temporary file beside path (path + ".tmp"), flushes it
// to the system and renames it over path, so a reader finds the old file or the whole new
// one. False when any step failed (or an armed FileReplace fault): the temporary is removed
// and path is left as it was. Paths of up to kMaxReplacedPath - 5 bytes.
constexpr std::size_t kMaxReplacedPath = 4096;
bool ReplaceFileWith(const char* path, ContentProducer produce, void* context);

// Room kept on a disk so that a file can still be replaced there once the disk is full: bytes
// written into a file beside path (path + ".spare") that nobody else sees, for it loses its
// name at once (POSIX) or is deleted as it closes (Windows), so a process that dies gives the
// room back too. Null when the room cannot be had (the disk is full already, or a file of that
// name exists).
struct SpareRoom;
SpareRoom* ReserveSpareRoom(const char* path, std::size_t bytes);
// Adds to the room until it holds at least bytes; false when the disk had no more to give.
bool GrowSpareRoom(SpareRoom* room, std::size_t bytes);
// Gives the room back to the disk; null is ignored.
void ReleaseSpareRoom(SpareRoom* room);

}  // namespace qvx::platform
