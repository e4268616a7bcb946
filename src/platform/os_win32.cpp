// Win32 implementation of the operating-system services.
#include <windows.h>
// after windows.h, which it needs
#include <timeapi.h>

#include <cassert>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/fault_seam.h"
#include "platform/os_services.h"

namespace qvx::platform {

EventHandle CreateAutoResetEvent() {
    if (ConsumeFault(FaultPoint::EventCreate)) return nullptr;
    return ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

// Closing or setting a live event of ours cannot fail in a sound program: it asserts.
void CloseEvent(EventHandle event) {
    if (event == nullptr) return;
    const BOOL closed = ::CloseHandle(event);
    assert(closed);
    static_cast<void>(closed);
}

void SetEvent(EventHandle event) {
    if (event == nullptr) return;
    const BOOL set = ::SetEvent(event);
    assert(set);
    static_cast<void>(set);
}

static WaitResult FromWaitCode(DWORD code, DWORD signalled) {
    if (code == signalled) return WaitResult::Signalled;
    if (code == WAIT_TIMEOUT) return WaitResult::TimedOut;
    return WaitResult::Failed;
}

WaitResult WaitForEvent(EventHandle event, uint32_t timeoutMs) {
    if (event == nullptr) return WaitResult::Failed;
    return FromWaitCode(::WaitForSingleObject(event, timeoutMs), WAIT_OBJECT_0);
}

WaitResult WaitForBothEvents(EventHandle first, EventHandle second, uint32_t timeoutMs) {
    if (first == nullptr || second == nullptr) return WaitResult::Failed;
    HANDLE pair[2] = {first, second};
    DWORD code = ::WaitForMultipleObjects(2, pair, TRUE, timeoutMs);
    // With bWaitAll any WAIT_OBJECT_0 + i means all were signalled.
    if (code == WAIT_OBJECT_0 || code == WAIT_OBJECT_0 + 1) return WaitResult::Signalled;
    return FromWaitCode(code, WAIT_OBJECT_0);
}

namespace {
struct ThreadStart {
    ThreadEntry entry;
    void* argument;
    HMODULE module;  // the reference the thread holds on this module while it runs
};

// Outside code calls this entry, so it realigns the stack for SSE code. The thread's last act
// is to give back its reference and exit inside the system, never returning into this module:
// the host may have released the library meanwhile, and this release may be what unmaps it.
__attribute__((force_align_arg_pointer)) DWORD WINAPI RunThread(LPVOID raw) {
    const ThreadStart start = *static_cast<ThreadStart*>(raw);
    std::free(raw);
    const DWORD result = start.entry(start.argument);
    ::FreeLibraryAndExitThread(start.module, result);
}

// A reference on the module that holds the thread's code, so that FreeLibrary by the host
// cannot unmap the code under a running thread. Null when it cannot be taken.
HMODULE ReferenceOwnModule() {
    HMODULE module = nullptr;
    const auto* ownCode = reinterpret_cast<LPCWSTR>(&RunThread);
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, ownCode, &module)) {
        return nullptr;
    }
    return module;
}
}  // namespace

bool StartBelowNormalThread(ThreadEntry entry, void* argument) {
    if (ConsumeFault(FaultPoint::ThreadCreate)) return false;
    auto* start = static_cast<ThreadStart*>(std::malloc(sizeof(ThreadStart)));
    if (start == nullptr) return false;
    start->entry = entry;
    start->argument = argument;
    start->module = ReferenceOwnModule();
    if (start->module == nullptr) {
        std::free(start);
        return false;
    }
    HANDLE thread = ::CreateThread(nullptr, 0, RunThread, start, 0, nullptr);
    if (thread == nullptr) {
        ::FreeLibrary(start->module);
        std::free(start);
        return false;
    }
    const BOOL lowered = ::SetThreadPriority(thread, THREAD_PRIORITY_BELOW_NORMAL);
    const BOOL closed = ::CloseHandle(thread);
    assert(lowered && closed);
    static_cast<void>(lowered);
    static_cast<void>(closed);
    return true;
}

void SleepMs(uint32_t ms) { ::Sleep(ms); }

uint64_t MonotonicMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

namespace {
// Caller's thread only: set-up, close and reset raise and end the resolution.
bool g_fineTimer = false;
constexpr UINT kFineTimerMs = 1;
}  // namespace

void BeginFineTimerResolution() {
    if (g_fineTimer) return;
    g_fineTimer = ::timeBeginPeriod(kFineTimerMs) == TIMERR_NOERROR;
}

void EndFineTimerResolution() {
    if (!g_fineTimer) return;
    ::timeEndPeriod(kFineTimerMs);
    g_fineTimer = false;
}

bool FineTimerResolutionRaised() { return g_fineTimer; }

void* AllocateZeroed(std::size_t count, std::size_t size) {
    if (ConsumeFault(FaultPoint::Allocate)) return nullptr;
    return std::calloc(count, size);
}

void FreeMemory(void* memory) { std::free(memory); }

void RaiseOpenStreamLimit(int streams) {
    if (_getmaxstdio() < streams) _setmaxstdio(streams);
}

// ---- Whole files replaced at once, the wall clock and full paths ----

uint64_t UtcNowMs() {
    // FILETIME counts 100 ns steps from 1601-01-01, 11,644,473,600 s before 1970.
    constexpr uint64_t kFrom1601To1970 = 116444736000000000ULL;
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return (ticks - kFrom1601To1970) / 10000u;
}

bool FullPath(const char* path, char* full, std::size_t size) {
    if (path == nullptr || size == 0 || size > MAXDWORD) return false;
    const DWORD length = ::GetFullPathNameA(path, static_cast<DWORD>(size), full, nullptr);
    return length != 0 && length < size;
}

struct ContentSink {
    HANDLE file;
    bool good;
};

bool AppendContent(ContentSink& sink, const void* bytes, std::size_t count) {
    const auto* at = static_cast<const char*>(bytes);
    while (sink.good && count > 0) {
        const DWORD piece = count > 0x10000000u ? 0x10000000u : static_cast<DWORD>(count);
        DWORD written = 0;
        if (!::WriteFile(sink.file, at, piece, &written, nullptr) || written == 0) {
            sink.good = false;
            break;
        }
        at += written;
        count -= written;
    }
    return sink.good;
}

bool ReplaceFileWith(const char* path, ContentProducer produce, void* context) {
    char temporary[kMaxReplacedPath];
    if (path == nullptr || std::snprintf(temporary, sizeof temporary, "%s.tmp", path) >=
                               static_cast<int>(sizeof temporary)) {
        return false;
    }
    const HANDLE file = ::CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    ContentSink sink{file, !ConsumeFault(FaultPoint::FileReplace)};
    produce(context, sink);
    // On to the disk before the rename, so the name never points at a file still in flight.
    bool replaced = sink.good && ::FlushFileBuffers(file);
    replaced = ::CloseHandle(file) && replaced;
    replaced = replaced &&
               ::MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!replaced) ::DeleteFileA(temporary);
    return replaced;
}

}  // namespace qvx::platform
