// The board's register file: offsets, fields and power-up values, as its data sheet lists them.
#pragma once

#include <cstdint>

namespace zreb::sim {

// Byte offsets in BAR space 2; every register is one 32-bit word.
constexpr uint32_t kRegisterFileBytes = 256;
constexpr uint32_t kRegisterCount = kRegisterFileBytes / 4;

constexpr uint32_t kBoardControl = 0;
constexpr uint32_t kInterruptControl = 4;
constexpr uint32_t kInputDataPort = 8;
constexpr uint32_t kInputBufferControl = 12;
constexpr uint32_t kOutputDataPort = 24;
constexpr uint32_t kOutputBufferControl = 28;
constexpr uint32_t kActiveChannelControl = 32;

// BoardControl.
constexpr uint32_t kInputModeMask = 0x0007;
constexpr uint32_t kOutputModeBit = 0x0100;
constexpr uint32_t kAutocalStartBit = 0x2000;
constexpr uint32_t kAutocalStatusBit = 0x4000;
constexpr uint32_t kBoardInitializeBit = 0x8000;

// InterruptControl: three groups of four bits, group g at bits 4g..4g+3.
constexpr int kInterruptGroups = 3;
constexpr uint32_t kSourceSelectMask = 0x7;
constexpr uint32_t kRequestFlagBit = 0x8;
constexpr uint32_t kInterruptGroupBits = 0xFFF;
constexpr uint32_t kCalibrationDoneGroup = 0;
constexpr uint32_t kThresholdGroup = 1;
constexpr uint32_t kSourceCode1 = 1;  // the automatic source of groups 0 and 1

constexpr uint32_t GroupShift(uint32_t group) { return 4 * group; }

// InputBufferControl and OutputBufferControl.
constexpr uint32_t kInputThresholdMask = 0x7FFF;
constexpr uint32_t kBufferClearBit = 0x8000;

// ActiveChannelControl.
constexpr uint32_t kChannelCodeMask = 0x3;
constexpr uint32_t kChannelValueModeBit = 0x800;
constexpr uint32_t kChannelValueShift = 12;
constexpr uint32_t kMaxChannels = 32;

// Power-up values: sampling in input mode 1, threshold blocks of 1024 words.
constexpr uint32_t kBoardControlPowerUp = 0x0001;
constexpr uint32_t kInputBufferControlPowerUp = 0x03FF;

}  // namespace zreb::sim
