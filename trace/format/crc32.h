// CRC-32 (the reflected 0xEDB88320 polynomial, as in zip and PNG) for the trace's records
// and the checksums of long transfers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvx::trace {

// Continues a CRC: pass 0 to start, the previous result to go on.
uint32_t Crc32(const void* data, std::size_t bytes, uint32_t previous = 0) noexcept;

}  // namespace qvx::trace
