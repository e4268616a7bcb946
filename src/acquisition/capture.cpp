// Interrupt set-up, the waits and the block transfers: each block is pulled by DMA into the
// capture buffer, copied to the caller, and a full buffer is handed to the log writer.
#include "acquisition/capture.h"

#include <cstring>

#include "acquisition/handoff.h"
#include "control/register_map.h"
#include "core/error_report.h"
#include "platform/os_services.h"

namespace qvx::acquisition {
namespace {

constexpr int32_t kSetupSucceeded = 0;
constexpr int32_t kSetupFailed = 1;
constexpr int32_t kCallSucceeded = 512;
constexpr uint32_t kInterruptWaitMs = 5000;
constexpr uint32_t kSleepAfterTransferMs = 5;
// Each board gets room for four blocks of InputThreshold + 1 words in every buffer.
constexpr uint32_t kBlocksPerBoard = 4;
// Group 1, source 1: the input buffer reached its threshold.
constexpr int32_t kThresholdSelection = static_cast<int32_t>(regs::kInputThresholdSelection);

struct EventHandles {
    platform::EventHandle first = nullptr;
    platform::EventHandle second = nullptr;
};

// Caller's thread only: the writer never reads these.
platform::EventHandle InterruptEventA = nullptr;
platform::EventHandle InterruptEventB = nullptr;
EventHandles EventPair;
uint32_t* CaptureBuffer = nullptr;  // BufferA or BufferB; null = not set up
uint32_t BufferCapacity = 0;        // from the threshold reads of the last set-up
uint32_t AllocatedCapacity = 0;     // words each of the three buffers holds
uint32_t CaptureCapacity = 0;       // the capacity capture runs with, never above the above
uint32_t FillPosition = 0;
bool LoggingEnabled = false;
uint32_t HandoffCount = 0;  // numbers the handoffs

bool StatusSet(const ErrorCluster* error) { return error != nullptr && error->status != 0; }

// Only this thread stores WriterRunFlag, so its own view is current.
bool WriterRuns() { return WriterRunFlag.load(std::memory_order_relaxed) != 0; }

// Selects the threshold source, enables the board's local interrupt at the bridge and has
// the board-access library set the event on it. False when the board must be undone.
bool ArmBoard(int32_t board, platform::EventHandle event, NotifyObject& notify,
              ErrorCluster* error) {
    notify = NotifyObject{};
    notify.eventHandle = platform::EventHandleToNotifyValue(event);
    QVX_EnableInterrupt(board, kThresholdSelection, 0, 1, error);
    const int32_t registered =
        QVX_Register_Interrupt_Notify(board, &notify, kThresholdSelection, 0, error);
    // The status decides, whatever set it; without a cluster the registration's result does.
    return !StatusSet(error) && registered == kCallSucceeded;
}

void DisarmBoard(int32_t board, NotifyObject& notify, ErrorCluster* error) {
    QVX_DisableInterrupt(board, kThresholdSelection, 0, error);
    QVX_Cancel_Interrupt_Notify(board, &notify, error);
}

void CloseInterruptEventA() {
    platform::CloseEvent(InterruptEventA);
    InterruptEventA = nullptr;
    // The pair must not keep the closed handle: two-board waits fail until a two-board
    // set-up succeeds again.
    EventPair = {};
}

uint32_t BoardCapacity(int32_t board, ErrorCluster* error) {
    const uint32_t control = QVX_Read_Local32(board, error, regs::kInputBufferControl);
    return kBlocksPerBoard * ((control & regs::kInputThresholdMask) + 1);
}

uint32_t* AllocateBuffer() {
    return static_cast<uint32_t*>(platform::AllocateZeroed(BufferCapacity, sizeof(uint32_t)));
}

// The three buffers exist together or not at all.
bool ProvideBuffers(ErrorCluster* error) {
    if (BufferA.load(std::memory_order_relaxed) != nullptr && BufferCapacity > AllocatedCapacity) {
        // Buffers the writer may be reading cannot be replaced under it.
        if (WriterRuns()) {
            core::Report(error, core::ReportId::SetupMemAllocation);
            return false;
        }
        FreeCaptureBuffers();
    }
    if (BufferA.load(std::memory_order_relaxed) != nullptr) return true;

    uint32_t* bufferA = AllocateBuffer();
    if (bufferA == nullptr) {
        core::Report(error, core::ReportId::SetupMemAllocation);
        return false;
    }
    uint32_t* bufferB = AllocateBuffer();
    if (bufferB == nullptr) {
        core::Report(error, core::ReportId::SetupMemAllocation);
        platform::FreeMemory(bufferA);
        return false;
    }
    uint32_t* staging = AllocateBuffer();
    if (staging == nullptr) {
        core::Report(error, core::ReportId::SetupMemAllocation);
        platform::FreeMemory(bufferA);
        platform::FreeMemory(bufferB);
        return false;
    }
    // No buffer is handed yet, so a running writer cannot reach these before a handoff's
    // release store publishes them.
    BufferA.store(bufferA, std::memory_order_relaxed);
    BufferB.store(bufferB, std::memory_order_relaxed);
    StagingBuffer.store(staging, std::memory_order_relaxed);
    AllocatedCapacity = BufferCapacity;
    return true;
}

bool CapturingInA() { return CaptureBuffer == BufferA.load(std::memory_order_relaxed); }
BufferSide CaptureSide() { return CapturingInA() ? SideA() : SideB(); }

// Capture restarts at position 0 in BufferA, or in BufferB while only BufferA still waits
// for the writer, so a set-up never makes capture overwrite what the writer has not taken.
void RestartCapture() {
    const bool handedA = FreeFlagA.load(std::memory_order_acquire) == 0;
    const bool handedB = FreeFlagB.load(std::memory_order_acquire) == 0;
    CaptureBuffer = (handedA && !handedB) ? BufferB.load(std::memory_order_relaxed)
                                          : BufferA.load(std::memory_order_relaxed);
    FillPosition = 0;
    CaptureCapacity = BufferCapacity;
}

// Capture must not overwrite words the writer has not taken: it stops a writer that has
// fallen that far behind. The writer takes what was handed before it ends.
void MakeCaptureBufferFree(ErrorCluster* error) {
    if (CaptureSide().freeFlag.load(std::memory_order_acquire) != 0) return;
    core::Report(error, core::ReportId::FileWriteTooSlow);
    StopWriterAndWait();
}

// Hands the capture buffer, whose FillPosition words are whole records, and goes on in the
// other one. Without a running writer the buffer is taken back at once, unwritten.
void HandOver() {
    const bool fullIsA = CapturingInA();
    BufferSide full = fullIsA ? SideA() : SideB();
    full.readyCount.store(FillPosition, std::memory_order_relaxed);
    if (WriterRuns()) {
        full.handoffNumber.store(++HandoffCount, std::memory_order_relaxed);
        full.freeFlag.store(0, std::memory_order_release);
    }
    CaptureBuffer = (fullIsA ? BufferB : BufferA).load(std::memory_order_relaxed);
}

}  // namespace

int32_t SetupInterrupts(int32_t boardA, int32_t boardB, ErrorCluster* error) {
    if (InterruptEventA == nullptr) {
        InterruptEventA = platform::CreateAutoResetEvent();
        if (InterruptEventA == nullptr) {
            core::Report(error, core::ReportId::SetupInterrupts);
            return kSetupFailed;
        }
    }
    NotifyObject notifyA{};
    if (!ArmBoard(boardA, InterruptEventA, notifyA, error)) {
        DisarmBoard(boardA, notifyA, error);
        return kSetupFailed;
    }

    const bool twoBoards = IsTwoBoard(boardA, boardB);
    if (twoBoards) {
        if (InterruptEventB == nullptr) {
            InterruptEventB = platform::CreateAutoResetEvent();
            if (InterruptEventB == nullptr) {
                core::Report(error, core::ReportId::SetupInterrupts);
                DisarmBoard(boardA, notifyA, error);
                CloseInterruptEventA();
                return kSetupFailed;
            }
        }
        NotifyObject notifyB{};
        if (!ArmBoard(boardB, InterruptEventB, notifyB, error)) {
            DisarmBoard(boardA, notifyA, error);
            DisarmBoard(boardB, notifyB, error);
            CloseInterruptEventA();
            return kSetupFailed;
        }
        EventPair = {InterruptEventA, InterruptEventB};
    }

    BufferCapacity = BoardCapacity(boardA, error);
    if (twoBoards) BufferCapacity += BoardCapacity(boardB, error);
    // The interrupts stay armed after a failed read: only the buffers are not touched.
    if (StatusSet(error)) return kSetupFailed;
    if (!ProvideBuffers(error)) return kSetupFailed;
    RestartCapture();
    return kSetupSucceeded;
}

bool WaitForInterrupts(int32_t boardA, int32_t boardB) {
    const platform::WaitResult result =
        IsTwoBoard(boardA, boardB)
            ? platform::WaitForBothEvents(EventPair.first, EventPair.second, kInterruptWaitMs)
            : platform::WaitForEvent(InterruptEventA, kInterruptWaitMs);
    return result == platform::WaitResult::Signalled;
}

uint32_t WaitAndTransfer(int32_t boardA, int32_t boardB, int32_t dmaChannelA, int32_t dmaChannelB,
                         uint32_t wordsA, uint32_t wordsB, uint32_t* data, ErrorCluster* error) {
    if (!WaitForInterrupts(boardA, boardB)) return 0;
    if (CaptureBuffer == nullptr) {
        core::Report(error, core::ReportId::MustRunSetupFirst);
        return 0;
    }
    const bool twoBoards = IsTwoBoard(boardA, boardB);
    const uint64_t total = uint64_t{wordsA} + (twoBoards ? uint64_t{wordsB} : 0);
    // A block that does not fit the room left would be written past the buffer's end.
    if (data == nullptr || total > CaptureCapacity - FillPosition) {
        core::Report(error, core::ReportId::BlockTooLarge);
        return 0;
    }
    MakeCaptureBufferFree(error);

    // The results are not examined: a failed block is reported by the DMA, and the stretch
    // keeps what it held.
    uint32_t* record = CaptureBuffer + FillPosition;
    QVX_DMA_FROM_Buffer(boardA, dmaChannelA, static_cast<int32_t>(wordsA), record, error);
    if (twoBoards) {
        QVX_DMA_FROM_Buffer(boardB, dmaChannelB, static_cast<int32_t>(wordsB), record + wordsA,
                            error);
    }
    const auto words = static_cast<uint32_t>(total);
    std::memcpy(data, record, std::size_t{words} * sizeof(uint32_t));

    FillPosition += words;
    // Full when the room left is smaller than the block just captured.
    if (FillPosition > CaptureCapacity - words) {
        if (LoggingEnabled) HandOver();
        FillPosition = 0;
    }
    platform::SleepMs(kSleepAfterTransferMs);
    return words;
}

void SetLoggingEnabled(bool enabled) { LoggingEnabled = enabled; }

void HandOverPartialCapture() {
    if (CaptureBuffer == nullptr || FillPosition == 0 || !LoggingEnabled || !WriterRuns()) return;
    HandOver();
    FillPosition = 0;
}

void FreeCaptureBuffers() {
    for (std::atomic<uint32_t*>* buffer : {&BufferA, &BufferB, &StagingBuffer}) {
        platform::FreeMemory(buffer->exchange(nullptr, std::memory_order_relaxed));
    }
    AllocatedCapacity = 0;
    CaptureBuffer = nullptr;
    FillPosition = 0;
}

}  // namespace qvx::acquisition
