// Interrupt set-up, the waits and the block transfers: each block is pulled by DMA into the
// capture buffer, copied to the caller, and a full buffer is handed to the log writer.
#include "acquisition/capture.h"

#include <cstring>

#include "acquisition/handoff.h"
#include "acquisition/log_writer.h"
#include "board_access.h"
#include "core/error_report.h"
#include "core/register_map.h"
#include "core/registers.h"
#include "irq_dma/dma.h"
#include "irq_dma/interrupts.h"
#include "platform/os_services.h"

namespace qvx::acquisition {
namespace {

constexpr int32_t kSetupSucceeded = 0;
constexpr int32_t kSetupFailed = 1;
constexpr uint32_t kInterruptWaitMs = 5000;
constexpr uint32_t kSleepAfterTransferMs = 5;
// Each board gets room for four blocks of InputThreshold + 1 words in every buffer.
constexpr uint32_t kBlocksPerBoard = 4;
// Group 1, source 1: the input buffer reached its threshold.
constexpr int32_t kThresholdSelection = static_cast<int32_t>(regs::kInputThresholdSelection);
constexpr int32_t kLocalRequest = 0;
constexpr int32_t kPassToBridge = 1;
constexpr int32_t kNotSetUp = -1;

enum class LoggingState {
    Off,              // full buffers start again from position 0 of the same ring buffer
    Logging,          // a writer runs and takes every full buffer
    StoppedByEngine,  // a too-slow stop ended the writer: full buffers go round unwritten
};

// Caller's thread only: the writer never reads these.
struct CaptureState {
    platform::EventHandle interruptEventA = nullptr;
    platform::EventHandle interruptEventB = nullptr;
    // Both events are waited on together only after a two-board set-up armed them, and
    // until event A is renewed.
    bool eventPairArmed = false;
    int32_t captureSlot = kNotSetUp;  // the ring buffer being filled
    uint32_t fillPosition = 0;        // words captured into it since it was entered
    uint32_t requiredWords = 0;       // what the thresholds of the last set-up ask for
    uint32_t allocatedWords = 0;      // what each ring buffer and the staging buffer hold
    uint32_t captureWords = 0;        // what capture fills, never above allocatedWords
    LoggingState logging = LoggingState::Off;
    uint32_t handoffCount = 0;  // numbers the handoffs
};
CaptureState Caller;

bool StatusSet(const ErrorCluster* error) { return error != nullptr && error->status != 0; }

int32_t RingSize() { return Handoff.ringSize.load(std::memory_order_relaxed); }
CaptureSlot& SlotAt(int32_t index) { return Handoff.slots[index]; }
bool BuffersExist() { return SlotAt(0).words.load(std::memory_order_relaxed) != nullptr; }

// Selects the threshold source, enables the board's local interrupt at the bridge and has
// the board-access library set the event on it. False when the board must be undone.
bool ArmBoard(int32_t board, platform::EventHandle event, NotifyObject& notify,
              ErrorCluster* error) {
    notify = NotifyObject{};
    notify.eventHandle = platform::EventHandleToNotifyValue(event);
    irq_dma::EnableInterrupt(board, kThresholdSelection, kLocalRequest, kPassToBridge, error);
    const int32_t registered =
        irq_dma::RegisterInterruptNotify(board, &notify, kThresholdSelection, kLocalRequest, error);
    // The status decides, whatever set it; without a cluster the registration's result does.
    return !StatusSet(error) && registered == static_cast<int32_t>(kApiSuccess);
}

void DisarmBoard(int32_t board, NotifyObject& notify, ErrorCluster* error) {
    irq_dma::DisableInterrupt(board, kThresholdSelection, kLocalRequest, error);
    irq_dma::CancelInterruptNotify(board, &notify, error);
}

void CloseInterruptEventA() {
    platform::CloseEvent(Caller.interruptEventA);
    Caller.interruptEventA = nullptr;
    // Two-board waits fail until a two-board set-up succeeds again.
    Caller.eventPairArmed = false;
}

// The boards a failing set-up must undo. They are undone in the order they were armed, board
// A first, which is the sequence of calls the board sees from every version of the library.
class ArmedBoards {
  public:
    explicit ArmedBoards(ErrorCluster* error) : error_(error) {}
    ArmedBoards(const ArmedBoards&) = delete;
    ArmedBoards& operator=(const ArmedBoards&) = delete;
    ~ArmedBoards() {
        for (int i = 0; i < count_; ++i) DisarmBoard(boards_[i], notify_[i], error_);
    }
    // Arms the board; it is undone at the end of the set-up, even when arming it failed.
    bool Arm(int32_t board, platform::EventHandle event) {
        boards_[count_] = board;
        return ArmBoard(board, event, notify_[count_++], error_);
    }
    void Keep() { count_ = 0; }

  private:
    ErrorCluster* error_;
    int32_t boards_[2] = {};
    NotifyObject notify_[2] = {};
    int count_ = 0;
};

// Event A is closed when the board-B part of a set-up fails, after both boards are undone.
class EventARenewal {
  public:
    EventARenewal() = default;
    EventARenewal(const EventARenewal&) = delete;
    EventARenewal& operator=(const EventARenewal&) = delete;
    ~EventARenewal() {
        if (armed_) CloseInterruptEventA();
    }
    void Arm() { armed_ = true; }
    void Keep() { armed_ = false; }

  private:
    bool armed_ = false;
};

// Arms board A, and board B in two-board mode, and undoes them when that fails.
bool ArmInterrupts(int32_t boardA, int32_t boardB, ErrorCluster* error) {
    EventARenewal renewEventA;  // declared first: runs after the boards' undo
    ArmedBoards armed(error);
    if (!armed.Arm(boardA, Caller.interruptEventA)) return false;
    if (IsTwoBoard(boardA, boardB)) {
        renewEventA.Arm();
        if (Caller.interruptEventB == nullptr) {
            Caller.interruptEventB = platform::CreateAutoResetEvent();
            if (Caller.interruptEventB == nullptr) {
                core::Report(error, core::ReportId::SetupInterrupts);
                return false;
            }
        }
        if (!armed.Arm(boardB, Caller.interruptEventB)) return false;
        Caller.eventPairArmed = true;
    }
    armed.Keep();
    renewEventA.Keep();
    return true;
}

uint32_t BoardCapacity(int32_t board, ErrorCluster* error) {
    const uint32_t control = core::ReadRegister(board, error, regs::kInputBufferControl);
    return kBlocksPerBoard * ((control & regs::kInputThresholdMask) + 1);
}

// The ring buffers and the staging buffer of one allocation, freed in reverse order unless
// they were installed.
class NewBuffers {
  public:
    NewBuffers() = default;
    NewBuffers(const NewBuffers&) = delete;
    NewBuffers& operator=(const NewBuffers&) = delete;
    ~NewBuffers() {
        while (count_ > 0) platform::FreeMemory(buffers_[--count_]);
    }
    // Ring buffers first, in ring order, then the staging buffer.
    bool Allocate(int32_t ringSize, uint32_t words) {
        for (int32_t i = 0; i <= ringSize; ++i) {
            void* buffer = platform::AllocateZeroed(words, sizeof(uint32_t));
            if (buffer == nullptr) return false;
            buffers_[count_++] = static_cast<uint32_t*>(buffer);
        }
        return true;
    }
    // No buffer is handed yet, so a running writer cannot reach these before a handoff's
    // release store publishes them.
    void Install() {
        const int32_t ringSize = count_ - 1;
        for (int32_t i = 0; i < ringSize; ++i) {
            SlotAt(i).words.store(buffers_[i], std::memory_order_relaxed);
        }
        Handoff.staging.store(buffers_[ringSize], std::memory_order_relaxed);
        count_ = 0;
    }

  private:
    uint32_t* buffers_[kMaxRingBuffers + 1] = {};
    int32_t count_ = 0;
};

// The buffers exist together or not at all.
bool ProvideBuffers(ErrorCluster* error) {
    if (BuffersExist() && Caller.requiredWords > Caller.allocatedWords) {
        // Buffers the writer may be reading cannot be replaced under it.
        if (WriterStarted()) {
            core::Report(error, core::ReportId::SetupMemAllocation);
            return false;
        }
        FreeCaptureBuffers();
    }
    if (BuffersExist()) return true;

    NewBuffers buffers;
    if (!buffers.Allocate(RingSize(), Caller.requiredWords)) {
        core::Report(error, core::ReportId::SetupMemAllocation);
        return false;
    }
    buffers.Install();
    Caller.allocatedWords = Caller.requiredWords;
    return true;
}

bool SlotHanded(int32_t index) { return !SlotAt(index).freeFlag.load(std::memory_order_acquire); }

// Capture restarts at position 0 in the first ring buffer that the writer does not still
// hold, so a set-up never makes capture overwrite what the writer has not taken.
void RestartCapture() {
    Caller.captureSlot = 0;
    for (int32_t i = 0; i < RingSize(); ++i) {
        if (!SlotHanded(i)) {
            Caller.captureSlot = i;
            break;
        }
    }
    Caller.fillPosition = 0;
    Caller.captureWords = Caller.requiredWords;
}

// Capture must not overwrite words the writer has not taken: it stops a writer that has
// fallen that far behind. The writer takes what was handed before it ends.
void MakeCaptureBufferFree(ErrorCluster* error) {
    if (!SlotHanded(Caller.captureSlot)) return;
    core::Report(error, core::ReportId::FileWriteTooSlow);
    StopWriter();
    Caller.logging = LoggingState::StoppedByEngine;
}

// Hands the capture buffer, whose fillPosition words are whole records, and goes on in the
// next one of the ring. Without a running writer the buffer is taken back at once, unwritten.
void HandOver() {
    CaptureSlot& full = SlotAt(Caller.captureSlot);
    full.readyCount.store(Caller.fillPosition, std::memory_order_relaxed);
    if (Caller.logging == LoggingState::Logging) {
        full.handoffNumber.store(++Caller.handoffCount, std::memory_order_relaxed);
        full.freeFlag.store(false, std::memory_order_release);
    }
    Caller.captureSlot = (Caller.captureSlot + 1) % RingSize();
}

bool EnsureEventA(ErrorCluster* error) {
    if (Caller.interruptEventA != nullptr) return true;
    Caller.interruptEventA = platform::CreateAutoResetEvent();
    if (Caller.interruptEventA != nullptr) return true;
    core::Report(error, core::ReportId::SetupInterrupts);
    return false;
}

}  // namespace

int32_t SetupInterrupts(int32_t boardA, int32_t boardB, ErrorCluster* error) {
    if (!EnsureEventA(error)) return kSetupFailed;
    if (!ArmInterrupts(boardA, boardB, error)) return kSetupFailed;

    Caller.requiredWords = BoardCapacity(boardA, error);
    if (IsTwoBoard(boardA, boardB)) Caller.requiredWords += BoardCapacity(boardB, error);
    // The interrupts stay armed after a failed read: only the buffers are not touched.
    if (StatusSet(error)) return kSetupFailed;
    if (!ProvideBuffers(error)) return kSetupFailed;
    RestartCapture();
    return kSetupSucceeded;
}

bool WaitForInterrupts(int32_t boardA, int32_t boardB) {
    platform::WaitResult result = platform::WaitResult::Failed;
    if (!IsTwoBoard(boardA, boardB)) {
        result = platform::WaitForEvent(Caller.interruptEventA, kInterruptWaitMs);
    } else if (Caller.eventPairArmed) {
        result = platform::WaitForBothEvents(Caller.interruptEventA, Caller.interruptEventB,
                                             kInterruptWaitMs);
    }
    return result == platform::WaitResult::Signalled;
}

uint32_t WaitAndTransfer(int32_t boardA, int32_t boardB, int32_t dmaChannelA, int32_t dmaChannelB,
                         uint32_t wordsA, uint32_t wordsB, uint32_t* data, ErrorCluster* error) {
    if (!WaitForInterrupts(boardA, boardB)) return 0;
    if (Caller.captureSlot == kNotSetUp) {
        core::Report(error, core::ReportId::MustRunSetupFirst);
        return 0;
    }
    const bool twoBoards = IsTwoBoard(boardA, boardB);
    const uint64_t total = uint64_t{wordsA} + (twoBoards ? uint64_t{wordsB} : 0);
    // A block that does not fit the room left would be written past the buffer's end.
    if (data == nullptr || total > Caller.captureWords - Caller.fillPosition) {
        core::Report(error, core::ReportId::BlockTooLarge);
        return 0;
    }
    MakeCaptureBufferFree(error);

    // The results are not examined: a failed block is reported by the DMA, and the stretch
    // keeps what it held.
    uint32_t* record =
        SlotAt(Caller.captureSlot).words.load(std::memory_order_relaxed) + Caller.fillPosition;
    irq_dma::ReceiveBlock(boardA, dmaChannelA, static_cast<int32_t>(wordsA), record, error);
    if (twoBoards) {
        irq_dma::ReceiveBlock(boardB, dmaChannelB, static_cast<int32_t>(wordsB), record + wordsA,
                              error);
    }
    const auto words = static_cast<uint32_t>(total);
    std::memcpy(data, record, std::size_t{words} * sizeof(uint32_t));

    Caller.fillPosition += words;
    // Full when the room left is smaller than the block just captured.
    if (Caller.fillPosition > Caller.captureWords - words) {
        if (Caller.logging != LoggingState::Off) HandOver();
        Caller.fillPosition = 0;
    }
    platform::SleepMs(kSleepAfterTransferMs);
    return words;
}

void StartLogging() { Caller.logging = LoggingState::Logging; }
void StopLogging() { Caller.logging = LoggingState::Off; }

void HandOverPartialCapture() {
    if (Caller.captureSlot == kNotSetUp || Caller.fillPosition == 0) return;
    if (Caller.logging != LoggingState::Logging) return;
    HandOver();
    Caller.fillPosition = 0;
}

void FreeCaptureBuffers() {
    for (int32_t i = 0; i < kMaxRingBuffers; ++i) {
        platform::FreeMemory(SlotAt(i).words.exchange(nullptr, std::memory_order_relaxed));
    }
    platform::FreeMemory(Handoff.staging.exchange(nullptr, std::memory_order_relaxed));
    Caller.allocatedWords = 0;
    Caller.captureSlot = kNotSetUp;
    Caller.fillPosition = 0;
}

}  // namespace qvx::acquisition
