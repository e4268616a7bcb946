// The waits and the block transfers: each block is pulled by DMA into the capture buffer,
// copied to the caller, and a full buffer is handed to the log writer.
#include "acquisition/capture.h"

#include <cstring>

#include "acquisition/capture_state.h"
#include "acquisition/log_writer.h"
#include "acquisition/run_description.h"
#include "acquisition/status.h"
#include "core/error_report.h"
#include "irq_dma/dma.h"

namespace qvx::acquisition {

CaptureState Caller;

namespace {

constexpr uint32_t kInterruptWaitMs = 5000;
constexpr uint32_t kSleepAfterTransferMs = 5;

// Both waits find no event to wait on when no set-up armed it: before any set-up, after a
// failed one that renewed event A, or for two boards after one-board set-ups only.
bool EventsArmed(bool twoBoards) {
    return twoBoards ? Caller.eventPairArmed : Caller.interruptEventA != nullptr;
}

platform::WaitResult WaitFor(bool twoBoards, uint32_t timeoutMs) {
    if (!EventsArmed(twoBoards)) return platform::WaitResult::Failed;
    return twoBoards ? platform::WaitForBothEvents(Caller.interruptEventA, Caller.interruptEventB,
                                                   timeoutMs)
                     : platform::WaitForEvent(Caller.interruptEventA, timeoutMs);
}

// The transfer's wait. A signal already there when it starts means the host is behind.
bool WaitForBlock(bool twoBoards) {
    if (WaitFor(twoBoards, 0) == platform::WaitResult::Signalled) {
        Status.Add(StatusIndex::WaitsAlreadySignalled);
        return true;
    }
    if (WaitFor(twoBoards, kInterruptWaitMs) == platform::WaitResult::Signalled) return true;
    Status.Add(StatusIndex::WaitsFailed);
    return false;
}

void CountHandedBuffersNow() {
    uint64_t handed = 0;
    for (int32_t i = 0; i < RingSize(); ++i) handed += SlotHanded(i) ? 1 : 0;
    Status.RaiseTo(StatusIndex::MostBuffersHanded, handed);
}

// The engine stops the writer (too slow, failed write), which ends the run. It has the bound
// of one fixed wait; a writer that does not end within it is abandoned and takes the staging
// buffer with it.
void StopWriterForTheEngine(RunEnd reason) {
    NoteEngineEnd(reason);
    if (StopWriter(StopBound::Fixed) == StopOutcome::Abandoned) {
        ReplaceStaging();
    } else {
        Status.Set(StatusIndex::WriterState, static_cast<uint64_t>(WriterState::StoppedByEngine));
    }
    Caller.logging = LoggingState::StoppedByEngine;
}

// A failed write is reported once, by the first transfer after it.
void ReportWriteFailure(ErrorCluster* error) {
    const WriteFailure failure = TakeWriteFailure();
    if (failure == WriteFailure::None) return;
    core::Report(error, core::ReportId::LogWriteFailed);
    if (failure == WriteFailure::OfCurrentWriter && Caller.logging == LoggingState::Logging) {
        StopWriterForTheEngine(RunEnd::FailedWrite);
    }
}

// Capture must not overwrite words the writer has not taken: it stops a writer that has
// fallen that far behind. The writer takes what was handed before it ends.
void MakeCaptureBufferFree(ErrorCluster* error) {
    if (!SlotHanded(Caller.captureSlot)) return;
    core::Report(error, core::ReportId::FileWriteTooSlow);
    Status.Add(StatusIndex::TooSlowReports);
    StopWriterForTheEngine(RunEnd::TooSlow);
}

// Hands the capture buffer, whose fillPosition words are whole records, and goes on in the
// next one of the ring. Without a running writer the buffer is taken back at once, unwritten.
void HandOver() {
    CaptureSlot& full = SlotAt(Caller.captureSlot);
    const uint32_t words = Caller.fillPosition;
    full.readyCount.store(words, std::memory_order_relaxed);
    Status.Add(StatusIndex::BuffersHanded);
    Status.Add(StatusIndex::WordsHanded, words);
    if (Caller.logging == LoggingState::Logging) {
        full.handoffNumber.store(++Caller.handoffCount, std::memory_order_relaxed);
        full.freeFlag.store(false, std::memory_order_release);
        CountHandedBuffersNow();
    } else {
        Status.Add(StatusIndex::BuffersNotWritten);
        Status.Add(StatusIndex::WordsNotWritten, words);
    }
    Caller.captureSlot = (Caller.captureSlot + 1) % RingSize();
}

// One DMA into the record; words the DMA failed to deliver are counted.
void Receive(int32_t board, int32_t channel, uint32_t words, uint32_t* into, ErrorCluster* error) {
    const int32_t received =
        irq_dma::ReceiveBlock(board, channel, static_cast<int32_t>(words), into, error);
    if (received != static_cast<int32_t>(words)) Status.Add(StatusIndex::DmaWordsLost, words);
}

void RefuseForWantOfSetUp(ErrorCluster* error) {
    core::Report(error, core::ReportId::MustRunSetupFirst);
    Status.Add(StatusIndex::SetupRefusedTransfers);
}

bool RefuseUnlessSetUp(ErrorCluster* error) {
    if (Caller.captureSlot != kNotSetUp) return false;
    RefuseForWantOfSetUp(error);
    return true;
}

}  // namespace

bool WaitForInterrupts(int32_t boardA, int32_t boardB) {
    return WaitFor(IsTwoBoard(boardA, boardB), kInterruptWaitMs) == platform::WaitResult::Signalled;
}

uint32_t WaitAndTransfer(int32_t boardA, int32_t boardB, int32_t dmaChannelA, int32_t dmaChannelB,
                         uint32_t wordsA, uint32_t wordsB, uint32_t* data, ErrorCluster* error) {
    const bool twoBoards = IsTwoBoard(boardA, boardB);
    // With no event armed for these boards no interrupt can come: say so at once.
    if (!EventsArmed(twoBoards)) {
        RefuseForWantOfSetUp(error);
        return 0;
    }
    if (!WaitForBlock(twoBoards)) return 0;
    if (RefuseUnlessSetUp(error)) return 0;
    ReportWriteFailure(error);
    const uint64_t total = uint64_t{wordsA} + (twoBoards ? uint64_t{wordsB} : 0);
    // A block that does not fit the room left would be written past the buffer's end.
    if (data == nullptr || total > Caller.captureWords - Caller.fillPosition) {
        core::Report(error, core::ReportId::BlockTooLarge);
        Status.Add(StatusIndex::BlocksRefused);
        return 0;
    }
    MakeCaptureBufferFree(error);
    // Without memory for a new staging buffer an abandoned writer left the engine unset.
    if (RefuseUnlessSetUp(error)) return 0;

    // The results are not examined: a failed block is reported by the DMA, and the stretch
    // keeps what it held.
    uint32_t* record =
        SlotAt(Caller.captureSlot).words.load(std::memory_order_relaxed) + Caller.fillPosition;
    Receive(boardA, dmaChannelA, wordsA, record, error);
    if (twoBoards) Receive(boardB, dmaChannelB, wordsB, record + wordsA, error);
    NoteTransferBlocks(twoBoards, wordsA, wordsB, Caller.fillPosition);
    const auto words = static_cast<uint32_t>(total);
    std::memcpy(data, record, std::size_t{words} * sizeof(uint32_t));

    Caller.fillPosition += words;
    // Full when the room left is smaller than the block just captured.
    if (Caller.fillPosition > Caller.captureWords - words) {
        if (Caller.logging != LoggingState::Off) HandOver();
        Caller.fillPosition = 0;
    }
    platform::SleepMs(kSleepAfterTransferMs);
    if (words != 0) Status.Add(StatusIndex::TransfersCompleted);
    Status.Add(StatusIndex::WordsDelivered, words);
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

}  // namespace qvx::acquisition
