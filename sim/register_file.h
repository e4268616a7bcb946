// The board's register file: the board's register map (board_registers.h, shared with the
// library) and what only the model needs: its size, group arithmetic and power-up values.
#pragma once

#include <cstdint>

#include "board_registers.h"

namespace zreb::sim {

using namespace ::board_regs;

// BAR space 2 holds 64 registers of one 32-bit word each.
constexpr uint32_t kRegisterFileBytes = 256;
constexpr uint32_t kRegisterCount = kRegisterFileBytes / 4;

// InterruptControl: the automatic source of groups 0 and 1.
constexpr uint32_t kSourceCode1 = 1;

constexpr uint32_t GroupShift(uint32_t group) { return kGroupBits * group; }

// ActiveChannelControl: the most channels a count in value mode makes.
constexpr uint32_t kMaxChannels = 32;

// Power-up values: sampling in input mode 1, threshold blocks of 1024 words.
constexpr uint32_t kBoardControlPowerUp = 0x0001;
constexpr uint32_t kInputBufferControlPowerUp = 0x03FF;

}  // namespace zreb::sim
