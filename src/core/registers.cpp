// Device objects and register access: one board-access call each, failures reported with the
// board-access library's status as the code.
#include "core/registers.h"

#include "board_access.h"
#include "core/board_table.h"
#include "core/device_table.h"
#include "core/error_report.h"
#include "core/status_code.h"

namespace qvx::core {
namespace {

// Read and write share one signature, so only the function pointer differs. DeviceObjectOf does no
// range check and relies on a board number from 1 to 10.
uint32_t AccessRegister(bool write, int32_t board, uint32_t offset, uint32_t* value) {
    auto access = write ? PlxPci_PciBarSpaceWrite : PlxPci_PciBarSpaceRead;
    return access(DeviceObjectOf(board), kRegisterSpace, offset, value, kRegisterBytes,
                  kRegisterAccessCode, kRegisterFinalFlag);
}

// Which device objects this library opened, so a reset can close them.
bool g_boardOpen[kMaxBoards] = {};
// Only ever counts up. A caller that remembers the count can tell that the object was closed in
// between even if it has been opened again, which g_boardOpen alone would not show.
uint32_t g_boardCloses[kMaxBoards] = {};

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
        // Set only after a successful open; a failed one returns above and leaves the flag as it
        // was.
        g_boardOpen[board - 1] = true;
    }
    return count;
}

// After a failed close neither the flag nor the counter changes, so the board still counts as open
// and whatever is tied to the object still counts as current.
int32_t CloseBoard(int32_t board, ErrorCluster* error) {
    const uint32_t status = PlxPci_DeviceClose(DeviceObjectOf(board));
    if (status != kApiSuccess) {
        ReportStatus(error, ReportId::CloseHandle, status);
        return static_cast<int32_t>(status);
    }
    g_boardOpen[board - 1] = false;
    ++g_boardCloses[board - 1];
    return kSuccess;
}

// Board 1 is index 0. The number is not checked here, so it must already be known to lie from 1 to
// 10.
bool BoardOpen(int32_t board) { return g_boardOpen[board - 1]; }
uint32_t BoardCloseCount(int32_t board) { return g_boardCloses[board - 1]; }

uint32_t ReadRegister(int32_t board, ErrorCluster* error, uint32_t offset, int32_t& status) {
    uint32_t value = 0;
    const uint32_t result = AccessRegister(false, board, offset, &value);
    // Stored before the failure test, so the caller gets the status on both paths and can tell a
    // register holding 0 from a failed read.
    status = static_cast<int32_t>(result);
    if (result != kApiSuccess) {
        ReportStatus(error, ReportId::ReadLocal, result);
        return 0;
    }
    return value;
}

// For callers that need just the value. ReadModifyWrite in the control operations uses this form,
// so after a failed read its change is applied to 0.
uint32_t ReadRegister(int32_t board, ErrorCluster* error, uint32_t offset) {
    int32_t status = 0;
    return ReadRegister(board, error, offset, status);
}

int32_t WriteRegister(int32_t board, ErrorCluster* error, uint32_t offset, uint32_t value) {
    uint32_t buffer = value;
    const uint32_t status = AccessRegister(true, board, offset, &buffer);
    if (status != kApiSuccess) {
        ReportStatus(error, ReportId::WriteLocal, status);
        return static_cast<int32_t>(status);
    }
    return kSuccess;
}

}  // namespace qvx::core
