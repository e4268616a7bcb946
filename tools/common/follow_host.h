// What following a run needs from the host: who this host is, whether a process still runs,
// whether output goes to a terminal, and a stop on Ctrl-C.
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

// Whether some other process of the file's owner holds the file open to write on this host
// (Linux: /proc), for a writer whose process ids this system cannot ask (a Windows program under a
// compatibility layer); Unknown where that cannot be seen.
Liveness FileHolderLiveness(const std::string& path);

bool IsTerminal(std::FILE* stream);

// The first Ctrl-C (or SIGTERM, or a closing console) sets the flag instead of ending the
// process; the flag must outlive the follow.
void InstallStopHandler(std::atomic<bool>& stopRequested);

}  // namespace qvx::tools::follow_host
