// Win32 lookup: the host executable's exports first (LabVIEW's executable exports the
// memory manager), then the module named through SetLVRTModule, then lvrt.dll.
#include <windows.h>

#include "platform/lv_memory_common.h"

namespace qvx::platform::detail {
namespace {

// GetProcAddress returns a generic function pointer; go through void* to the real type.
template <typename Function>
Function ProcAddress(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

MemoryManager FromModule(HMODULE module) {
    MemoryManager manager;
    if (module == nullptr) return manager;
    manager.setHandleSize = ProcAddress<SetHandleSizeFn>(module, "DSSetHandleSize");
    manager.newHandle = ProcAddress<NewHandleFn>(module, "DSNewHandle");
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
