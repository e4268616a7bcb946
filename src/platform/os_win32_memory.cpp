// Memory and the open-stream limit on Windows: the same for the Win32 services and for the
// virtual-clock services of the tests, which differ only in time and threads.
#include <cstdlib>

#include "platform/fault_seam.h"
#include "platform/os_services.h"

namespace qvx::platform {

void* AllocateZeroed(std::size_t count, std::size_t size) {
    if (ConsumeFault(FaultPoint::Allocate)) return nullptr;
    return std::calloc(count, size);
}

void FreeMemory(void* memory) { std::free(memory); }

// Log streams are file handles, which have no limit of the C runtime's to raise.
void RaiseOpenStreamLimit(int /*streams*/) {}

}  // namespace qvx::platform
