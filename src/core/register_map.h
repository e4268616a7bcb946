// The board's local registers: every offset and bit the library reads or writes, by name.
#pragma once

#include <cstdint>

namespace qvx::regs {

// Byte offsets into the board's local register space.
constexpr uint32_t kBoardControl = 0;
constexpr uint32_t kInterruptControl = 4;
constexpr uint32_t kInputDataPort = 8;  // DMA source; never touched by register access
constexpr uint32_t kInputBufferControl = 12;
constexpr uint32_t kOutputDataPort = 24;  // DMA destination; never touched by register access
constexpr uint32_t kOutputBufferControl = 28;
constexpr uint32_t kActiveChannelControl = 32;

// BoardControl fields.
constexpr uint32_t kInputModeMask = 0x7;
constexpr uint32_t kOutputMode = 0x100;
constexpr uint32_t kOutputModeShift = 8;
constexpr uint32_t kAutocalStart = 0x2000;
constexpr uint32_t kAutocalStatus = 0x4000;
constexpr uint32_t kAutocalStatusShift = 14;
constexpr uint32_t kBoardInitialize = 0x8000;

// InterruptControl: three InterruptGroups of four bits, a 3-bit SourceSelect and a RequestFlag.
constexpr uint32_t kGroupBits = 4;
constexpr uint32_t kGroupCount = 3;
constexpr uint32_t kGroupMask = 0xF;         // one whole group at group 0's place
constexpr uint32_t kSourceSelectMask = 0x7;  // one group's SourceSelect at group 0's place
constexpr uint32_t kAllSourceSelects = 0x777;
constexpr uint32_t kAllRequestFlags = 0x888;
// The selections the library makes itself: group 0 source 1 (calibration done) and
// group 1 source 1 (input buffer reached its threshold).
constexpr uint32_t kCalibrationDoneSelection = 0x001;
constexpr uint32_t kInputThresholdSelection = 0x010;

// InputBufferControl fields.
constexpr uint32_t kInputThresholdMask = 0x7FFF;  // threshold = field + 1 samples
constexpr uint32_t kInputBufferClear = 0x8000;

// OutputBufferControl fields.
constexpr uint32_t kOutputBufferClear = 0x8000;

// ActiveChannelControl fields.
constexpr uint32_t kChannelCodeMask = 0x3;
constexpr uint32_t kChannelKeptBits = 0x7FC;  // bits 2-10, written back
constexpr uint32_t kChannelValueMode = 0x800;
constexpr uint32_t kChannelValueShift = 12;
constexpr int32_t kChannelValueSelection = 4;  // the selection that puts the value in force

}  // namespace qvx::regs
