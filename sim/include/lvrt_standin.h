/* Stand-in for LabVIEW's memory manager, for tests and tools where no LabVIEW runs.
 * Handles have LabVIEW's layout: a pointer to a master pointer to a block that holds a
 * 32-bit byte count followed by the bytes. A module that holds the implementation (lvrt.dll,
 * the acquisition program) defines LV_STANDIN_EXPORTS and exports these functions. */
#ifndef LVRT_STANDIN_H
#define LVRT_STANDIN_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define LV_STANDIN_CALL __cdecl
#else
#define LV_STANDIN_CALL
#endif

#if defined(_WIN32) && defined(LV_STANDIN_EXPORTS)
#define LV_STANDIN_API __declspec(dllexport)
#elif !defined(_WIN32) && defined(__GNUC__)
#define LV_STANDIN_API __attribute__((visibility("default")))
#else
#define LV_STANDIN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* LabVIEW's names: 0 = no error. */
LV_STANDIN_API int32_t LV_STANDIN_CALL DSSetHandleSize(void* handle, size_t size);
LV_STANDIN_API void* LV_STANDIN_CALL DSNewHandle(size_t size);
LV_STANDIN_API int32_t LV_STANDIN_CALL DSDisposeHandle(void* handle);
LV_STANDIN_API size_t LV_STANDIN_CALL DSGetHandleSize(void* handle);

/* Test controls: calls of DSSetHandleSize so far, and making the next count resizes fail. */
LV_STANDIN_API uint32_t LV_STANDIN_CALL LvStandIn_ResizeCalls(void);
LV_STANDIN_API void LV_STANDIN_CALL LvStandIn_FailNextResizes(uint32_t count);
/* 1 when the handle's block was made by the memory manager of the calling module's own
 * copy (the caller's program or lvrt.dll), 0 for a block of another memory manager. */
LV_STANDIN_API int32_t LV_STANDIN_CALL LvStandIn_BlockIsOurs(void* handle);

#ifdef __cplusplus
}
#endif

#endif /* LVRT_STANDIN_H */
