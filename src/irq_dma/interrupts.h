// Interrupt control and notification: which sources reach the host, polling the board's
// request flags, and events set by the board-access library. Boards are checked by the caller.
#pragma once

#include <cstdint>

#include "qvx_tarnel.h"

namespace qvx::irq_dma {

// Local request (dmaFlag 0): selection is an image of InterruptControl; the result is the
// SourceSelect fields written. DMA request: the result is the selection unchanged.
int32_t EnableInterrupt(int32_t board, int32_t selection, int32_t dmaFlag, int32_t bridgeFlag,
                        ErrorCluster* error);

// 512 or the bridge's failure; a local request that leaves InterruptControl non-zero makes
// no bridge call and returns the register write's result instead.
int32_t DisableInterrupt(int32_t board, int32_t selection, int32_t dmaFlag, ErrorCluster* error);

// The RequestFlags set and asked for; those are acknowledged (written as 0).
int32_t CheckInterruptStatus(int32_t board, int32_t mask, ErrorCluster* error);

// notify must not be null. Only dmaFlag 1 names a DMA channel; anything else the local one.
int32_t RegisterInterruptNotify(int32_t board, NotifyObject* notify, int32_t channelSelector,
                                int32_t dmaFlag, ErrorCluster* error);
int32_t CancelInterruptNotify(int32_t board, NotifyObject* notify, ErrorCluster* error);

// For a reset: clears every SourceSelect of InterruptControl (the RequestFlags are written
// back as read) and disables the local interrupt and both DMA channels' interrupts at the
// bridge, whoever enabled them. 512 or the first failure's status, whose report alone stays.
int32_t SilenceBoard(int32_t board, ErrorCluster* error);

// The kept enable and disable requests back to zero, as at load.
void ForgetKeptSelections();

}  // namespace qvx::irq_dma
