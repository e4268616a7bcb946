// Win32: QueryPerformanceCounter, LoadLibraryW, CreateFileW, CreateThread for the
// writer, and the tracer's events as Win32 events watched by the system's wait thread
// (RegisterWaitForSingleObject), whose callback records the setting and sets the caller's.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <string>

#include "host_kit_wide.h"
#include "notifications.h"
#include "tracer_platform.h"

namespace qvx::trace::tracer {
namespace {

using qvx::host::Utf8;
using qvx::host::Wide;

// One slot per registration. A null event marks the slot free. The handle is atomic because
// TracedEventSlot scans all slots while another thread may be creating or destroying one.
// CreateTracedEvent fills a slot and DestroyTracedEvent empties it.
struct TracedEvent {
    std::atomic<HANDLE> event{nullptr};
    HANDLE wait = nullptr;  // written and read by the registering/cancelling call only
};
TracedEvent g_tracedEvents[kRegistrationSlots];

// Looks the module up by an address inside it, which finds the binary holding this code rather
// than the host's executable. The reference count is left alone, so no FreeLibrary is owed.
HMODULE TracerModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&TracerModule), &module);
    return module;
}

uint64_t PerformanceFrequency() {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    return static_cast<uint64_t>(frequency.QuadPart);
}

// The context is the slot number itself, not a pointer. This runs on the wait thread, so slow work
// here delays the other waits that thread serves.
VOID CALLBACK TracedEventSet(PVOID context, BOOLEAN) {
    OnTracedEventSet(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context)));
}

struct WriterStart {
    void (*entry)(void*);
    void* context;
};
// Has static storage because the new thread reads it after StartWriterThread may have returned. It
// holds a single start, so overlapping starts would overwrite each other.
WriterStart g_writerStart;

// The host may call in with the stack only 4-byte aligned; so may the OS's thread start.
__attribute__((force_align_arg_pointer)) DWORD WINAPI WriterThread(LPVOID) {
    g_writerStart.entry(g_writerStart.context);
    return 0;
}

}  // namespace

const char* const kDefaultTargetName = "ZRebApi.real.dll";

uint64_t MonotonicNs() noexcept {
    static const uint64_t frequency = PerformanceFrequency();
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    const auto ticks = static_cast<uint64_t>(now.QuadPart);
    // Whole seconds and the remainder are scaled separately, since ticks * 1000000000 would
    // overflow 64 bits after about 30 minutes at 10 MHz. At that rate 25000001 ticks give
    // 2000000000 + 500000100 ns.
    return ticks / frequency * 1000000000u + ticks % frequency * 1000000000u / frequency;
}

uint64_t WallClockUnixNs() noexcept {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;  // 100 ns ticks since 1601
    return (ticks - kUnixEpochTicks) * 100u;
}

uint32_t CurrentThreadId() noexcept { return GetCurrentThreadId(); }
uint32_t CurrentProcessId() noexcept { return GetCurrentProcessId(); }

std::string HostName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &size)) return {};
    return Utf8(name);
}

void* LoadTargetLibrary(const std::string& path) noexcept {
    return reinterpret_cast<void*>(LoadLibraryW(Wide(path).c_str()));
}

void* FindTargetFunction(void* library, const char* name) noexcept {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

std::string LoadedLibraryPath(void* library, const std::string& loadedAs) {
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(static_cast<HMODULE>(library), path.data(), 32768);
    if (length == 0 || length >= 32768) return loadedAs;
    path.resize(length);
    return Utf8(path);
}

void KeepTracerLoaded() noexcept {
    HMODULE pinned = nullptr;
    // Pinning keeps the module mapped until the process ends, so the writer thread and wait
    // callbacks never lose their code to a FreeLibrary.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&TracerModule), &pinned);
}

// An existing file of that name is emptied. The file argument is assigned only on success.
bool CreateTraceFile(const std::string& path, TraceFile& file) noexcept {
    // Others may read the trace while it grows.
    const HANDLE handle =
        CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    file = reinterpret_cast<TraceFile>(handle);
    return true;
}

bool StartWriterThread(void (*entry)(void* context), void* context) noexcept {
    // Must be stored before CreateThread, because the thread may run at once.
    g_writerStart = {entry, context};
    const HANDLE thread = CreateThread(nullptr, 0, WriterThread, nullptr, 0, nullptr);
    if (thread == nullptr) return false;
    // Closing the handle does not stop the thread; it only means nothing here can wait for it
    // later.
    CloseHandle(thread);
    return true;
}

void SleepMs(uint32_t ms) noexcept { Sleep(ms); }

int64_t CreateTracedEvent(uint32_t slot) noexcept {
    TracedEvent& traced = g_tracedEvents[slot];
    // Auto-reset and initially unset: each satisfied wait clears it, so sets that arrive before
    // the wait wakes merge into one callback.
    const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) return 0;
    if (!RegisterWaitForSingleObject(&traced.wait, event, TracedEventSet,
                                     reinterpret_cast<PVOID>(static_cast<uintptr_t>(slot)),
                                     INFINITE, WT_EXECUTEINWAITTHREAD)) {
        CloseHandle(event);
        return 0;
    }
    // Published last, so a lookup finds the handle only once its wait is registered.
    traced.event.store(event, std::memory_order_release);
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(event));
}

// Must not be called from the wait callback, since it would then wait for itself. The exchange
// lets just one caller tear the slot down and hides the handle from lookups before it is closed
// and its value can be reused.
void DestroyTracedEvent(uint32_t slot) noexcept {
    TracedEvent& traced = g_tracedEvents[slot];
    const HANDLE event = traced.event.exchange(nullptr, std::memory_order_acq_rel);
    if (event == nullptr) return;
    // Waits for a callback that is running: none runs for this slot afterwards.
    UnregisterWaitEx(traced.wait, INVALID_HANDLE_VALUE);
    traced.wait = nullptr;
    // Closed only after the wait is gone, as closing a handle still being waited on is undefined.
    CloseHandle(event);
}

bool TracedEventSlot(int64_t handle, uint32_t& slot) noexcept {
    const auto wanted = reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
    // Free slots hold null, so without the null check a handle of 0 would match the first free
    // one. The slot argument is untouched when nothing matches.
    for (uint32_t s = 0; s < kRegistrationSlots; ++s) {
        if (wanted != nullptr &&
            g_tracedEvents[s].event.load(std::memory_order_acquire) == wanted) {
            slot = s;
            return true;
        }
    }
    return false;
}

void SetCallerEvent(int64_t handle) noexcept {
    SetEvent(reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle)));
}

// ExitProcess ends the other threads before DLLs get their detach calls, so exit-time code in a
// DLL cannot rely on the writer still running.
bool WriterEndsBeforeExitHooks() noexcept { return true; }

}  // namespace qvx::trace::tracer
