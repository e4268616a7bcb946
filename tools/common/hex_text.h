// A 32-bit word as messages and listings show it: "0x1000A000".
#pragma once

#include <cstdint>
#include <string>

namespace qvx::tools {

std::string Hex(uint32_t word);

}  // namespace qvx::tools
