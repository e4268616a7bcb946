// Handles with a size header in front of each block. A resize always moves the block, as
// LabVIEW's may, so a library that keeps the old address is caught at once.
#include "lv_memory_manager.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kNoError = 0;
constexpr int32_t kArgumentError = 1;
constexpr int32_t kMemoryFull = 2;

// Room for the block's size and a mark in front of it; a multiple of any alignment calloc
// gives. The mark tells a block of this memory manager from one of another.
constexpr std::size_t kHeader = 16;
constexpr std::size_t kMarkAt = 8;
constexpr uint32_t kMark = 0x51564D4D;  // "QVMM"

unsigned char* NewBlock(std::size_t size) {
    auto* raw = static_cast<unsigned char*>(std::calloc(1, kHeader + size));
    if (raw == nullptr) return nullptr;
    std::memcpy(raw, &size, sizeof size);
    std::memcpy(raw + kMarkAt, &kMark, sizeof kMark);
    return raw + kHeader;
}

std::size_t BlockSize(const unsigned char* block) {
    std::size_t size = 0;
    std::memcpy(&size, block - kHeader, sizeof size);
    return size;
}

void FreeBlock(unsigned char* block) {
    if (block != nullptr) std::free(block - kHeader);
}

unsigned char** MasterPointer(void* handle) { return static_cast<unsigned char**>(handle); }

}  // namespace

bool HandleBlockIsOurs(void* handle) {
    if (handle == nullptr || *MasterPointer(handle) == nullptr) return false;
    uint32_t mark = 0;
    std::memcpy(&mark, *MasterPointer(handle) - kHeader + kMarkAt, sizeof mark);
    return mark == kMark;
}

extern "C" {

int32_t LV_HOST_CALL DSSetHandleSize(void* handle, std::size_t size) {
    if (handle == nullptr || *MasterPointer(handle) == nullptr) return kArgumentError;
    unsigned char* old = *MasterPointer(handle);
    unsigned char* block = NewBlock(size);
    if (block == nullptr) return kMemoryFull;
    const std::size_t oldSize = BlockSize(old);
    std::memcpy(block, old, oldSize < size ? oldSize : size);
    *MasterPointer(handle) = block;
    FreeBlock(old);
    return kNoError;
}

void* LV_HOST_CALL DSNewHandle(std::size_t size) {
    auto** master = static_cast<unsigned char**>(std::malloc(sizeof(unsigned char*)));
    if (master == nullptr) return nullptr;
    *master = NewBlock(size);
    if (*master == nullptr) {
        std::free(master);
        return nullptr;
    }
    return master;
}

int32_t LV_HOST_CALL DSDisposeHandle(void* handle) {
    if (handle == nullptr) return kArgumentError;
    FreeBlock(*MasterPointer(handle));
    std::free(handle);
    return kNoError;
}

std::size_t LV_HOST_CALL DSGetHandleSize(void* handle) {
    if (handle == nullptr || *MasterPointer(handle) == nullptr) return 0;
    return BlockSize(*MasterPointer(handle));
}
}
