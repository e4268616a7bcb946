// The settings loader's operating-system services on POSIX systems.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host_services.h"

namespace zreb::sim::host {

std::string TempDirectory() {
    std::string folder = EnvironmentValue("TMPDIR").value_or("/tmp");
    // back() needs a non-empty string; EnvironmentValue reports an empty TMPDIR as nothing, so
    // "/tmp" takes its place.
    if (folder.back() != '/') folder += '/';
    return folder;
}

std::string PathFromCaller(const char* path) { return path; }

bool FileExists(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

void AppendLine(const std::string& path, const std::string& line) {
    // Without waiting: a FIFO with no reader would hold the open, and the host with it.
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) return;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        const std::string text = line + "\n";
        std::size_t written = 0;
        while (written < text.size()) {
            const ssize_t step = ::write(fd, text.data() + written, text.size() - written);
            if (step < 0 && errno == EINTR) continue;
            if (step <= 0) break;
            written += static_cast<std::size_t>(step);
        }
    }
    ::close(fd);
}

// Finds the library's path by its own address, then reopens it with RTLD_NOLOAD, which only finds
// an object already loaded.
bool PinModuleForProcessLife() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&PinModuleForProcessLife), &info) == 0 ||
        info.dli_fname == nullptr) {
        return false;
    }
    // The handle is never closed: RTLD_NODELETE keeps the object for the life of the process.
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

}  // namespace zreb::sim::host
