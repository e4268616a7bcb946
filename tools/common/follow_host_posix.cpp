// Following a run on POSIX systems: gethostname, kill(pid, 0), isatty and sigaction.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "follow_host.h"

namespace qvx::tools::follow_host {
namespace {

std::atomic<bool>* g_stop = nullptr;

void OnStop(int) {
    if (g_stop != nullptr) g_stop->store(true);
}

}  // namespace

std::string HostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

const char* ProcessIdSystem() { return "posix"; }

Liveness ProcessLiveness(uint64_t processId) {
    const pid_t pid = static_cast<pid_t>(processId);
    if (processId == 0 || static_cast<uint64_t>(pid) != processId || pid < 0) {
        return Liveness::Unknown;
    }
    if (::kill(pid, 0) != 0) {
        return errno == ESRCH ? Liveness::Gone : Liveness::Running;  // EPERM: another user's
    }
    // A process that ended but was not yet reaped by its parent still answers; where the
    // system shows it (Linux's /proc), its state says it is gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t name = text.rfind(')');
    return name != std::string::npos && name + 2 < text.size() && text[name + 2] == 'Z'
               ? Liveness::Gone
               : Liveness::Running;
}

bool SeekTo(std::FILE* stream, uint64_t offset) {
    return ::fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) != 0; }

void InstallStopHandler(std::atomic<bool>& stopRequested) {
    g_stop = &stopRequested;
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace qvx::tools::follow_host
