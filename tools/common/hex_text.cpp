// Words in hexadecimal, eight digits, upper case.
#include "hex_text.h"

#include <cstdio>

namespace qvx::tools {

std::string Hex(uint32_t word) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(word));
    return text;
}

}  // namespace qvx::tools
