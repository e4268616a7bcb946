// Following a run on POSIX systems: gethostname, kill(pid, 0), isatty and sigaction.
#include <signal.h>
#include <unistd.h>

#include <cerrno>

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
    if (::kill(pid, 0) == 0) return Liveness::Running;
    return errno == ESRCH ? Liveness::Gone : Liveness::Running;  // EPERM: it runs as another user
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
