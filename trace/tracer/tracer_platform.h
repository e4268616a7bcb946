// The OS services the tracer needs beyond the host kit's (host_kit.h: the environment, its own
// folder, writing, UTC text), one file per OS behind this interface: clocks, ids, loading the
// real library, creating the trace file, the writer thread, and the tracer's own events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvx::trace::tracer {

uint64_t MonotonicNs() noexcept;
uint64_t WallClockUnixNs() noexcept;
uint32_t CurrentThreadId() noexcept;
uint32_t CurrentProcessId() noexcept;
std::string HostName();

// The real library's default file name, looked for beside the tracer: ZRebApi.real.dll
// (Windows) or libZRebApi.real.so.
extern const char* const kDefaultTargetName;
void* LoadTargetLibrary(const std::string& path) noexcept;
void* FindTargetFunction(void* library, const char* name) noexcept;
// The UTF-8 full path of a loaded library; `loadedAs` when the OS cannot tell.
std::string LoadedLibraryPath(void* library, const std::string& loadedAs);
// The tracer stays loaded until the process ends: its writer thread runs its code.
void KeepTracerLoaded() noexcept;

// The trace file, created anew (UTF-8 path); writes go straight to the OS.
using TraceFile = intptr_t;
bool CreateTraceFile(const std::string& path, TraceFile& file) noexcept;

// Starts a thread that runs entry(context) until it returns; false when none could start.
bool StartWriterThread(void (*entry)(void* context), void* context) noexcept;
void SleepMs(uint32_t ms) noexcept;

// The tracer's own event for registration slot `slot`: when the board-access library sets
// it, OnTracedEventSet(slot) runs. Returns the handle value to give the library, 0 on failure.
int64_t CreateTracedEvent(uint32_t slot) noexcept;
// After the library's cancellation returned: no OnTracedEventSet for this slot runs later.
void DestroyTracedEvent(uint32_t slot) noexcept;
// The slot whose traced event has this handle value, for a caller-installed event setter.
bool TracedEventSlot(int64_t handle, uint32_t& slot) noexcept;
// Sets the caller's event as the library would have.
void SetCallerEvent(int64_t handle) noexcept;

// True where the OS ends every other thread before a library's exit hooks (std::atexit)
// run: Windows. On POSIX the writer still runs then and finishes the trace itself.
bool WriterEndsBeforeExitHooks() noexcept;

// Defined by the notification code: called from whichever thread set the event.
void OnTracedEventSet(uint32_t slot) noexcept;

}  // namespace qvx::trace::tracer
