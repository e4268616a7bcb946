// The operations of the fuzz input on discovery, handles, registers, control, calibration,
// interrupts and DMA: each reads its arguments (the cluster choice last), calls the export
// and checks the result, the cluster, and that bad board numbers touch nothing.
#include "call_runner.h"

#include <cstring>
#include <vector>

#include "call_checks.h"
#include "qvx_tarnel.h"

namespace qvx::fuzz {

// Each pass consumes at least the byte that picks the operation, so the loop ends with the input
// or after 64 operations. The remainder maps every byte value to an operation number below
// kOpCount, so no input is rejected.
void CallRunner::RunAll() {
    while (!in_.AtEnd() && operations_ < kMaxOperations) {
        ++operations_;
        RunOne(static_cast<Op>(in_.Byte() % kOpCount));
    }
}

// Handlers shared by several operations receive op and tell them apart themselves. An operation
// without a case here goes to BoardCall, which reads a board number and then fails on one it
// doesn't know, so a new operation needs a case in one of the two switches.
void CallRunner::RunOne(Op op) {
    switch (op) {
        case Op::FindBoards:
            return FindBoards();
        case Op::Autocal:
            return Autocal();
        case Op::EnableInterrupt:
        case Op::DisableInterrupt:
        case Op::CheckInterruptStatus:
            return InterruptCall(op);
        case Op::RegisterNotify:
        case Op::CancelNotify:
            return NotifyCall(op);
        case Op::OpenDma:
        case Op::CloseDma:
            return DmaChannelCall(op);
        case Op::DmaFrom:
        case Op::DmaTo:
            return DmaTransfer(op);
        case Op::SetupInterrupts:
            return SetupInterrupts();
        case Op::WaitForInterrupt:
            return WaitForInterrupt();
        case Op::WaitAndTransfer:
            return WaitAndTransfer(1);
        case Op::TransferBurst:
            // Below(n) yields less than n, so a burst is 1 to kMaxBurst transfers; the length is
            // read ahead of the transfer's own arguments.
            return WaitAndTransfer(1 + static_cast<int>(in_.Below(kMaxBurst)));
        case Op::OpenLogFile:
            return OpenLogFile();
        case Op::CloseLogFile:
            return CloseLogFile();
        case Op::GetStatus:
            return GetStatus();
        case Op::Reset:
            return Reset();
        case Op::SetLogDepth:
            return SetLogDepth();
        case Op::BringUp:
            return BringUp();
        case Op::InjectFault:
        case Op::InjectFaultAnyCall:
        case Op::ClearFaults:
        case Op::ArmPlatformFault:
        case Op::FailHandleResizes:
        case Op::RaiseSource:
        case Op::TuneWriter:
            return EnvironmentCall(op);
        default:
            return BoardCall(op);
    }
}

// Discovery takes no cluster and no board number, so Before, the call, Absorb and After are made
// here rather than through WithCluster. One choice in four passes a null report.
void CallRunner::FindBoards() {
    const bool withBuffer = in_.Below(4) != 0;
    // The X filling keeps a missing terminator from being masked by zeroed memory; the search
    // further down is held to the 771 bytes the caller provides.
    std::vector<char> report(withBuffer ? kReportBytes : 0, 'X');
    char* buffer = withBuffer ? report.data() : nullptr;
    books_.Before();
    const Stopwatch clock;
    const int32_t found = QVX_FindBoards(buffer);
    const double seconds = clock.Seconds();
    watch_.Absorb();
    const std::string call =
        std::string("QVX_FindBoards(") + (withBuffer ? "report" : "null") + ")";
    Trace(call + " -> " + std::to_string(found));
    books_.After(call, nullptr, seconds, kNoWaitMs);
    Expect(found >= 0 && found <= kMaxBoards, call, "a board count outside 0..10");
    // With a fault armed a board may go unfound, so then only the range 0 to 10 is checked.
    if (!watch_.FaultsArmed()) {
        Expect(found == expectedBoards_, call,
               "found " + std::to_string(found) + " of " + std::to_string(expectedBoards_) +
                   " boards");
    }
    if (withBuffer) {
        Expect(std::memchr(buffer, '\0', kReportBytes) != nullptr, call, "report not terminated");
    }
}

// Handles the operations that name one board and need no guard against blocking. Each case reads
// its own arguments before WithCluster, which takes the cluster choice from the same input; moving
// a Pick after that call would change what existing inputs mean. Apart from QVX_Get_Handle,
// results are traced but not judged, and the cluster, counters and time carry the checks.
void CallRunner::BoardCall(Op op) {
    const int32_t board = in_.Pick(kBoards);
    const bool valid = ValidBoard(board);
    switch (op) {
        case Op::GetHandle: {
            const std::string call = Describe("QVX_Get_Handle", {board});
            const int64_t result =
                WithCluster(in_, watch_, books_, kNoWaitMs, call, valid,
                            [&](ErrorCluster* e) { return QVX_Get_Handle(e, board); });
            Expect(result >= -1 && result <= kMaxBoards, call, "a result outside -1..10");
            // Board 11, for example, has to report 518, make no board access and still return
            // exactly -1.
            Expect(valid || result == -1, call, "a refused open that does not return -1");
            return;
        }
        case Op::CloseHandle:
            WithCluster(in_, watch_, books_, kNoWaitMs, Describe("QVX_Close_Handle", {board}),
                        valid, [&](ErrorCluster* e) { return QVX_Close_Handle(board, e); });
            return;
        case Op::ReadLocal: {
            const uint32_t offset = in_.Pick(kOffsets);
            WithCluster(in_, watch_, books_, kNoWaitMs,
                        Describe("QVX_Read_Local32", {board, offset}), valid,
                        [&](ErrorCluster* e) { return QVX_Read_Local32(board, e, offset); });
            return;
        }
        case Op::WriteLocal: {
            const uint32_t offset = in_.Pick(kOffsets);
            const uint32_t value = in_.Pick(kRegisterValues);
            WithCluster(
                in_, watch_, books_, kNoWaitMs,
                Describe("QVX_Write_Local32", {board, offset, value}), valid,
                [&](ErrorCluster* e) { return QVX_Write_Local32(board, e, offset, value); });
            return;
        }
        case Op::Initialize:
            WithCluster(in_, watch_, books_, kNoWaitMs, Describe("QVX_Initialize", {board}), valid,
                        [&](ErrorCluster* e) { return QVX_Initialize(board, e); });
            return;
        case Op::InitiateAutocal:
            WithCluster(in_, watch_, books_, kNoWaitMs, Describe("QVX_Initiate_Autocal", {board}),
                        valid, [&](ErrorCluster* e) { return QVX_Initiate_Autocal(board, e); });
            return;
        case Op::SetInputMode: {
            const int32_t mode = in_.Pick(kModes);
            WithCluster(in_, watch_, books_, kNoWaitMs,
                        Describe("QVX_Set_Input_Mode", {board, mode}), valid,
                        [&](ErrorCluster* e) { return QVX_Set_Input_Mode(board, e, mode); });
            return;
        }
        case Op::SetOutputMode: {
            const int32_t mode = in_.Pick(kModes);
            WithCluster(in_, watch_, books_, kNoWaitMs,
                        Describe("QVX_Set_Output_Mode", {board, mode}), valid,
                        [&](ErrorCluster* e) { return QVX_Set_Output_Mode(board, e, mode); });
            return;
        }
        case Op::ClearInputBuffer:
            WithCluster(in_, watch_, books_, kNoWaitMs, Describe("QVX_Clear_Input_Buffer", {board}),
                        valid, [&](ErrorCluster* e) { return QVX_Clear_Input_Buffer(board, e); });
            return;
        case Op::ClearOutputBuffer:
            WithCluster(in_, watch_, books_, kNoWaitMs,
                        Describe("QVX_Clear_Output_Buffer", {board}), valid,
                        [&](ErrorCluster* e) { return QVX_Clear_Output_Buffer(board, e); });
            return;
        case Op::SetActiveChannels: {
            const int32_t selection = in_.Pick(kChannelSelections);
            const int32_t value = in_.Pick(kChannelValues);
            WithCluster(in_, watch_, books_, kNoWaitMs,
                        Describe("QVX_Set_Active_Channels", {board, selection, value}), valid,
                        [&](ErrorCluster* e) {
                            return QVX_Set_Active_Channels(board, e, selection, value);
                        });
            return;
        }
        default:
            Fail("no operation " + std::to_string(static_cast<int>(op)));
    }
}

// Refused board numbers bypass the guard below and are called whatever the state, since they must
// return in under one second; the guard holds back valid boards alone.
void CallRunner::Autocal() {
    const int32_t board = in_.Pick(kBoards);
    const bool valid = ValidBoard(board);
    const std::string call = Describe("QVX_Autocal", {board});
    // The calibration ends within milliseconds on an open board; through a closed object,
    // or with faults armed, the wake-up may never come and the call would block 10 s.
    if (valid && (blockingSpent_ || watch_.FaultsArmed() || !watch_.BoardOpen(board))) {
        // The cluster choice is still consumed, so skipping doesn't shift the arguments of the
        // operations that follow.
        in_.Byte();
        Trace(call + " skipped: it could block for its whole time-out");
        return;
    }
    Stopwatch clock;
    const int64_t result = WithCluster(in_, watch_, books_, kAutocalMs, call, valid,
                                       [&](ErrorCluster* e) { return QVX_Autocal(board, e); });
    Expect(result == 0 || result == 1 || result == 170 || result == 85, call,
           "a result other than 0, 1, 170 or 85");
    if (!valid) Expect(clock.Seconds() < kSlowSeconds, call, "a refused call that blocked");
    // The 10,000 ms bound given to WithCluster lets a timed-out calibration pass, but it still
    // counts here as the input's slow call.
    NoteBlockingCall(call, clock.Seconds());
}

// The status check reads a mask and returns early; enable and disable go on to share the selection
// and DMA flag. The bridge flag is read for enable alone, so a disable consumes less input.
void CallRunner::InterruptCall(Op op) {
    const int32_t board = in_.Pick(kBoards);
    const bool valid = ValidBoard(board);
    if (op == Op::CheckInterruptStatus) {
        const int32_t mask = in_.Pick(kMasks);
        const std::string call = Describe("QVX_CheckInterruptStatus", {board, mask});
        const int64_t flags =
            WithCluster(in_, watch_, books_, kNoWaitMs, call, valid,
                        [&](ErrorCluster* e) { return QVX_CheckInterruptStatus(board, mask, e); });
        // The allowed bits are the mask cut down to 0x888. A mask of 0x80F permits 0x808, so 0x800
        // passes and 0x880 fails; a mask of -1 still permits no more than 0x888. The check applies
        // to refused boards as well, where a result of 0 passes.
        Expect((flags & ~(int64_t{mask} & 0x888)) == 0, call,
               "flags outside the RequestFlags asked for");
        return;
    }
    const int32_t selection = in_.Pick(kInterruptSelections);
    const int32_t dmaFlag = in_.Pick(kFlags);
    if (op == Op::EnableInterrupt) {
        const int32_t bridgeFlag = in_.Pick(kFlags);
        WithCluster(in_, watch_, books_, kNoWaitMs,
                    Describe("QVX_EnableInterrupt", {board, selection, dmaFlag, bridgeFlag}), valid,
                    [&](ErrorCluster* e) {
                        return QVX_EnableInterrupt(board, selection, dmaFlag, bridgeFlag, e);
                    });
        return;
    }
    WithCluster(
        in_, watch_, books_, kNoWaitMs,
        Describe("QVX_DisableInterrupt", {board, selection, dmaFlag}), valid,
        [&](ErrorCluster* e) { return QVX_DisableInterrupt(board, selection, dmaFlag, e); });
}

void CallRunner::NotifyCall(Op op) {
    const int32_t board = in_.Pick(kBoards);
    const NotifyKind kind = in_.PickKind<NotifyKind>();
    // A null pointer from here is passed on to the export unchanged. The one-in-four draw below
    // comes before the null test, so the same input is consumed whether or not there is a record
    // to wipe.
    NotifyObject* notify = HostSide::Get().Notify(kind);
    // Now and then the driver's part of the record is wiped, as a careless caller might.
    if (in_.Below(4) == 0 && notify != nullptr) std::memset(notify->driverPart, 0, 16);
    // The trace shows the kind's number instead of the pointer, so it reads the same from run to
    // run.
    const int64_t which = static_cast<int64_t>(kind);
    if (op == Op::RegisterNotify) {
        const int32_t channel = in_.Pick(kChannels);
        const int32_t dmaFlag = in_.Pick(kFlags);
        WithCluster(in_, watch_, books_, kNoWaitMs,
                    Describe("QVX_Register_Interrupt_Notify", {board, which, channel, dmaFlag}),
                    ValidBoard(board), [&](ErrorCluster* e) {
                        return QVX_Register_Interrupt_Notify(board, notify, channel, dmaFlag, e);
                    });
        return;
    }
    WithCluster(in_, watch_, books_, kNoWaitMs,
                Describe("QVX_Cancel_Interrupt_Notify", {board, which}), ValidBoard(board),
                [&](ErrorCluster* e) { return QVX_Cancel_Interrupt_Notify(board, notify, e); });
}

// One flag picks both the name in the trace and the export, so they can't disagree. The result
// itself is not judged here, only the cluster, the counters and the time.
void CallRunner::DmaChannelCall(Op op) {
    const int32_t board = in_.Pick(kBoards);
    const int32_t channel = in_.Pick(kChannels);
    const bool open = op == Op::OpenDma;
    WithCluster(in_, watch_, books_, kNoWaitMs,
                Describe(open ? "QVX_Open_DMA_Channel" : "QVX_Close_DMA_Channel", {board, channel}),
                ValidBoard(board), [&](ErrorCluster* e) {
                    return open ? QVX_Open_DMA_Channel(board, channel, e)
                                : QVX_Close_DMA_Channel(board, channel, e);
                });
}

// A negative count would reach the export unchanged, backed by an array of the full 262,144 words.
// A count of 0 gets one word and 500 gets exactly 500, so an access past what the call names lands
// in the poisoned rest of the block.
void CallRunner::DmaTransfer(Op op) {
    const int32_t board = in_.Pick(kBoards);
    const int32_t channel = in_.Pick(kChannels);
    const int32_t words = in_.Pick(kWordCounts);
    const ArrayKind arrayKind = in_.PickKind<ArrayKind>();
    // Counts beyond the simulated FIFO are refused by the board-access library before any
    // word moves, so the buffer holds at most the largest count that can move.
    CallerArray buffer(arrayKind, ArrayWordsFor(words));
    const bool receive = op == Op::DmaFrom;
    const std::string call =
        Describe(receive ? "QVX_DMA_FROM_Buffer" : "QVX_DMA_TO_Buffer",
                 {board, channel, words, arrayKind == ArrayKind::Null ? 0 : 1});
    // After one slow call, receives on valid boards are dropped because each could cost another
    // 2,000 ms. Sends and refused boards still go ahead.
    if (receive && blockingSpent_ && ValidBoard(board)) {
        in_.Byte();
        Trace(call + " skipped: an earlier call sat out a time-out");
        return;
    }
    watch_.KeepSampling();
    Stopwatch clock;
    const int64_t moved = WithCluster(
        in_, watch_, books_, kDmaTimeoutMs, call, ValidBoard(board), [&](ErrorCluster* e) {
            return receive ? QVX_DMA_FROM_Buffer(board, channel, words, buffer.get(), e)
                           : QVX_DMA_TO_Buffer(board, channel, words, buffer.get(), e);
        });
    // Partial counts are failures: 100 words moved of 256 is rejected, whatever the cluster says.
    // For a count of 0 the two allowed results coincide.
    Expect(moved == 0 || moved == words, call, "a result other than 0 or the word count");
    // Sends are noted too, so one that sits out its time-out also stops later receives, waits and
    // calibrations on valid boards.
    NoteBlockingCall(call, clock.Seconds());
}

}  // namespace qvx::fuzz
