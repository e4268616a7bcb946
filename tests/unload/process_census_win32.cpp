// Win32: the process's open handles and a Toolhelp snapshot of its threads.
#include <windows.h>
// after windows.h, which it needs
#include <tlhelp32.h>

#include <cstdint>

#include "process_census.h"

namespace unload_host {

// Handle values are multiples of four from four up. Wine's GetProcessHandleCount answers 0,
// so every value up to far beyond what this process opens is asked about in turn instead.
constexpr uintptr_t kHighestHandleProbed = 1 << 16;

long OpenHandles() {
    long handles = 0;
    for (uintptr_t value = 4; value <= kHighestHandleProbed; value += 4) {
        DWORD flags = 0;
        if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++handles;
    }
    return handles;
}

Census TakeCensus() {
    Census census;
    census.handles = OpenHandles();
    // The snapshot's own handle is closed before the count is used.
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return census;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    long threads = 0;
    for (BOOL more = ::Thread32First(snapshot, &entry); more;
         more = ::Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++threads;
    }
    ::CloseHandle(snapshot);
    census.threads = threads;
    return census;
}

Census TimerResolutionCost(std::string& error) {
    const Census before = TakeCensus();
    // Kept loaded on purpose: the product library's own use then finds it there.
    HMODULE winmm = ::LoadLibraryA("winmm.dll");
    if (winmm == nullptr) {
        error = "winmm.dll does not load, error " + std::to_string(::GetLastError());
        return {};
    }
    using TimePeriod = UINT(WINAPI*)(UINT);
    const auto find = [winmm](const char* name) {
        return reinterpret_cast<TimePeriod>(reinterpret_cast<void*>(::GetProcAddress(winmm, name)));
    };
    const TimePeriod begin = find("timeBeginPeriod");
    const TimePeriod end = find("timeEndPeriod");
    if (begin == nullptr || end == nullptr) {
        error = "winmm.dll lacks timeBeginPeriod or timeEndPeriod";
        return {};
    }
    begin(1);
    end(1);
    const Census after = TakeCensus();
    return Census{after.handles - before.handles, after.threads - before.threads};
}

}  // namespace unload_host
