// Memory-manager lookup, done once and cached until SetLVRTModule names another module.
// Only the caller's thread reports errors, so the cache needs no lock.
#include "platform/lv_memory.h"

#include "platform/lv_memory_common.h"

namespace qvx::platform {
namespace {

void* g_namedModule = nullptr;
bool g_looked = false;
detail::MemoryManager g_manager;

const detail::MemoryManager& Manager() {
    if (!g_looked) {
        g_manager = detail::FindMemoryManager(g_namedModule);
        g_looked = true;
    }
    return g_manager;
}

}  // namespace

bool ResizeHandle(void* handle, std::size_t size) {
    const detail::MemoryManager& manager = Manager();
    if (manager.setHandleSize == nullptr) return false;
    return manager.setHandleSize(handle, size) == 0;
}

void* NewHandle(std::size_t size) {
    const detail::MemoryManager& manager = Manager();
    if (manager.newHandle == nullptr) return nullptr;
    return manager.newHandle(size);
}

void SetMemoryManagerModule(void* module) {
    g_namedModule = module;
    g_looked = false;
}

}  // namespace qvx::platform
