// The seven control exports: one read-modify-write of a board register each, confined to the
// operation's bits (QVX_Initialize writes without reading).
#include "control/register_map.h"
#include "core/device_table.h"
#include "core/reports.h"
#include "qvx_tarnel.h"

using namespace qvx;

namespace {

// What a call refused for its board number returns; never 512.
constexpr int32_t kRefused = core::kCodeInvalidBoardNumber;

// One read, the change, one write. The write is made even after a failed read, with whatever
// the read returned, and its result is the operation's: the read shows only in the cluster.
template <typename Change>
int32_t ReadModifyWrite(int32_t board, ErrorCluster* error, uint32_t offset, Change change) {
    const uint32_t value = QVX_Read_Local32(board, error, offset);
    return QVX_Write_Local32(board, error, offset, change(value));
}

}  // namespace

extern "C" {

QVX_API int32_t QVX_CALL QVX_Initialize(int32_t board, ErrorCluster* error) {
    if (!core::CheckBoardNumber(board, error)) return kRefused;
    // BoardInitialize alone: every other bit of BoardControl is written as 0.
    return QVX_Write_Local32(board, error, regs::kBoardControl, regs::kBoardInitialize);
}

QVX_API int32_t QVX_CALL QVX_Initiate_Autocal(int32_t board, ErrorCluster* error) {
    if (!core::CheckBoardNumber(board, error)) return kRefused;
    return ReadModifyWrite(board, error, regs::kBoardControl,
                           [](uint32_t value) { return value | regs::kAutocalStart; });
}

QVX_API int32_t QVX_CALL QVX_Set_Input_Mode(int32_t board, ErrorCluster* error, int32_t mode) {
    if (!core::CheckBoardNumber(board, error)) return kRefused;
    const uint32_t field = static_cast<uint32_t>(mode) & regs::kInputModeMask;
    return ReadModifyWrite(board, error, regs::kBoardControl, [field](uint32_t value) {
        return (value & ~regs::kInputModeMask) | field;
    });
}

QVX_API int32_t QVX_CALL QVX_Set_Output_Mode(int32_t board, ErrorCluster* error, int32_t mode) {
    if (!core::CheckBoardNumber(board, error)) return kRefused;
    const uint32_t field = (static_cast<uint32_t>(mode) & 1u) << regs::kOutputModeShift;
    return ReadModifyWrite(board, error, regs::kBoardControl, [field](uint32_t value) {
        return (value & ~regs::kOutputMode) | field;
    });
}

QVX_API int32_t QVX_CALL QVX_Clear_Input_Buffer(int32_t board, ErrorCluster* error) {
    if (!core::CheckBoardNumber(board, error)) return kRefused;
    return ReadModifyWrite(board, error, regs::kInputBufferControl,
                           [](uint32_t value) { return value | regs::kInputBufferClear; });
}

QVX_API int32_t QVX_CALL QVX_Clear_Output_Buffer(int32_t board, ErrorCluster* error) {
    if (!core::CheckBoardNumber(board, error)) return kRefused;
    return ReadModifyWrite(board, error, regs::kOutputBufferControl,
                           [](uint32_t value) { return value | regs::kOutputBufferClear; });
}

QVX_API int32_t QVX_CALL QVX_Set_Active_Channels(int32_t board, ErrorCluster* error,
                                                 int32_t selection, int32_t channelValue) {
    if (!core::CheckBoardNumber(board, error)) return kRefused;
    // Bits 0-1 and 11-31 are rebuilt; the shift drops the channel value's top 12 bits.
    const uint32_t rebuilt = selection == regs::kChannelValueSelection
                                 ? regs::kChannelValueMode | (static_cast<uint32_t>(channelValue)
                                                              << regs::kChannelValueShift)
                                 : static_cast<uint32_t>(selection) & regs::kChannelCodeMask;
    return ReadModifyWrite(board, error, regs::kActiveChannelControl, [rebuilt](uint32_t value) {
        return (value & regs::kChannelKeptBits) | rebuilt;
    });
}

}  // extern "C"
