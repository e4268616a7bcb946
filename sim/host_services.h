// What the simulator needs of the operating system: the environment, its own library's folder
// and UTC text from the host kit (host_kit.h), and its own: its pin, the temporary folder and
// appended log lines. Paths are UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "host_kit.h"

namespace zreb::sim::host {

// The variable's value; nothing when it is unset or empty.
using qvx::host::EnvironmentValue;
// The folder of the simulator's own library, ending in a separator; empty when unknown.
inline std::string OwnModuleDirectory() { return qvx::host::OwnModuleFolder(); }
// The user's temporary folder, ending in a separator.
std::string TempDirectory();
// A path as a caller of the control API passes it (the system's code page on Windows).
std::string PathFromCaller(const char* path);
bool FileExists(const std::string& path);
// Appends one line to a regular file; a log that cannot be written, or is no regular file,
// is left alone.
void AppendLine(const std::string& path, const std::string& line);
// "2026-12-24 05:01:02 UTC"
inline std::string UtcTimestamp() { return qvx::host::UtcNowText(); }

// Pins the module holding this code for the rest of the process, so that no unload, by any
// number of releases, can unmap it while a thread of it runs (the clock thread never ends).
// False when the pin cannot be taken.
bool PinModuleForProcessLife();

}  // namespace zreb::sim::host
