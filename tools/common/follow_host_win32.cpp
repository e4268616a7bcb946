// Following a run on Windows: the DNS host name, OpenProcess, the console and its Ctrl-C.
#include <io.h>
#include <windows.h>

#include "follow_host.h"

namespace qvx::tools::follow_host {
namespace {

std::atomic<bool>* g_stop = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD) {
    if (g_stop != nullptr) g_stop->store(true);
    return TRUE;
}

}  // namespace

std::string HostName() {
    char name[256] = {};
    DWORD length = sizeof name;
    if (::GetComputerNameExA(ComputerNameDnsHostname, name, &length) == 0) return "";
    return std::string(name, length);
}

const char* ProcessIdSystem() { return "windows"; }

Liveness ProcessLiveness(uint64_t processId) {
    if (processId == 0 || processId > MAXDWORD) return Liveness::Unknown;
    const HANDLE process =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId));
    if (process == nullptr) {
        return ::GetLastError() == ERROR_INVALID_PARAMETER ? Liveness::Gone : Liveness::Unknown;
    }
    DWORD code = 0;
    const BOOL got = ::GetExitCodeProcess(process, &code);
    ::CloseHandle(process);
    if (!got) return Liveness::Unknown;
    return code == STILL_ACTIVE ? Liveness::Running : Liveness::Gone;
}

// Windows programs' own process ids are always there to ask.
Liveness FileHolderLiveness(const std::string&) { return Liveness::Unknown; }

bool IsTerminal(std::FILE* stream) { return ::_isatty(::_fileno(stream)) != 0; }

void InstallStopHandler(std::atomic<bool>& stopRequested) {
    g_stop = &stopRequested;
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace qvx::tools::follow_host
