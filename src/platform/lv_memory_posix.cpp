// POSIX lookup: the global symbol table first (a host that exports the memory manager),
// then the module named through SetLVRTModule, then liblvrt.so.
#include <dlfcn.h>

#include "platform/lv_memory_common.h"

namespace qvx::platform::detail {
namespace {

// RTLD_DEFAULT may be the null pointer, so the global table has its own entry.
MemoryManager Lookup(void* module) {
    MemoryManager manager;
    manager.setHandleSize = reinterpret_cast<SetHandleSizeFn>(dlsym(module, "DSSetHandleSize"));
    manager.newHandle = reinterpret_cast<NewHandleFn>(dlsym(module, "DSNewHandle"));
    return manager;
}

MemoryManager FromModule(void* module) {
    if (module == nullptr) return MemoryManager{};
    return Lookup(module);
}

}  // namespace

MemoryManager FindMemoryManager(void* namedModule) {
    MemoryManager manager = Lookup(RTLD_DEFAULT);
    if (manager.setHandleSize == nullptr) manager = FromModule(namedModule);
    if (manager.setHandleSize == nullptr) manager = FromModule(dlopen("liblvrt.so", RTLD_NOW));
    return manager;
}

}  // namespace qvx::platform::detail
