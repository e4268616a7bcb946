// Memory, the open-stream limit, the wall clock and full paths on POSIX systems: the same for
// the POSIX services and for the fuzz build's virtual-clock services, which differ only in time
// and threads.
#include <limits.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/fault_seam.h"
#include "platform/os_services.h"

namespace qvx::platform {

void* AllocateZeroed(std::size_t count, std::size_t size) {
    if (ConsumeFault(FaultPoint::Allocate)) return nullptr;
    return std::calloc(count, size);
}

void FreeMemory(void* memory) { std::free(memory); }

void RaiseOpenStreamLimit(int streams) {
    // Streams are file descriptors here: raise the soft limit as far as the hard one allows.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t wanted = static_cast<rlim_t>(streams) + 16;  // room for the process's own
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur =
            (limit.rlim_max == RLIM_INFINITY || wanted < limit.rlim_max) ? wanted : limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// ---- The wall clock and full paths ----

// The wall clock stays real in the fuzz build too: it only stamps the run description.
uint64_t UtcNowMs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

bool FullPath(const char* path, char* full, std::size_t size) {
    char resolved[PATH_MAX];
    if (path == nullptr || realpath(path, resolved) == nullptr) return false;
    const std::size_t length = std::strlen(resolved);
    if (length >= size) return false;
    std::memcpy(full, resolved, length + 1);
    return true;
}

// ---- The writer's process and host ----

uint64_t ThisProcessId() { return static_cast<uint64_t>(getpid()); }

bool ThisHostName(char* name, std::size_t size) {
    if (size == 0 || gethostname(name, size) != 0) return false;
    name[size - 1] = '\0';
    return name[0] != '\0';
}

const char* ProcessIdSystem() { return "posix"; }

}  // namespace qvx::platform
