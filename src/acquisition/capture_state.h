// The engine's state on the caller's thread, shared by the set-up, the buffers and the
// transfers. The writer never reads any of it.
#pragma once

#include <cstdint>

#include "acquisition/handoff.h"
#include "board_access.h"
#include "core/board_table.h"
#include "platform/os_services.h"
#include "qvx_tarnel.h"

namespace qvx::acquisition {

constexpr int32_t kNotSetUp = -1;

enum class LoggingState {
    Off,              // full buffers start again from position 0 of the same ring buffer
    Logging,          // a writer runs and takes every full buffer
    StoppedByEngine,  // the engine stopped the writer: full buffers go round unwritten
};

// The registration a set-up made for one board: the record it registered, kept so that the
// next set-up of the board, or a reset, can cancel it.
struct BoardRegistration {
    NotifyObject notify;
    bool live;
    uint32_t boardCloses;  // the board's close count when it registered
};

struct CaptureState {
    platform::EventHandle interruptEventA = nullptr;
    platform::EventHandle interruptEventB = nullptr;
    // Both events are waited on together only after a two-board set-up armed them, and
    // until event A is renewed.
    bool eventPairArmed = false;
    BoardRegistration registrations[core::kMaxBoards] = {};

    int32_t captureSlot = kNotSetUp;  // the ring buffer being filled
    uint32_t fillPosition = 0;        // words captured into it since it was entered
    // Its records from uniformFrom on are each recordWords long (see CaptureSlot).
    uint32_t uniformFrom = 0;
    uint32_t recordWords = 0;
    uint32_t requiredWords = 0;          // what the thresholds of the last set-up ask for
    uint32_t allocatedWords = 0;         // what each ring buffer and the staging buffer hold
    uint32_t captureWords = 0;           // what capture fills, never above allocatedWords
    int32_t logDepth = kMinRingBuffers;  // ring buffers the next allocation makes

    LoggingState logging = LoggingState::Off;
    uint32_t handoffCount = 0;  // numbers the handoffs
    bool fineTimer = false;     // the timer resolution is raised
};

extern CaptureState Caller;

inline int32_t RingSize() { return Handoff.ringSize.load(std::memory_order_relaxed); }
inline CaptureSlot& SlotAt(int32_t index) { return Handoff.slots[index]; }
inline bool SlotHanded(int32_t index) {
    return !SlotAt(index).freeFlag.load(std::memory_order_acquire);
}
inline bool StatusSet(const ErrorCluster* error) { return error != nullptr && error->status != 0; }

// Buffers (capture_buffers.cpp).
bool ProvideBuffers(ErrorCluster* error);
void RestartCapture();
// A fresh staging buffer after an abandoned writer took the old one; without one the engine
// is not set up any more.
void ReplaceStaging();

// Interrupts (interrupt_setup.cpp). False when a failing set-up has undone them.
bool ArmInterrupts(int32_t boardA, int32_t boardB, ErrorCluster* error);
bool EnsureEventA(ErrorCluster* error);

}  // namespace qvx::acquisition
