// The seven control operations: one read-modify-write of a board register each, confined to
// the operation's bits (Initialize writes without reading).
#include "control/control_operations.h"

#include "board_access.h"
#include "core/board_table.h"
#include "core/register_map.h"
#include "core/registers.h"

namespace qvx::control {
namespace {

RecordedSettings g_recorded[core::kMaxBoards + 1] = {};  // by board number; 0 stays empty

bool Succeeded(int32_t result) { return result == static_cast<int32_t>(kApiSuccess); }
RecordedSettings* RecordOf(int32_t board) {
    return board >= 1 && board <= core::kMaxBoards ? &g_recorded[board] : nullptr;
}

// One read, the change, one write. The write is made even after a failed read, with whatever
// the read returned, and its result is the operation's: the read shows only in the cluster.
template <typename Change>
int32_t ReadModifyWrite(int32_t board, ErrorCluster* error, uint32_t offset, Change change) {
    const uint32_t value = core::ReadRegister(board, error, offset);
    return core::WriteRegister(board, error, offset, change(value));
}

}  // namespace

int32_t Initialize(int32_t board, ErrorCluster* error) {
    // BoardInitialize alone: every other bit of BoardControl is written as 0.
    return core::WriteRegister(board, error, regs::kBoardControl, regs::kBoardInitialize);
}

int32_t InitiateAutocal(int32_t board, ErrorCluster* error) {
    return ReadModifyWrite(board, error, regs::kBoardControl,
                           [](uint32_t value) { return value | regs::kAutocalStart; });
}

int32_t SetInputMode(int32_t board, ErrorCluster* error, int32_t mode) {
    const uint32_t field = static_cast<uint32_t>(mode) & regs::kInputModeMask;
    const int32_t result = ReadModifyWrite(
        board, error, regs::kBoardControl,
        [field](uint32_t value) { return (value & ~regs::kInputModeMask) | field; });
    if (RecordedSettings* record = RecordOf(board); record != nullptr && Succeeded(result)) {
        record->inputModeSet = true;
        record->inputMode = mode;
    }
    return result;
}

int32_t SetOutputMode(int32_t board, ErrorCluster* error, int32_t mode) {
    const uint32_t field = (static_cast<uint32_t>(mode) & 1u) << regs::kOutputModeShift;
    return ReadModifyWrite(board, error, regs::kBoardControl, [field](uint32_t value) {
        return (value & ~regs::kOutputMode) | field;
    });
}

int32_t ClearInputBuffer(int32_t board, ErrorCluster* error) {
    return ReadModifyWrite(board, error, regs::kInputBufferControl,
                           [](uint32_t value) { return value | regs::kInputBufferClear; });
}

int32_t ClearOutputBuffer(int32_t board, ErrorCluster* error) {
    return ReadModifyWrite(board, error, regs::kOutputBufferControl,
                           [](uint32_t value) { return value | regs::kOutputBufferClear; });
}

int32_t SetActiveChannels(int32_t board, ErrorCluster* error, int32_t selection,
                          int32_t channelValue) {
    // Bits 0-1 and 11-31 are rebuilt; the shift drops the channel value's top 12 bits.
    const uint32_t rebuilt = selection == regs::kChannelValueSelection
                                 ? regs::kChannelValueMode | (static_cast<uint32_t>(channelValue)
                                                              << regs::kChannelValueShift)
                                 : static_cast<uint32_t>(selection) & regs::kChannelCodeMask;
    const int32_t result = ReadModifyWrite(
        board, error, regs::kActiveChannelControl,
        [rebuilt](uint32_t value) { return (value & regs::kChannelKeptBits) | rebuilt; });
    if (RecordedSettings* record = RecordOf(board); record != nullptr && Succeeded(result)) {
        record->channelsSet = true;
        record->channelSelection = selection;
        record->channelValue = channelValue;
    }
    return result;
}

const RecordedSettings& RecordedSettingsOf(int32_t board) {
    const RecordedSettings* record = RecordOf(board);
    return record != nullptr ? *record : g_recorded[0];
}

void ForgetRecordedSettings() {
    for (RecordedSettings& record : g_recorded) record = RecordedSettings{};
}

}  // namespace qvx::control
