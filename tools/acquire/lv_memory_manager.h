// The memory-manager functions a LabVIEW host exports from its executable, for the product
// library to find there: string handles in LabVIEW's layout, a pointer to a master pointer
// to a block of a 32-bit count and the bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define LV_HOST_EXPORT __declspec(dllexport)
#define LV_HOST_CALL __cdecl
#else
#define LV_HOST_EXPORT __attribute__((visibility("default")))
#define LV_HOST_CALL
#endif

// True when the handle's block was made by the functions below, and not by another memory
// manager the product library might have found instead.
bool HandleBlockIsOurs(void* handle);

extern "C" {

// 0 = no error, 1 = bad argument, 2 = out of memory (LabVIEW's mgArgErr and mFullErr).
LV_HOST_EXPORT int32_t LV_HOST_CALL DSSetHandleSize(void* handle, std::size_t size);
LV_HOST_EXPORT void* LV_HOST_CALL DSNewHandle(std::size_t size);
LV_HOST_EXPORT int32_t LV_HOST_CALL DSDisposeHandle(void* handle);
LV_HOST_EXPORT std::size_t LV_HOST_CALL DSGetHandleSize(void* handle);
}
