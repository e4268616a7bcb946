// The acquisition and logging exports: refuse board numbers outside 1..10 (board B may also
// be 0), then the engine or the log files; and the status, reset and log depth.
#include "acquisition/capture.h"
#include "acquisition/log_files.h"
#include "acquisition/reset.h"
#include "acquisition/run_description.h"
#include "acquisition/status.h"
#include "core/device_table.h"
#include "exports/owed_reports.h"

using namespace qvx;

namespace {

constexpr int32_t kSetupRefused = 1;
constexpr int32_t kWaitRefused = 0;
constexpr uint32_t kTransferRefused = 0;

// Board A is always used; board B is 0 for single-board operation.
bool BoardsValid(int32_t boardA, int32_t boardB, ErrorCluster* error) {
    if (!core::CheckBoardNumber(boardA, error)) return false;
    return boardB == 0 || core::CheckBoardNumber(boardB, error);
}

}  // namespace

extern "C" {

QVX_API int32_t QVX_CALL QVX_Setup_Interrupts(int32_t boardA, int32_t boardB, int32_t,
                                              ErrorCluster* error) {
    const exports::OwedReports owed(error);
    if (!BoardsValid(boardA, boardB, error)) return kSetupRefused;
    acquisition::BringUpToDate();
    return acquisition::SetupInterrupts(boardA, boardB, error);
}

QVX_API int32_t QVX_CALL QVX_Wait_For_Interrupt(int32_t boardA, int32_t boardB) {
    // No cluster to report into: an invalid number just fails the wait.
    if (!BoardsValid(boardA, boardB, nullptr)) return kWaitRefused;
    return acquisition::WaitForInterrupts(boardA, boardB) ? 1 : 0;
}

QVX_API uint32_t QVX_CALL QVX_Wait_And_Transfer(int32_t boardA, int32_t boardB, int32_t dmaChannelA,
                                                int32_t dmaChannelB, uint32_t wordsA,
                                                uint32_t wordsB, uint32_t* data,
                                                ErrorCluster* error) {
    const exports::OwedReports owed(error);
    if (!BoardsValid(boardA, boardB, error)) return kTransferRefused;
    return acquisition::WaitAndTransfer(boardA, boardB, dmaChannelA, dmaChannelB, wordsA, wordsB,
                                        data, error);
}

QVX_API int32_t QVX_CALL QVX_Open_Log_File(const char* fileName, ErrorCluster* error) {
    const exports::OwedReports owed(error);
    return acquisition::OpenLogFile(fileName, error);
}

QVX_API void QVX_CALL QVX_Close_Log_File(void) { acquisition::CloseLogFiles(); }

QVX_API int32_t QVX_CALL QVX_Get_Status(uint64_t* values, int32_t count) {
    return acquisition::ReadStatus(values, count);
}

// A lookup in a constant table: like QVX_Get_Status callable at any time, so it makes no
// report owed by an earlier call.
QVX_API int32_t QVX_CALL QVX_Get_Status_Name(int32_t index, char* name, int32_t size,
                                             ErrorCluster* error) {
    return acquisition::CopyStatusName(index, name, size, error);
}

QVX_API int32_t QVX_CALL QVX_Reset(ErrorCluster* error) {
    const exports::OwedReports owed(error);
    return acquisition::ResetLibrary(error);
}

QVX_API int32_t QVX_CALL QVX_Set_Log_Depth(int32_t buffers, ErrorCluster* error) {
    const exports::OwedReports owed(error);
    acquisition::BringUpToDate();
    return acquisition::SetLogDepth(buffers, error);
}

}  // extern "C"
