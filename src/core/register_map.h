// The board's register map (board_registers.h) under the library's name for it, and what the
// library adds: the bits it keeps and the selection that puts a channel count in force.
#pragma once

#include <cstdint>

#include "board_registers.h"

namespace qvx::regs {

using namespace ::board_regs;

// ActiveChannelControl bits 2-10, written back when the channels are set.
constexpr uint32_t kChannelKeptBits = 0x7FC;
// The selection of QVX_Set_Active_Channels that writes the value as the channel count.
constexpr int32_t kChannelValueSelection = 4;

}  // namespace qvx::regs
