// DMA operations: one board-access call each, straight into or out of the caller's buffer.
#include "irq_dma/dma.h"

#include "core/board_table.h"
#include "core/device_table.h"
#include "core/error_report.h"
#include "core/register_map.h"
#include "core/registers.h"
#include "core/status_code.h"

namespace qvx::irq_dma {
namespace {

using core::kSuccess;
constexpr int32_t kFailedTransfer = 0;

// The channels this library opened, so a reset can close them: the board's close count when
// each was opened, plus one; 0 when closed. A close of the board ends its channels too.
uint32_t g_channelOpenedAt[core::kMaxBoards][2] = {};

// The bridge has two channels; the caller's channel number counts by its lowest bit.
uint32_t BridgeChannel(int32_t channel) { return static_cast<uint32_t>(channel) & 1u; }

bool TransferFits(int32_t words, const void* buffer) {
    if (words < 0 || words > kMaxTransferWords) return false;
    return buffer != nullptr || words == 0;
}

uint32_t Transfer(int32_t board, int32_t channel, int32_t words, const void* buffer,
                  uint32_t localAddress, uint32_t direction) {
    DmaTransferDescriptor descriptor{};
    // Zero-extended: on a 32-bit host the upper word is zero.
    descriptor.userAddress = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(buffer));
    descriptor.localAddress = localAddress;
    descriptor.byteCount = static_cast<uint32_t>(words) * 4u;
    descriptor.direction = direction;
    return PlxPci_DmaTransferUserBuffer(core::DeviceObjectOf(board), BridgeChannel(channel),
                                        &descriptor, kDmaTimeoutMs);
}

int32_t Finish(uint32_t status, ErrorCluster* error, core::ReportId failure) {
    if (status == kApiSuccess) return kSuccess;
    core::ReportStatus(error, failure, status);
    return static_cast<int32_t>(status);
}

}  // namespace

int32_t OpenDmaChannel(int32_t board, int32_t channel, ErrorCluster* error) {
    // Bytes 0-2 are the channel's properties, the same for every channel and board.
    DmaChannelProperties properties{{0x13, 0x60, 0x00}};
    const uint32_t status =
        PlxPci_DmaChannelOpen(core::DeviceObjectOf(board), BridgeChannel(channel), &properties);
    if (status == kApiSuccess) {
        g_channelOpenedAt[board - 1][BridgeChannel(channel)] = core::BoardCloseCount(board) + 1;
    }
    return Finish(status, error, core::ReportId::OpenDma);
}

int32_t CloseDmaChannel(int32_t board, int32_t channel, ErrorCluster* error) {
    const uint32_t status =
        PlxPci_DmaChannelClose(core::DeviceObjectOf(board), BridgeChannel(channel));
    if (status == kApiSuccess) g_channelOpenedAt[board - 1][BridgeChannel(channel)] = 0;
    return Finish(status, error, core::ReportId::CloseDma);
}

bool DmaChannelOpen(int32_t board, uint32_t bridgeChannel) {
    const uint32_t openedAt = g_channelOpenedAt[board - 1][bridgeChannel & 1u];
    return openedAt != 0 && openedAt == core::BoardCloseCount(board) + 1;
}

int32_t ReceiveBlock(int32_t board, int32_t channel, int32_t words, uint32_t* buffer,
                     ErrorCluster* error) {
    if (!TransferFits(words, buffer)) {
        core::ReportTransfer(error, core::ReportId::ReceiveDmaRefused, channel, words, 0);
        return kFailedTransfer;
    }
    const uint32_t status =
        Transfer(board, channel, words, buffer, regs::kInputDataPort, kDirectionFromBoard);
    if (status != kApiSuccess) {
        // The text names the channel and word count as the caller passed them.
        core::ReportTransfer(error, core::ReportId::ReceiveDma, channel, words, status);
        return kFailedTransfer;
    }
    return words;
}

int32_t SendBlock(int32_t board, int32_t channel, int32_t words, const uint32_t* buffer,
                  ErrorCluster* error) {
    if (!TransferFits(words, buffer)) {
        core::Report(error, core::ReportId::TransmitDmaRefused);
        return kFailedTransfer;
    }
    const uint32_t status =
        Transfer(board, channel, words, buffer, regs::kOutputDataPort, kDirectionToBoard);
    if (status != kApiSuccess) {
        core::ReportStatus(error, core::ReportId::TransmitDma, status);
        return kFailedTransfer;
    }
    return words;
}

}  // namespace qvx::irq_dma
