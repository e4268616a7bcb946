// The interrupt exports: refuse what a caller can get wrong, then the interrupt operations.
#include "core/device_table.h"
#include "core/error_report.h"
#include "exports/owed_reports.h"
#include "irq_dma/interrupts.h"

using namespace qvx;

namespace {

// What a refused call returns where success is 512; never 512 itself.
constexpr int32_t kRefusedBoard = core::kCodeInvalidBoardNumber;
// Differs from kRefusedBoard, so the result alone separates a missing notify record (513) from a
// bad board number (518).
constexpr int32_t kRefusedArgument = core::kCodeLibraryFailure;

}  // namespace

extern "C" {

QVX_API int32_t QVX_CALL QVX_EnableInterrupt(int32_t board, int32_t selection, int32_t dmaFlag,
                                             int32_t bridgeFlag, ErrorCluster* error) {
    const exports::OwedReports owed(error);
    if (!core::CheckBoardNumber(board, error)) return 0;
    // The result is a selection, not a status: a failed bridge call still returns it and shows
    // only in the cluster.
    return irq_dma::EnableInterrupt(board, selection, dmaFlag, bridgeFlag, error);
}

QVX_API int32_t QVX_CALL QVX_DisableInterrupt(int32_t board, int32_t selection, int32_t dmaFlag,
                                              ErrorCluster* error) {
    const exports::OwedReports owed(error);
    if (!core::CheckBoardNumber(board, error)) return kRefusedBoard;
    return irq_dma::DisableInterrupt(board, selection, dmaFlag, error);
}

QVX_API int32_t QVX_CALL QVX_CheckInterruptStatus(int32_t board, int32_t mask,
                                                  ErrorCluster* error) {
    const exports::OwedReports owed(error);
    if (!core::CheckBoardNumber(board, error)) return 0;
    // The flags returned have already been acknowledged on the board, so the caller must handle
    // every one of them now. A result of 0 can mean nothing pending or a refused board.
    return irq_dma::CheckInterruptStatus(board, mask, error);
}

QVX_API int32_t QVX_CALL QVX_Register_Interrupt_Notify(int32_t board, NotifyObject* notify,
                                                       int32_t channelSelector, int32_t dmaFlag,
                                                       ErrorCluster* error) {
    const exports::OwedReports owed(error);
    if (!core::CheckBoardNumber(board, error)) return kRefusedBoard;
    // Tested after the board, so a call wrong in both returns 518 and reports only the board
    // number. The operation itself requires a record that is not null.
    if (notify == nullptr) {
        core::Report(error, core::ReportId::RegisterNotifyWithoutRecord);
        return kRefusedArgument;
    }
    // Only a dmaFlag of 1 selects a DMA channel here, while QVX_EnableInterrupt takes any non-zero
    // value as DMA. With 2, this call registers for the local interrupt.
    return irq_dma::RegisterInterruptNotify(board, notify, channelSelector, dmaFlag, error);
}

QVX_API int32_t QVX_CALL QVX_Cancel_Interrupt_Notify(int32_t board, NotifyObject* notify,
                                                     ErrorCluster* error) {
    const exports::OwedReports owed(error);
    if (!core::CheckBoardNumber(board, error)) return kRefusedBoard;
    // Refused with its own report, which tells a failed cancel from a failed registration although
    // both return 513.
    if (notify == nullptr) {
        core::Report(error, core::ReportId::CancelNotifyWithoutRecord);
        return kRefusedArgument;
    }
    return irq_dma::CancelInterruptNotify(board, notify, error);
}

}  // extern "C"
