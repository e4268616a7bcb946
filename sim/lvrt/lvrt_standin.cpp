// LabVIEW's memory manager as tests and tools need it: handles with LabVIEW's layout, the
// real size of every block, and controls that count resizes or make them fail. Compiled into
// lvrt.dll and into the acquisition program, which exports it from its executable.
#include "lvrt_standin.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// Error codes as LabVIEW's memory manager reports them.
constexpr int32_t kNoError = 0;
constexpr int32_t kArgumentError = 1;
constexpr int32_t kMemoryFullError = 2;

// Its address differs in every module this file is compiled into: a block records it, so a
// module tells its own blocks from those of another memory manager.
const char g_thisModule = 0;

// Each block is preceded by its size and its module, so DSGetHandleSize needs no side table.
// The header is as large as the strictest alignment, so the block that follows keeps it.
union BlockHeader {
    struct {
        std::size_t size;
        const void* module;
    } fields;
    std::max_align_t alignment;
};

std::atomic<uint32_t> g_resizeCalls{0};
std::atomic<uint32_t> g_resizesToFail{0};

void* NewBlock(std::size_t size) {
    void* raw = std::calloc(1, sizeof(BlockHeader) + size);
    if (raw == nullptr) return nullptr;
    static_cast<BlockHeader*>(raw)->fields.size = size;
    static_cast<BlockHeader*>(raw)->fields.module = &g_thisModule;
    return static_cast<BlockHeader*>(raw) + 1;
}

BlockHeader* HeaderOf(void* block) { return static_cast<BlockHeader*>(block) - 1; }

void** MasterPointer(void* handle) { return static_cast<void**>(handle); }

// Takes one armed failure, if any is left.
bool TakeFailure() {
    uint32_t left = g_resizesToFail.load();
    while (left != 0 && !g_resizesToFail.compare_exchange_weak(left, left - 1)) {
    }
    return left != 0;
}

}  // namespace

extern "C" {

LV_STANDIN_API void* LV_STANDIN_CALL DSNewHandle(size_t size) {
    auto** master = static_cast<void**>(std::malloc(sizeof(void*)));
    if (master == nullptr) return nullptr;
    *master = NewBlock(size);
    if (*master == nullptr) {
        std::free(master);
        return nullptr;
    }
    return master;
}

LV_STANDIN_API int32_t LV_STANDIN_CALL DSSetHandleSize(void* handle, size_t size) {
    g_resizeCalls.fetch_add(1);
    if (handle == nullptr || *MasterPointer(handle) == nullptr) return kArgumentError;
    if (TakeFailure()) return kMemoryFullError;
    // The block always moves, as LabVIEW's may: a caller that kept the old block pointer
    // then reads freed memory, which the sanitizers report.
    void* oldBlock = *MasterPointer(handle);
    void* newBlock = NewBlock(size);
    if (newBlock == nullptr) return kMemoryFullError;
    const std::size_t oldSize = HeaderOf(oldBlock)->fields.size;
    std::memcpy(newBlock, oldBlock, oldSize < size ? oldSize : size);
    std::free(HeaderOf(oldBlock));
    *MasterPointer(handle) = newBlock;
    return kNoError;
}

LV_STANDIN_API int32_t LV_STANDIN_CALL DSDisposeHandle(void* handle) {
    if (handle == nullptr) return kArgumentError;
    void* block = *MasterPointer(handle);
    if (block != nullptr) std::free(HeaderOf(block));
    std::free(handle);
    return kNoError;
}

LV_STANDIN_API size_t LV_STANDIN_CALL DSGetHandleSize(void* handle) {
    if (handle == nullptr || *MasterPointer(handle) == nullptr) return 0;
    return HeaderOf(*MasterPointer(handle))->fields.size;
}

LV_STANDIN_API uint32_t LV_STANDIN_CALL LvStandIn_ResizeCalls(void) { return g_resizeCalls.load(); }

LV_STANDIN_API void LV_STANDIN_CALL LvStandIn_FailNextResizes(uint32_t count) {
    g_resizesToFail.store(count);
}

LV_STANDIN_API int32_t LV_STANDIN_CALL LvStandIn_BlockIsOurs(void* handle) {
    if (handle == nullptr || *MasterPointer(handle) == nullptr) return 0;
    return HeaderOf(*MasterPointer(handle))->fields.module == &g_thisModule ? 1 : 0;
}

}  // extern "C"
