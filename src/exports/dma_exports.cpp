// The DMA exports: refuse a board number outside 1..10, then the DMA operations.
#include "core/device_table.h"
#include "core/reports.h"
#include "exports/owed_reports.h"
#include "irq_dma/dma.h"

using namespace qvx;

namespace {

// What a refused open or close returns; never 512. Refused transfers return 0.
constexpr int32_t kRefusedBoard = core::kCodeInvalidBoardNumber;

}  // namespace

extern "C" {

QVX_API int32_t QVX_CALL QVX_Open_DMA_Channel(int32_t board, int32_t channel, ErrorCluster* error) {
    const exports::OwedReports owed(error);
    // The board check must come first because the operation uses board - 1 as an index into its
    // table of opened channels. The channel needs no check, since only its lowest bit counts: 3
    // opens bridge channel 1.
    if (!core::CheckBoardNumber(board, error)) return kRefusedBoard;
    return irq_dma::OpenDmaChannel(board, channel, error);
}

QVX_API int32_t QVX_CALL QVX_DMA_FROM_Buffer(int32_t board, int32_t channel, int32_t words,
                                             uint32_t* buffer, ErrorCluster* error) {
    const exports::OwedReports owed(error);
    // Success returns the word count, so 0 is also the result of a successful transfer of zero
    // words. Only the cluster tells the two apart.
    if (!core::CheckBoardNumber(board, error)) return 0;
    return irq_dma::ReceiveBlock(board, channel, words, buffer, error);
}

QVX_API int32_t QVX_CALL QVX_DMA_TO_Buffer(int32_t board, int32_t channel, int32_t words,
                                           const uint32_t* buffer, ErrorCluster* error) {
    const exports::OwedReports owed(error);
    if (!core::CheckBoardNumber(board, error)) return 0;
    return irq_dma::SendBlock(board, channel, words, buffer, error);
}

QVX_API int32_t QVX_CALL QVX_Close_DMA_Channel(int32_t board, int32_t channel,
                                               ErrorCluster* error) {
    const exports::OwedReports owed(error);
    if (!core::CheckBoardNumber(board, error)) return kRefusedBoard;
    // The channel is noted as closed only when the bridge call succeeds; after a failure it still
    // counts as open.
    return irq_dma::CloseDmaChannel(board, channel, error);
}

}  // extern "C"
