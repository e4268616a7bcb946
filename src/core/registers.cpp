// Device objects and register access: one board-access call each, failures reported with the
// board-access library's status as the code.
#include "core/registers.h"

#include "board_access.h"
#include "core/board_table.h"
#include "core/device_table.h"
#include "core/error_report.h"

namespace qvx::core {
namespace {

uint32_t AccessRegister(bool write, int32_t board, uint32_t offset, uint32_t* value) {
    auto access = write ? PlxPci_PciBarSpaceWrite : PlxPci_PciBarSpaceRead;
    return access(DeviceObjectOf(board), kRegisterSpace, offset, value, kRegisterBytes,
                  kRegisterAccessCode, kRegisterFinalFlag);
}

}  // namespace

int32_t OpenBoard(int32_t board, ErrorCluster* error) {
    // The walk goes on past a match to the end of the records.
    const int32_t count = BoardCount();
    for (int32_t position = 0; position < count; ++position) {
        if (BoardAt(position).boardNumber != board) continue;
        DeviceKey key = BoardAt(position).deviceKey;
        const uint32_t status = PlxPci_DeviceOpen(&key, DeviceObjectOf(board));
        if (status != kApiSuccess) {
            ReportStatus(error, ReportId::GetHandle, status);
            return -1;
        }
    }
    return count;
}

int32_t CloseBoard(int32_t board, ErrorCluster* error) {
    const uint32_t status = PlxPci_DeviceClose(DeviceObjectOf(board));
    if (status != kApiSuccess) {
        ReportStatus(error, ReportId::CloseHandle, status);
        return static_cast<int32_t>(status);
    }
    return static_cast<int32_t>(kApiSuccess);
}

uint32_t ReadRegister(int32_t board, ErrorCluster* error, uint32_t offset) {
    uint32_t value = 0;
    const uint32_t status = AccessRegister(false, board, offset, &value);
    if (status != kApiSuccess) {
        ReportStatus(error, ReportId::ReadLocal, status);
        return 0;
    }
    return value;
}

int32_t WriteRegister(int32_t board, ErrorCluster* error, uint32_t offset, uint32_t value) {
    uint32_t buffer = value;
    const uint32_t status = AccessRegister(true, board, offset, &buffer);
    if (status != kApiSuccess) {
        ReportStatus(error, ReportId::WriteLocal, status);
        return static_cast<int32_t>(status);
    }
    return static_cast<int32_t>(kApiSuccess);
}

}  // namespace qvx::core
