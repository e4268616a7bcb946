// Win32 implementation of the operating-system services.
#include <windows.h>
// after windows.h, which it needs
#include <timeapi.h>
// the static thread runtime's own calls, for its record of the loading thread
#include <pthread.h>

#include <chrono>
#include <cstdlib>

#include "platform/check.h"
#include "platform/fault_seam.h"
#include "platform/os_services.h"

namespace qvx::platform {

EventHandle CreateAutoResetEvent() {
    if (ConsumeFault(FaultPoint::EventCreate)) return nullptr;
    return ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

// Closing or setting a live event of ours cannot fail in a sound program: it is checked.
void CloseEvent(EventHandle event) {
    if (event == nullptr) return;
    TARNEL_CHECK(::CloseHandle(event));
}

void SetEvent(EventHandle event) {
    if (event == nullptr) return;
    TARNEL_CHECK(::SetEvent(event));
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
    if (const uint32_t lateMs = ThreadStartDelayMs(); lateMs != 0) SleepMs(lateMs);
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
    TARNEL_CHECK(lowered);
    TARNEL_CHECK(closed);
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

namespace {
// The thread runtime linked into this library keeps a record for each thread that used it (an
// event and a duplicate of the thread's handle), one of them made for the thread that loads
// the library, as it loads. It closes a record's handles when its thread ends while the
// library is loaded, but not when the library is unloaded: each load and unload would leave
// the loading thread's two handles behind. So the library closes them at an unload, unless
// their thread ended first. The loader calls these one at a time.
DWORD g_loadingThread = 0;
HANDLE g_loadingThreadEvent = nullptr;
HANDLE g_loadingThreadHandle = nullptr;
bool g_loadingThreadEnded = false;
}  // namespace

}  // namespace qvx::platform

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    using namespace qvx::platform;
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            g_loadingThread = ::GetCurrentThreadId();
            g_loadingThreadEvent = static_cast<HANDLE>(pthread_getevent());
            g_loadingThreadHandle = static_cast<HANDLE>(pthread_gethandle(pthread_self()));
            break;
        case DLL_THREAD_DETACH:
            // The runtime has closed this thread's record.
            if (::GetCurrentThreadId() == g_loadingThread) g_loadingThreadEnded = true;
            break;
        case DLL_PROCESS_DETACH:
            // At the process's end (reserved set) the handles go with the process.
            if (reserved == nullptr && !g_loadingThreadEnded) {
                if (g_loadingThreadEvent != nullptr) ::CloseHandle(g_loadingThreadEvent);
                if (g_loadingThreadHandle != nullptr) ::CloseHandle(g_loadingThreadHandle);
            }
            break;
        default:
            break;
    }
    return TRUE;
}
