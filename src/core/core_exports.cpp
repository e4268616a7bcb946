// Exports of the board access core: discovery, handles and raw register access.
#include <cstring>

#include "core/board_table.h"
#include "core/device_table.h"
#include "core/error_report.h"
#include "platform/lv_memory.h"

using namespace qvx::core;

namespace {

// What a call refused for its board number returns; never 512. A call that failed in the
// board-access library returns that library's status, which is never 512 either.
constexpr int32_t kRefused = kCodeInvalidBoardNumber;

// One call serves both directions: value receives the register on a read and supplies it on a
// write. DeviceObjectOf only subtracts 1 from the number, so the board must have passed
// CheckBoardNumber first.
uint32_t AccessRegister(bool write, int32_t board, uint32_t offset, uint32_t* value) {
    auto access = write ? PlxPci_PciBarSpaceWrite : PlxPci_PciBarSpaceRead;
    return access(DeviceObjectOf(board), kRegisterSpace, offset, value, kRegisterBytes,
                  kRegisterAccessCode, kRegisterFinalFlag);
}

}  // namespace

extern "C" {

// No buffer length is passed on, so a non-null report needs room for up to ten lines and the
// closing zero byte.
QVX_API int32_t QVX_CALL QVX_FindBoards(char* report) { return DiscoverBoards(report); }

// The result is the number of boards found, not a handle: with three boards discovered, opening
// board 2 returns 3. Failure shows as -1.
QVX_API int32_t QVX_CALL QVX_Get_Handle(ErrorCluster* error, int32_t board) {
    if (!CheckBoardNumber(board, error)) return -1;
    const int32_t count = BoardCount();
    for (int32_t position = 0; position < count; ++position) {
        if (BoardAt(position).boardNumber != board) continue;
        // The open call takes a pointer to a modifiable key, so it gets a copy and the discovered
        // record stays as it was.
        DeviceKey key = BoardAt(position).deviceKey;
        uint32_t status = PlxPci_DeviceOpen(&key, DeviceObjectOf(board));
        if (status != kApiSuccess) {
            ReportStatus(error, ReportId::GetHandle, status);
            return -1;
        }
    }
    return count;
}

QVX_API int32_t QVX_CALL QVX_Close_Handle(int32_t board, ErrorCluster* error) {
    if (!CheckBoardNumber(board, error)) return kRefused;
    uint32_t status = PlxPci_DeviceClose(DeviceObjectOf(board));
    if (status != kApiSuccess) {
        ReportStatus(error, ReportId::CloseHandle, status);
        return static_cast<int32_t>(status);
    }
    return static_cast<int32_t>(kApiSuccess);
}

// A refused board and a failed read both give 0, which a register may also hold; the error cluster
// tells these cases apart.
QVX_API uint32_t QVX_CALL QVX_Read_Local32(int32_t board, ErrorCluster* error, uint32_t offset) {
    if (!CheckBoardNumber(board, error)) return 0;
    uint32_t value = 0;
    uint32_t status = AccessRegister(false, board, offset, &value);
    if (status != kApiSuccess) {
        ReportStatus(error, ReportId::ReadLocal, status);
        return 0;
    }
    return value;
}

QVX_API int32_t QVX_CALL QVX_Write_Local32(int32_t board, ErrorCluster* error, uint32_t offset,
                                           uint32_t value) {
    if (!CheckBoardNumber(board, error)) return kRefused;
    // The access call wants an address, so the value goes through a local that lives until the
    // call returns.
    uint32_t buffer = value;
    uint32_t status = AccessRegister(true, board, offset, &buffer);
    if (status != kApiSuccess) {
        ReportStatus(error, ReportId::WriteLocal, status);
        return static_cast<int32_t>(status);
    }
    return static_cast<int32_t>(kApiSuccess);
}

QVX_API void QVX_CALL SetLVRTModule(void* module) { qvx::platform::SetMemoryManagerModule(module); }

}  // extern "C"
