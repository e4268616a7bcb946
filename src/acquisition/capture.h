// The acquisition engine: interrupt set-up, the interrupt waits and the block transfers into
// the ring of capture buffers. Caller's thread only; board numbers are checked by the caller.
#pragma once

#include <cstdint>

#include "qvx_tarnel.h"

namespace qvx::acquisition {

// A non-zero board B that differs from board A selects two-board operation.
inline bool IsTwoBoard(int32_t boardA, int32_t boardB) { return boardB != 0 && boardB != boardA; }

// 0 on success, 1 on failure (reported into error, whose status is also read back).
int32_t SetupInterrupts(int32_t boardA, int32_t boardB, ErrorCluster* error);

// True when the interrupt event (both, in two-board mode) was set within 5000 ms.
bool WaitForInterrupts(int32_t boardA, int32_t boardB);

// The words delivered into data, or 0 when nothing was transferred.
uint32_t WaitAndTransfer(int32_t boardA, int32_t boardB, int32_t dmaChannelA, int32_t dmaChannelB,
                         uint32_t wordsA, uint32_t wordsB, uint32_t* data, ErrorCluster* error);

// Full buffers go to the writer from StartLogging (a writer runs) until StopLogging.
void StartLogging();
void StopLogging();
// Hands the words captured since the last handoff to the running writer, if there are any.
void HandOverPartialCapture();
// Frees the capture and staging buffers; the engine is not set up afterwards. No writer may
// run.
void FreeCaptureBuffers();

// The number of ring buffers the next set-up allocates, 2 to 64. Refused (reported "Set Log
// Depth ") while a writer runs or out of range; returns the setting in force afterwards.
int32_t SetLogDepth(int32_t buffers, ErrorCluster* error);

// For a reset: cancels every registration the set-ups made (512 or the first failure's
// status, whose report alone stays in error), closes both interrupt events.
int32_t CancelAllRegistrations(ErrorCluster* error);
void CloseInterruptEvents();
// Ends the fine timer resolution the first successful set-up raised.
void EndFineTimer();
// For a reset: the engine's own settings back to those at load.
void ForgetEngineSettings();

}  // namespace qvx::acquisition
