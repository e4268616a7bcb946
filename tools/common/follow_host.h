// What following a run needs from the host: who this host is, whether a process still runs,
// a read of a file that another process may replace meanwhile, and a stop on Ctrl-C.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace qvx::tools::follow_host {

// This host's name as the library records it in a run description, and the system whose
// process ids this build sees ("windows" or "posix").
std::string HostName();
const char* ProcessIdSystem();

enum class Liveness { Running, Gone, Unknown };
// Whether the process of that id runs on this host.
Liveness ProcessLiveness(uint64_t processId);

// Reads a regular file of at most maxBytes whole, sharing it so that its writer can still
// replace it (on Windows, a rename over an open file needs the reader to allow it). False with
// a reason in error for anything else.
bool ReadSharedFile(const std::string& path, std::size_t maxBytes, std::string& text,
                    std::string& error);

// Opens a regular file to read as it grows, shared with its writer; null with a reason.
std::FILE* OpenGrowingFile(const std::string& path, std::string& error);

bool IsTerminal(std::FILE* stream);

// The first Ctrl-C (or SIGTERM, or a closing console) sets the flag instead of ending the
// process; the flag must outlive the follow.
void InstallStopHandler(std::atomic<bool>& stopRequested);

}  // namespace qvx::tools::follow_host
