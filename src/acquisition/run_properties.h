// The caller's run properties: named strings that the current or next run description lists.
// Caller's thread only; a fixed static table, no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvx::acquisition {

constexpr int32_t kMaxRunProperties = 256;
constexpr std::size_t kMaxPropertyNameBytes = 64;
constexpr std::size_t kMaxPropertyValueBytes = 4096;

enum class PropertyRefusal { None, Name, Value, Full };

// Names are 1 to 64 characters of A-Z a-z 0-9 _ . -; values are zero-terminated, at most
// 4,096 bytes. A name already set gets the new value in its place; a new name goes last.
PropertyRefusal SetRunProperty(const char* name, const char* value);

int32_t RunPropertyCount();
const char* RunPropertyName(int32_t index);
const char* RunPropertyValue(int32_t index, std::size_t* length);
void ClearRunProperties();

}  // namespace qvx::acquisition
