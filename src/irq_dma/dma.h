// DMA channels and block transfers between a board's data ports and the caller's memory.
// Boards are checked by the caller; word counts and buffers are checked here.
#pragma once

#include <cstdint>

#include "qvx_tarnel.h"

namespace qvx::irq_dma {

// The most words one transfer takes: their byte count still fits 32 bits.
constexpr int32_t kMaxTransferWords = 0x3FFFFFFF;

// 512 or the board-access library's failure status. Odd channels are channel 1, even ones 0.
int32_t OpenDmaChannel(int32_t board, int32_t channel, ErrorCluster* error);
int32_t CloseDmaChannel(int32_t board, int32_t channel, ErrorCluster* error);

// True while the channel (0 or 1) of the board was opened by OpenDmaChannel and not closed.
bool DmaChannelOpen(int32_t board, uint32_t bridgeChannel);

// Move words 32-bit words from the board's InputDataPort into buffer, or from buffer to its
// OutputDataPort, waiting up to 2000 ms. The result is words after success and 0 after a
// failure or a refusal (a count outside 0..kMaxTransferWords, or a null buffer for words).
int32_t ReceiveBlock(int32_t board, int32_t channel, int32_t words, uint32_t* buffer,
                     ErrorCluster* error);
int32_t SendBlock(int32_t board, int32_t channel, int32_t words, const uint32_t* buffer,
                  ErrorCluster* error);

}  // namespace qvx::irq_dma
