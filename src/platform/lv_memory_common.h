// Shared part of the memory-manager lookup: the function types and the cached entry points.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define LV_CALL __cdecl
#else
#define LV_CALL
#endif

namespace qvx::platform::detail {

using SetHandleSizeFn = int32_t(LV_CALL*)(void* handle, std::size_t size);
using NewHandleFn = void*(LV_CALL*)(std::size_t size);

struct MemoryManager {
    SetHandleSizeFn setHandleSize = nullptr;
    NewHandleFn newHandle = nullptr;
};

// Looks the functions up in the OS's way; implemented once per OS.
MemoryManager FindMemoryManager(void* namedModule);

}  // namespace qvx::platform::detail
