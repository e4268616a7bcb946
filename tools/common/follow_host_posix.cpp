// Following a run on POSIX systems: gethostname, kill(pid, 0), /proc where there is one,
// isatty and sigaction.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "follow_host.h"

namespace qvx::tools::follow_host {
namespace {

std::atomic<bool>* g_stop = nullptr;

void OnStop(int) {
    if (g_stop != nullptr) g_stop->store(true);
}

// Whether /proc/PID/fd/N was opened to write: readers such as other followers do not count.
bool OpenForWriting(const std::filesystem::path& process, const std::filesystem::path& fd) {
    std::ifstream info(process / "fdinfo" / fd.filename());
    std::string key;
    while (info >> key) {
        if (key != "flags:") continue;
        std::string octal;
        info >> octal;
        return (std::strtoul(octal.c_str(), nullptr, 8) & O_ACCMODE) != O_RDONLY;
    }
    return false;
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

Liveness FileHolderLiveness(const std::string& path) {
    namespace fs = std::filesystem;
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0) return Liveness::Unknown;
    const std::string self = std::to_string(::getpid());
    std::error_code failed;
    fs::directory_iterator process("/proc", failed);
    if (failed) return Liveness::Unknown;
    bool unseen = false;
    for (; !failed && process != fs::directory_iterator(); process.increment(failed)) {
        const std::string name = process->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos || name == self) continue;
        struct stat owner {};
        if (::stat(process->path().c_str(), &owner) != 0 || owner.st_uid != file.st_uid) continue;
        std::error_code unreadable;
        fs::directory_iterator held(process->path() / "fd", unreadable);
        // A process that ended meanwhile holds nothing; one whose files are hidden may.
        if (unreadable) unseen = unseen || unreadable != std::errc::no_such_file_or_directory;
        for (; !unreadable && held != fs::directory_iterator(); held.increment(unreadable)) {
            struct stat target {};
            if (::stat(held->path().c_str(), &target) == 0 && target.st_dev == file.st_dev &&
                target.st_ino == file.st_ino && OpenForWriting(process->path(), held->path())) {
                return Liveness::Running;
            }
        }
    }
    return failed || unseen ? Liveness::Unknown : Liveness::Gone;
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
