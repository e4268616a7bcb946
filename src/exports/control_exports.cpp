// The control and autocalibration exports: refuse a board number outside 1..10, then the
// control operation.
#include "control/control_operations.h"
#include "core/device_table.h"
#include "core/reports.h"
#include "exports/owed_reports.h"

using namespace qvx;

namespace {

// What a call refused for its board number returns; never 512.
constexpr int32_t kRefused = core::kCodeInvalidBoardNumber;

}  // namespace

extern "C" {

QVX_API int32_t QVX_CALL QVX_Initialize(int32_t board, ErrorCluster* error) {
    // Declared ahead of the board check, so its destructor runs on the refused path too. That
    // happens after the return expression is evaluated, when this call has already made any report
    // of its own.
    const exports::OwedReports owed(error);
    // The check gets the cluster so that a refusal can be reported there. Board 0 is refused here,
    // although the acquisition exports accept it as their second board.
    if (!core::CheckBoardNumber(board, error)) return kRefused;
    return control::Initialize(board, error);
}

QVX_API int32_t QVX_CALL QVX_Initiate_Autocal(int32_t board, ErrorCluster* error) {
    const exports::OwedReports owed(error);
    if (!core::CheckBoardNumber(board, error)) return kRefused;
    return control::InitiateAutocal(board, error);
}

QVX_API int32_t QVX_CALL QVX_Set_Input_Mode(int32_t board, ErrorCluster* error, int32_t mode) {
    const exports::OwedReports owed(error);
    if (!core::CheckBoardNumber(board, error)) return kRefused;
    // The mode is passed on exactly as the caller gave it; only the board number is checked at
    // this level.
    return control::SetInputMode(board, error, mode);
}

QVX_API int32_t QVX_CALL QVX_Set_Output_Mode(int32_t board, ErrorCluster* error, int32_t mode) {
    const exports::OwedReports owed(error);
    if (!core::CheckBoardNumber(board, error)) return kRefused;
    return control::SetOutputMode(board, error, mode);
}

QVX_API int32_t QVX_CALL QVX_Clear_Input_Buffer(int32_t board, ErrorCluster* error) {
    const exports::OwedReports owed(error);
    if (!core::CheckBoardNumber(board, error)) return kRefused;
    return control::ClearInputBuffer(board, error);
}

QVX_API int32_t QVX_CALL QVX_Clear_Output_Buffer(int32_t board, ErrorCluster* error) {
    const exports::OwedReports owed(error);
    if (!core::CheckBoardNumber(board, error)) return kRefused;
    return control::ClearOutputBuffer(board, error);
}

// The cluster comes before the selection and the channel value, and neither of those is checked
// here.
QVX_API int32_t QVX_CALL QVX_Set_Active_Channels(int32_t board, ErrorCluster* error,
                                                 int32_t selection, int32_t channelValue) {
    const exports::OwedReports owed(error);
    if (!core::CheckBoardNumber(board, error)) return kRefused;
    return control::SetActiveChannels(board, error, selection, channelValue);
}

QVX_API int32_t QVX_CALL QVX_Autocal(int32_t board, ErrorCluster* error) {
    const exports::OwedReports owed(error);
    // A refused number returns the autocalibration's own constant here, not kRefused as in the
    // other exports of this file. A caller that tests for 518 would therefore miss this refusal.
    if (!core::CheckBoardNumber(board, error)) return control::kAutocalTimedOut;
    return control::RunAutocal(board, error);
}

}  // extern "C"
