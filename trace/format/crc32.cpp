// CRC-32 eight bytes a step (slicing by eight): the checksum of a long transfer is taken on
// the calling thread, so it must be quick.
#include "crc32.h"

#include <array>
#include <cstring>

namespace qvx::trace {
namespace {

using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

// Table 0 is the usual one-byte CRC table. Each further table takes the entry before it and runs
// one more zero byte through it, so tables[k][b] is the effect of byte b followed by k zero bytes.
constexpr CrcTables MakeTables() {
    CrcTables tables{};
    for (uint32_t byte = 0; byte < 256; ++byte) {
        uint32_t crc = byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) != 0 ? 0xEDB88320u : 0u);
        tables[0][byte] = crc;
    }
    // Needs table 0 complete, since any of its entries may be looked up here.
    for (uint32_t byte = 0; byte < 256; ++byte) {
        for (std::size_t slice = 1; slice < 8; ++slice) {
            const uint32_t prior = tables[slice - 1][byte];
            tables[slice][byte] = (prior >> 8) ^ tables[0][prior & 0xFFu];
        }
    }
    return tables;
}

constexpr CrcTables kTables = MakeTables();

}  // namespace

// The inversion on entry undoes the one on return, which is what lets a result be passed back as
// previous. With no bytes, previous comes back unchanged.
uint32_t Crc32(const void* data, std::size_t bytes, uint32_t previous) noexcept {
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t crc = ~previous;
    while (bytes >= 8) {
        uint32_t low = 0;
        uint32_t high = 0;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + 4, 4);
        low ^= crc;
        // The first byte of the eight has seven more after it, so it uses table 7; the last uses
        // table 0. The running CRC only reaches the first four bytes, hence the XOR into low
        // alone.
        crc = kTables[7][low & 0xFFu] ^ kTables[6][(low >> 8) & 0xFFu] ^
              kTables[5][(low >> 16) & 0xFFu] ^ kTables[4][low >> 24] ^ kTables[3][high & 0xFFu] ^
              kTables[2][(high >> 8) & 0xFFu] ^ kTables[1][(high >> 16) & 0xFFu] ^
              kTables[0][high >> 24];
        p += 8;
        bytes -= 8;
    }
    while (bytes-- > 0) crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xFFu];
    return ~crc;
}

}  // namespace qvx::trace
