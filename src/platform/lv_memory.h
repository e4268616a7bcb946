// LabVIEW's memory manager, found at first use: DSSetHandleSize to resize a string handle,
// and DSNewHandle (where the host has it) to create one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvx::platform {

// Resizes a handle's block to size bytes. False when no memory manager was found or the
// resize reported an error.
bool ResizeHandle(void* handle, std::size_t size);

// A new handle of size bytes, or null when the memory manager cannot make one.
void* NewHandle(std::size_t size);

// Names the module to search after the host executable; forgets an earlier lookup.
void SetMemoryManagerModule(void* module);

}  // namespace qvx::platform
