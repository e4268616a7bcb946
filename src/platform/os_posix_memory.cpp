// Memory and the open-stream limit on POSIX systems: the same for the POSIX services and for
// the fuzz build's virtual-clock services, which differ only in time and threads.
#include <sys/resource.h>

#include <cstdlib>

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

}  // namespace qvx::platform
