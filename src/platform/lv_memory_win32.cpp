// Win32 lookup: the host executable's exports first (LabVIEW's executable exports the
// memory manager), then the module named through SetLVRTModule, then lvrt.dll.
#include <windows.h>

#include "platform/lv_memory_common.h"

namespace qvx::platform::detail {
namespace {

MemoryManager FromModule(HMODULE module) {
    MemoryManager manager;
    if (module == nullptr) return manager;
    manager.setHandleSize =
        reinterpret_cast<SetHandleSizeFn>(::GetProcAddress(module, "DSSetHandleSize"));
    manager.newHandle = reinterpret_cast<NewHandleFn>(::GetProcAddress(module, "DSNewHandle"));
    return manager;
}

}  // namespace

MemoryManager FindMemoryManager(void* namedModule) {
    MemoryManager manager = FromModule(::GetModuleHandleA(nullptr));
    if (manager.setHandleSize == nullptr) manager = FromModule(static_cast<HMODULE>(namedModule));
    if (manager.setHandleSize == nullptr) manager = FromModule(::LoadLibraryA("lvrt.dll"));
    return manager;
}

}  // namespace qvx::platform::detail
