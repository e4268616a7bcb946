// Following a run on POSIX systems: gethostname, kill(pid, 0), and reads through fstat.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "follow_host.h"

namespace qvx::tools::follow_host {
namespace {

std::atomic<bool>* g_stop = nullptr;

void OnStop(int) {
    if (g_stop != nullptr) g_stop->store(true);
}

// An open descriptor of a regular file, or -1 with error set.
int OpenRegular(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "not a regular file";
        ::close(fd);
        return -1;
    }
    return fd;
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

bool ReadSharedFile(const std::string& path, std::size_t maxBytes, std::string& text,
                    std::string& error) {
    const int fd = OpenRegular(path, error);
    if (fd < 0) return false;
    text.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = std::strerror(errno);
            break;
        }
        if (got == 0) {
            ::close(fd);
            return true;
        }
        if (text.size() + static_cast<std::size_t>(got) > maxBytes) {
            error = "larger than " + std::to_string(maxBytes) + " bytes";
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return false;
}

std::FILE* OpenGrowingFile(const std::string& path, std::string& error) {
    const int fd = OpenRegular(path, error);
    if (fd < 0) return nullptr;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        error = std::strerror(errno);
        ::close(fd);
    }
    return file;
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
