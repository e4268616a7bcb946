// Exports of the board access core: discovery, handles and raw register access. Each checks
// the board number and calls one core function.
#include "core/board_table.h"
#include "core/device_table.h"
#include "core/registers.h"
#include "core/reports.h"
#include "exports/owed_reports.h"
#include "platform/lv_memory.h"

using namespace qvx::core;

namespace {

// What a call refused for its board number returns; never 512. A call that failed in the
// board-access library returns that library's status, which is never 512 either.
constexpr int32_t kRefused = kCodeInvalidBoardNumber;
constexpr int32_t kOpenRefused = -1;
constexpr uint32_t kReadRefused = 0;

}  // namespace

extern "C" {

QVX_API int32_t QVX_CALL QVX_FindBoards(char* report) { return DiscoverBoards(report); }

QVX_API int32_t QVX_CALL QVX_Get_Handle(ErrorCluster* error, int32_t board) {
    const qvx::exports::OwedReports owed(error);
    if (!CheckBoardNumber(board, error)) return kOpenRefused;
    return OpenBoard(board, error);
}

QVX_API int32_t QVX_CALL QVX_Close_Handle(int32_t board, ErrorCluster* error) {
    const qvx::exports::OwedReports owed(error);
    if (!CheckBoardNumber(board, error)) return kRefused;
    return CloseBoard(board, error);
}

QVX_API uint32_t QVX_CALL QVX_Read_Local32(int32_t board, ErrorCluster* error, uint32_t offset) {
    const qvx::exports::OwedReports owed(error);
    if (!CheckBoardNumber(board, error)) return kReadRefused;
    return ReadRegister(board, error, offset);
}

QVX_API int32_t QVX_CALL QVX_Write_Local32(int32_t board, ErrorCluster* error, uint32_t offset,
                                           uint32_t value) {
    const qvx::exports::OwedReports owed(error);
    if (!CheckBoardNumber(board, error)) return kRefused;
    return WriteRegister(board, error, offset, value);
}

QVX_API void QVX_CALL SetLVRTModule(void* module) { qvx::platform::SetMemoryManagerModule(module); }

}  // extern "C"
