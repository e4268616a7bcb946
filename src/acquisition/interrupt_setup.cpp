// The acquisition set-up: the interrupt events, each board's threshold interrupt armed and
// registered (a repeated set-up first cancels the board's previous registration), the
// buffers, and the undo of a set-up that fails.
#include "acquisition/capture.h"
#include "acquisition/capture_state.h"
#include "acquisition/run_description.h"
#include "acquisition/status.h"
#include "core/error_report.h"
#include "core/register_map.h"
#include "core/registers.h"
#include "core/status_code.h"
#include "irq_dma/interrupts.h"

namespace qvx::acquisition {
namespace {

constexpr int32_t kSetupSucceeded = 0;
constexpr int32_t kSetupFailed = 1;
// Each board gets room for four blocks of InputThreshold + 1 words in every buffer.
constexpr uint32_t kBlocksPerBoard = 4;
// Group 1, source 1: the input buffer reached its threshold.
constexpr int32_t kThresholdSelection = static_cast<int32_t>(regs::kInputThresholdSelection);
constexpr int32_t kLocalRequest = 0;
constexpr int32_t kPassToBridge = 1;

BoardRegistration& RegistrationOf(int32_t board) { return Caller.registrations[board - 1]; }

// A registration made through a device object that was closed since went with the object.
bool RegistrationStands(int32_t board) {
    const BoardRegistration& registration = RegistrationOf(board);
    return registration.live && registration.boardCloses == core::BoardCloseCount(board);
}

// Ends the board's registration, reporting into error (which may be null). True when it is
// gone; a failed cancellation keeps it for a later attempt.
bool CancelRegistration(int32_t board, ErrorCluster* error) {
    BoardRegistration& registration = RegistrationOf(board);
    const int32_t status = irq_dma::CancelInterruptNotify(board, &registration.notify, error);
    if (status == core::kSuccess) registration.live = false;
    return !registration.live;
}

// Selects the threshold source, enables the board's local interrupt at the bridge and has
// the board-access library set the event on it. False when the board must be undone.
bool ArmBoard(int32_t board, platform::EventHandle event, ErrorCluster* error) {
    irq_dma::EnableInterrupt(board, kThresholdSelection, kLocalRequest, kPassToBridge, error);
    BoardRegistration& registration = RegistrationOf(board);
    if (RegistrationStands(board)) {
        // The previous set-up's registration would go on setting the event beside the new
        // one. Its cancellation reports nothing: a registration the driver no longer has is
        // what this step wants.
        CancelRegistration(board, nullptr);
    }
    registration.live = false;
    registration.boardCloses = core::BoardCloseCount(board);
    registration.notify = NotifyObject{};
    registration.notify.eventHandle = platform::EventHandleToNotifyValue(event);
    const int32_t registered = irq_dma::RegisterInterruptNotify(
        board, &registration.notify, kThresholdSelection, kLocalRequest, error);
    registration.live = registered == core::kSuccess;
    // The status decides, whatever set it; without a cluster the registration's result does.
    return !StatusSet(error) && registration.live;
}

void DisarmBoard(int32_t board, ErrorCluster* error) {
    irq_dma::DisableInterrupt(board, kThresholdSelection, kLocalRequest, error);
    CancelRegistration(board, error);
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
        for (int i = 0; i < count_; ++i) DisarmBoard(boards_[i], error_);
    }
    // Arms the board; it is undone at the end of the set-up, even when arming it failed.
    bool Arm(int32_t board, platform::EventHandle event) {
        boards_[count_++] = board;
        return ArmBoard(board, event, error_);
    }
    void Keep() { count_ = 0; }

  private:
    ErrorCluster* error_;
    int32_t boards_[2] = {};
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

// The threshold read goes to threshold, for the run description.
uint32_t BoardCapacity(int32_t board, ErrorCluster* error, uint32_t& threshold) {
    const uint32_t control = core::ReadRegister(board, error, regs::kInputBufferControl);
    threshold = control & regs::kInputThresholdMask;
    return kBlocksPerBoard * (threshold + 1);
}

}  // namespace

bool EnsureEventA(ErrorCluster* error) {
    if (Caller.interruptEventA != nullptr) return true;
    Caller.interruptEventA = platform::CreateAutoResetEvent();
    if (Caller.interruptEventA != nullptr) return true;
    core::Report(error, core::ReportId::SetupInterrupts);
    return false;
}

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

int32_t SetupInterrupts(int32_t boardA, int32_t boardB, ErrorCluster* error) {
    if (!EnsureEventA(error)) return kSetupFailed;
    if (!ArmInterrupts(boardA, boardB, error)) return kSetupFailed;

    uint32_t thresholds[2] = {};
    Caller.requiredWords = BoardCapacity(boardA, error, thresholds[0]);
    if (IsTwoBoard(boardA, boardB)) {
        Caller.requiredWords += BoardCapacity(boardB, error, thresholds[1]);
    }
    // The interrupts stay armed after a failed read: only the buffers are not touched.
    if (StatusSet(error)) return kSetupFailed;
    if (!ProvideBuffers(error)) return kSetupFailed;
    RestartCapture();
    // Sleeps of a few milliseconds last that long only with a fine timer.
    if (!Caller.fineTimer) {
        platform::BeginFineTimerResolution();
        Caller.fineTimer = true;
    }
    Status.Add(StatusIndex::SetupsCompleted);
    NoteSetUp(boardA, IsTwoBoard(boardA, boardB) ? boardB : 0, thresholds[0], thresholds[1]);
    return kSetupSucceeded;
}

int32_t CancelAllRegistrations(ErrorCluster* error) {
    // Every registration is cancelled; the first failure's report stays.
    core::FirstFailure first(error);
    for (int32_t board = 1; board <= core::kMaxBoards; ++board) {
        const bool stands = RegistrationStands(board);
        RegistrationOf(board).live = false;
        if (!stands) continue;
        BoardRegistration& registration = RegistrationOf(board);
        // A reset forgets the registration either way: the board-access library has the last
        // word on it, and a fresh load knows none.
        first.Note(irq_dma::CancelInterruptNotify(board, &registration.notify, first.cluster()));
    }
    return first.status();
}

void CloseInterruptEvents() {
    CloseInterruptEventA();
    platform::CloseEvent(Caller.interruptEventB);
    Caller.interruptEventB = nullptr;
}

void EndFineTimer() {
    if (!Caller.fineTimer) return;
    platform::EndFineTimerResolution();
    Caller.fineTimer = false;
}

}  // namespace qvx::acquisition
