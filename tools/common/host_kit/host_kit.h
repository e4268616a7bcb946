// The host services the simulator, the tracer and the tools share, one implementation per OS
// behind this interface (host_kit_posix.cpp, host_kit_win32.cpp): the environment, the folder of
// the module that holds the caller, writing a whole buffer, and UTC time as text. Text is UTF-8
// throughout. The product DLL keeps its own OS seam (src/platform/) and uses none of this.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace qvx::host {

// The variable's value; nothing when it is unset or empty.
std::optional<std::string> EnvironmentValue(const char* name);

// The folder of the module (library or program) this kit is linked into, ending in a
// separator; empty when the OS cannot tell.
std::string OwnModuleFolder();

// A file as the OS opens it: a descriptor on POSIX, a HANDLE on Windows.
using FileHandle = intptr_t;
// Writes every byte, going on after interruptions and short writes; false when the OS fails.
bool WriteAll(FileHandle file, const void* data, std::size_t bytes) noexcept;

// A moment on the wall clock, broken down in UTC.
struct UtcFields {
    int year = 1970;
    unsigned month = 1;  // 1 to 12
    unsigned day = 1;    // 1 to 31
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    unsigned millisecond = 0;
};
UtcFields UtcOf(std::chrono::system_clock::time_point moment);
UtcFields UtcOfUnixNs(uint64_t unixNs);
// "2026-12-24 05:01:02 UTC"
std::string UtcText(const UtcFields& utc);
// "20261224-050102", for file names.
std::string UtcCompact(const UtcFields& utc);
// UtcText of now.
std::string UtcNowText();

}  // namespace qvx::host
