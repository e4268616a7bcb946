// The board's local registers in BAR space 2, as its data sheet gives them: every offset and
// field by name. The one map that the library, the simulator, the tools and the tests use.
#pragma once

#include <cstdint>

namespace board_regs {

// Byte offsets; every register is one 32-bit word.
constexpr uint32_t kBoardControl = 0;
constexpr uint32_t kInterruptControl = 4;
constexpr uint32_t kInputDataPort = 8;  // DMA source
constexpr uint32_t kInputBufferControl = 12;
constexpr uint32_t kOutputDataPort = 24;  // DMA destination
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

// InterruptControl: three InterruptGroups of four bits, group g at bits 4g to 4g+3, each a
// 3-bit SourceSelect and a RequestFlag.
constexpr uint32_t kGroupBits = 4;
constexpr uint32_t kGroupCount = 3;
constexpr uint32_t kGroupMask = 0xF;         // one whole group at group 0's place
constexpr uint32_t kSourceSelectMask = 0x7;  // one group's SourceSelect at group 0's place
constexpr uint32_t kRequestFlag = 0x8;       // one group's RequestFlag at group 0's place
constexpr uint32_t kAllSourceSelects = 0x777;
constexpr uint32_t kAllRequestFlags = 0x888;
// Source 1 of group 0 is the calibration's end, of group 1 the input buffer reaching its
// threshold.
constexpr uint32_t kCalibrationDoneGroup = 0;
constexpr uint32_t kInputThresholdGroup = 1;
constexpr uint32_t kCalibrationDoneSelection = 0x001;
constexpr uint32_t kInputThresholdSelection = 0x010;
constexpr uint32_t kInputThresholdRequestFlag = 0x080;

// InputBufferControl fields.
constexpr uint32_t kInputThresholdMask = 0x7FFF;  // threshold = field + 1 samples
constexpr uint32_t kInputBufferClear = 0x8000;

// OutputBufferControl fields.
constexpr uint32_t kOutputBufferClear = 0x8000;

// ActiveChannelControl fields.
constexpr uint32_t kChannelCodeMask = 0x3;
constexpr uint32_t kChannelValueMode = 0x800;
constexpr uint32_t kChannelValueShift = 12;

}  // namespace board_regs
