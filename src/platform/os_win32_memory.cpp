// Memory, the open-stream limit, the wall clock and full paths on Windows: the same for the
// Win32 services and for the virtual-clock services of the tests, which differ only in time
// and threads.
#include <windows.h>

#include <cstdlib>

#include "platform/fault_seam.h"
#include "platform/os_services.h"

namespace qvx::platform {

void* AllocateZeroed(std::size_t count, std::size_t size) {
    if (ConsumeFault(FaultPoint::Allocate)) return nullptr;
    return std::calloc(count, size);
}

void FreeMemory(void* memory) { std::free(memory); }

// Log streams are file handles, which have no limit of the C runtime's to raise.
void RaiseOpenStreamLimit(int /*streams*/) {}

// ---- The wall clock and full paths ----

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

// ---- The writer's process and host ----

uint64_t ThisProcessId() { return ::GetCurrentProcessId(); }

bool ThisHostName(char* name, std::size_t size) {
    if (size == 0 || size > MAXDWORD) return false;
    DWORD length = static_cast<DWORD>(size);
    return ::GetComputerNameExA(ComputerNameDnsHostname, name, &length) != 0 && length > 0;
}

const char* ProcessIdSystem() { return "windows"; }

}  // namespace qvx::platform
