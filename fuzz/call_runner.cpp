// The operations of the fuzz input: each reads its arguments (the cluster choice last), calls
// the export and checks the result, the cluster, and that bad board numbers touch nothing.
#include "call_runner.h"

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "lvrt_standin.h"
#include "platform/fault_seam.h"
#include "qvx_tarnel.h"
#include "zreb_sim.h"

namespace qvx::fuzz {
namespace {

constexpr int kMaxOperations = 64;
constexpr int kMaxTransfers = 96;
constexpr int kMaxLogOpens = 4;
constexpr std::size_t kReportBytes = 771;  // what the interface asks the caller to provide
constexpr int32_t kMaxBoards = 10;
constexpr int32_t kMaxLogFiles = 1024;
// The largest block a capture buffer takes (two boards of 4 x 32768 words); caller arrays
// and DMA buffers hold what the call names, up to this.
constexpr uint64_t kLargestArray = 262144;
// A call that takes this long has waited out a time-out.
constexpr double kSlowSeconds = 1.0;

bool ValidBoard(int32_t board) { return board >= 1 && board <= kMaxBoards; }
bool ValidSecondBoard(int32_t board) { return board == 0 || ValidBoard(board); }

class Stopwatch {
public:
    double Seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

std::string Describe(const char* name, std::initializer_list<int64_t> args) {
    std::string text = std::string(name) + "(";
    bool first = true;
    for (int64_t arg : args) {
        if (!first) text += ", ";
        text += std::to_string(arg);
        first = false;
    }
    return text + ")";
}

std::string Outcome(int64_t result, const ClusterUse& cluster) {
    std::string text = " -> " + std::to_string(result);
    if (cluster.Reported()) {
        text += " [" + std::to_string(cluster.Code()) + " \"" + cluster.Text() + "\"]";
    }
    return text;
}

void Expect(bool holds, const std::string& call, const std::string& what) {
    if (!holds) Fail(call + ": " + what);
}

// A caller array of exactly the words a call names (at least one word), or none.
class CallerArray {
public:
    CallerArray(ArrayKind kind, uint64_t words) {
        if (kind == ArrayKind::Null) return;
        words_.resize(static_cast<std::size_t>(std::max<uint64_t>(1, std::min(words, kLargestArray))));
    }
    uint32_t* get() { return words_.empty() ? nullptr : words_.data(); }

private:
    std::vector<uint32_t> words_;
};

uint64_t ArrayWordsFor(int32_t words) {
    return words < 0 ? kLargestArray : static_cast<uint64_t>(words);
}

// Runs one export with the input's choice of cluster and checks what it left there. A call
// refused for its board number must report 518 and make no board-access call.
template <class Call>
int64_t WithCluster(InputReader& in, SimWatch& watch, const std::string& call, bool boardsValid,
                    Call&& run) {
    ClusterUse cluster(in.PickKind<ClusterKind>());
    const int64_t result = run(cluster.get());
    const uint32_t boardAccessCalls = Sim_CallLogSize();
    watch.Absorb();
    Trace(call + Outcome(result, cluster));
    if (boardsValid) {
        cluster.Check(call.c_str());
    } else {
        cluster.CheckRefusedBoard(call.c_str());
        Expect(boardAccessCalls == 0, call, "a board-access call for a board number outside 1..10");
    }
    return result;
}

}  // namespace

void CallRunner::RunAll() {
    while (!in_.AtEnd() && operations_ < kMaxOperations) {
        ++operations_;
        RunOne(static_cast<Op>(in_.Byte() % kOpCount));
    }
}

void CallRunner::RunOne(Op op) {
    switch (op) {
        case Op::FindBoards: return FindBoards();
        case Op::Autocal: return Autocal();
        case Op::EnableInterrupt:
        case Op::DisableInterrupt:
        case Op::CheckInterruptStatus: return InterruptCall(op);
        case Op::RegisterNotify:
        case Op::CancelNotify: return NotifyCall(op);
        case Op::OpenDma:
        case Op::CloseDma: return DmaChannelCall(op);
        case Op::DmaFrom:
        case Op::DmaTo: return DmaTransfer(op);
        case Op::SetupInterrupts: return SetupInterrupts();
        case Op::WaitForInterrupt: return WaitForInterrupt();
        case Op::WaitAndTransfer: return WaitAndTransfer(1);
        case Op::TransferBurst: return WaitAndTransfer(1 + static_cast<int>(in_.Below(kMaxBurst)));
        case Op::OpenLogFile: return OpenLogFile();
        case Op::CloseLogFile:
            QVX_Close_Log_File();
            watch_.Absorb();
            Trace("QVX_Close_Log_File()");
            return;
        case Op::BringUp: return BringUp();
        case Op::InjectFault:
        case Op::InjectFaultAnyCall:
        case Op::ClearFaults:
        case Op::ArmPlatformFault:
        case Op::FailHandleResizes:
        case Op::RaiseSource: return EnvironmentCall(op);
        default: return BoardCall(op);
    }
}

void CallRunner::FindBoards() {
    const bool withBuffer = in_.Below(4) != 0;
    std::vector<char> report(withBuffer ? kReportBytes : 0, 'X');
    char* buffer = withBuffer ? report.data() : nullptr;
    const int32_t found = QVX_FindBoards(buffer);
    watch_.Absorb();
    const std::string call = std::string("QVX_FindBoards(") + (withBuffer ? "report" : "null") + ")";
    Trace(call + " -> " + std::to_string(found));
    Expect(found >= 0 && found <= kMaxBoards, call, "a board count outside 0..10");
    if (!watch_.FaultsArmed()) {
        Expect(found == expectedBoards_, call, "found " + std::to_string(found) + " of " +
                                                   std::to_string(expectedBoards_) + " boards");
    }
    if (withBuffer) {
        Expect(std::memchr(buffer, '\0', kReportBytes) != nullptr, call, "report not terminated");
    }
}

void CallRunner::BoardCall(Op op) {
    const int32_t board = in_.Pick(kBoards);
    const bool valid = ValidBoard(board);
    switch (op) {
        case Op::GetHandle: {
            const std::string call = Describe("QVX_Get_Handle", {board});
            const int64_t result = WithCluster(in_, watch_, call, valid, [&](ErrorCluster* e) {
                return QVX_Get_Handle(e, board);
            });
            Expect(result >= -1 && result <= kMaxBoards, call, "a result outside -1..10");
            Expect(valid || result == -1, call, "a refused open that does not return -1");
            return;
        }
        case Op::CloseHandle:
            WithCluster(in_, watch_, Describe("QVX_Close_Handle", {board}), valid,
                        [&](ErrorCluster* e) { return QVX_Close_Handle(board, e); });
            return;
        case Op::ReadLocal: {
            const uint32_t offset = in_.Pick(kOffsets);
            WithCluster(in_, watch_, Describe("QVX_Read_Local32", {board, offset}), valid,
                        [&](ErrorCluster* e) { return QVX_Read_Local32(board, e, offset); });
            return;
        }
        case Op::WriteLocal: {
            const uint32_t offset = in_.Pick(kOffsets);
            const uint32_t value = in_.Pick(kRegisterValues);
            WithCluster(in_, watch_, Describe("QVX_Write_Local32", {board, offset, value}), valid,
                        [&](ErrorCluster* e) { return QVX_Write_Local32(board, e, offset, value); });
            return;
        }
        case Op::Initialize:
            WithCluster(in_, watch_, Describe("QVX_Initialize", {board}), valid,
                        [&](ErrorCluster* e) { return QVX_Initialize(board, e); });
            return;
        case Op::InitiateAutocal:
            WithCluster(in_, watch_, Describe("QVX_Initiate_Autocal", {board}), valid,
                        [&](ErrorCluster* e) { return QVX_Initiate_Autocal(board, e); });
            return;
        case Op::SetInputMode: {
            const int32_t mode = in_.Pick(kModes);
            WithCluster(in_, watch_, Describe("QVX_Set_Input_Mode", {board, mode}), valid,
                        [&](ErrorCluster* e) { return QVX_Set_Input_Mode(board, e, mode); });
            return;
        }
        case Op::SetOutputMode: {
            const int32_t mode = in_.Pick(kModes);
            WithCluster(in_, watch_, Describe("QVX_Set_Output_Mode", {board, mode}), valid,
                        [&](ErrorCluster* e) { return QVX_Set_Output_Mode(board, e, mode); });
            return;
        }
        case Op::ClearInputBuffer:
            WithCluster(in_, watch_, Describe("QVX_Clear_Input_Buffer", {board}), valid,
                        [&](ErrorCluster* e) { return QVX_Clear_Input_Buffer(board, e); });
            return;
        case Op::ClearOutputBuffer:
            WithCluster(in_, watch_, Describe("QVX_Clear_Output_Buffer", {board}), valid,
                        [&](ErrorCluster* e) { return QVX_Clear_Output_Buffer(board, e); });
            return;
        case Op::SetActiveChannels: {
            const int32_t selection = in_.Pick(kChannelSelections);
            const int32_t value = in_.Pick(kChannelValues);
            WithCluster(in_, watch_, Describe("QVX_Set_Active_Channels", {board, selection, value}),
                        valid, [&](ErrorCluster* e) {
                            return QVX_Set_Active_Channels(board, e, selection, value);
                        });
            return;
        }
        default:
            Fail("no operation " + std::to_string(static_cast<int>(op)));
    }
}

void CallRunner::Autocal() {
    const int32_t board = in_.Pick(kBoards);
    const bool valid = ValidBoard(board);
    const std::string call = Describe("QVX_Autocal", {board});
    // The calibration ends within milliseconds on an open board; through a closed object,
    // or with faults armed, the wake-up may never come and the call would block 10 s.
    if (valid && (autocalSpent_ || watch_.FaultsArmed() || !watch_.BoardOpen(board))) {
        in_.Byte();
        Trace(call + " skipped: it could block for its whole time-out");
        return;
    }
    Stopwatch clock;
    const int64_t result = WithCluster(in_, watch_, call, valid,
                                       [&](ErrorCluster* e) { return QVX_Autocal(board, e); });
    Expect(result == 0 || result == 1 || result == 170 || result == 85, call,
           "a result other than 0, 1, 170 or 85");
    if (!valid) Expect(clock.Seconds() < kSlowSeconds, call, "a refused call that blocked");
    NoteBlockingCall(call, clock.Seconds(), &autocalSpent_);
}

void CallRunner::InterruptCall(Op op) {
    const int32_t board = in_.Pick(kBoards);
    const bool valid = ValidBoard(board);
    if (op == Op::CheckInterruptStatus) {
        const int32_t mask = in_.Pick(kMasks);
        const std::string call = Describe("QVX_CheckInterruptStatus", {board, mask});
        const int64_t flags = WithCluster(in_, watch_, call, valid, [&](ErrorCluster* e) {
            return QVX_CheckInterruptStatus(board, mask, e);
        });
        Expect((flags & ~(int64_t{mask} & 0x888)) == 0, call,
               "flags outside the RequestFlags asked for");
        return;
    }
    const int32_t selection = in_.Pick(kInterruptSelections);
    const int32_t dmaFlag = in_.Pick(kFlags);
    if (op == Op::EnableInterrupt) {
        const int32_t bridgeFlag = in_.Pick(kFlags);
        WithCluster(in_, watch_,
                    Describe("QVX_EnableInterrupt", {board, selection, dmaFlag, bridgeFlag}), valid,
                    [&](ErrorCluster* e) {
                        return QVX_EnableInterrupt(board, selection, dmaFlag, bridgeFlag, e);
                    });
        return;
    }
    WithCluster(in_, watch_, Describe("QVX_DisableInterrupt", {board, selection, dmaFlag}), valid,
                [&](ErrorCluster* e) { return QVX_DisableInterrupt(board, selection, dmaFlag, e); });
}

void CallRunner::NotifyCall(Op op) {
    const int32_t board = in_.Pick(kBoards);
    const NotifyKind kind = in_.PickKind<NotifyKind>();
    NotifyObject* notify = HostSide::Get().Notify(kind);
    // Now and then the driver's part of the record is wiped, as a careless caller might.
    if (in_.Below(4) == 0 && notify != nullptr) std::memset(notify->driverPart, 0, 16);
    const int64_t which = static_cast<int64_t>(kind);
    if (op == Op::RegisterNotify) {
        const int32_t channel = in_.Pick(kChannels);
        const int32_t dmaFlag = in_.Pick(kFlags);
        WithCluster(in_, watch_,
                    Describe("QVX_Register_Interrupt_Notify", {board, which, channel, dmaFlag}),
                    ValidBoard(board), [&](ErrorCluster* e) {
                        return QVX_Register_Interrupt_Notify(board, notify, channel, dmaFlag, e);
                    });
        return;
    }
    WithCluster(in_, watch_, Describe("QVX_Cancel_Interrupt_Notify", {board, which}),
                ValidBoard(board),
                [&](ErrorCluster* e) { return QVX_Cancel_Interrupt_Notify(board, notify, e); });
}

void CallRunner::DmaChannelCall(Op op) {
    const int32_t board = in_.Pick(kBoards);
    const int32_t channel = in_.Pick(kChannels);
    const bool open = op == Op::OpenDma;
    WithCluster(in_, watch_,
                Describe(open ? "QVX_Open_DMA_Channel" : "QVX_Close_DMA_Channel", {board, channel}),
                ValidBoard(board), [&](ErrorCluster* e) {
                    return open ? QVX_Open_DMA_Channel(board, channel, e)
                                : QVX_Close_DMA_Channel(board, channel, e);
                });
}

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
    watch_.KeepSampling();
    Stopwatch clock;
    const int64_t moved = WithCluster(in_, watch_, call, ValidBoard(board), [&](ErrorCluster* e) {
        return receive ? QVX_DMA_FROM_Buffer(board, channel, words, buffer.get(), e)
                       : QVX_DMA_TO_Buffer(board, channel, words, buffer.get(), e);
    });
    Expect(moved == 0 || moved == words, call, "a result other than 0 or the word count");
    NoteBlockingCall(call, clock.Seconds(), nullptr);
}

void CallRunner::SetupInterrupts() {
    const int32_t boardA = in_.Pick(kBoards);
    const int32_t boardB = in_.Pick(kSecondBoards);
    const auto reserved = static_cast<int32_t>(in_.Pick(kRegisterValues));
    const std::string call = Describe("QVX_Setup_Interrupts", {boardA, boardB, reserved});
    const int64_t result = WithCluster(
        in_, watch_, call, ValidBoard(boardA) && ValidSecondBoard(boardB),
        [&](ErrorCluster* e) { return QVX_Setup_Interrupts(boardA, boardB, reserved, e); });
    Expect(result == 0 || result == 1, call, "a result other than 0 or 1");
}

bool CallRunner::WakeableWait(int32_t boardB) {
    if (waitsSpent_) return false;
    // Any non-zero board B may make it a wait for two events.
    const int needed = boardB != 0 ? 2 : 1;
    if (watch_.ReachableLibraryEvents() < needed) return false;
    watch_.RaiseForLibraryEvents();
    return true;
}

void CallRunner::NoteBlockingCall(const std::string& call, double seconds, bool* spent) {
    if (seconds < kSlowSeconds) return;
    Trace(call + " took " + std::to_string(seconds) + " s");
    if (spent != nullptr) *spent = true;
}

void CallRunner::WaitForInterrupt() {
    const int32_t boardA = in_.Pick(kBoards);
    const int32_t boardB = in_.Pick(kSecondBoards);
    const std::string call = Describe("QVX_Wait_For_Interrupt", {boardA, boardB});
    const bool valid = ValidBoard(boardA) && ValidSecondBoard(boardB);
    if (valid && !WakeableWait(boardB)) {
        Trace(call + " skipped: no interrupt would end the wait");
        return;
    }
    Stopwatch clock;
    const int32_t result = QVX_Wait_For_Interrupt(boardA, boardB);
    const uint32_t boardAccessCalls = Sim_CallLogSize();
    watch_.Absorb();
    Trace(call + " -> " + std::to_string(result));
    Expect(result == 0 || result == 1, call, "a result other than 0 or 1");
    Expect(boardAccessCalls == 0, call, "a board-access call from a wait");
    if (!valid) {
        Expect(result == 0 && clock.Seconds() < kSlowSeconds, call,
               "a wait with a board number outside 1..10 that did not fail at once");
    }
    NoteBlockingCall(call, clock.Seconds(), &waitsSpent_);
}

void CallRunner::WaitAndTransfer(int repeats) {
    const int32_t boardA = in_.Pick(kBoards);
    const int32_t boardB = in_.Pick(kSecondBoards);
    const int32_t channelA = in_.Pick(kChannels);
    const int32_t channelB = in_.Pick(kChannels);
    const auto wordsA = static_cast<uint32_t>(in_.Pick(kBlockWords));
    const auto wordsB = static_cast<uint32_t>(in_.Pick(kBlockWords));
    const ArrayKind arrayKind = in_.PickKind<ArrayKind>();
    const uint8_t clusterChoice = in_.Byte();
    const bool valid = ValidBoard(boardA) && ValidSecondBoard(boardB);
    const uint64_t named = uint64_t{wordsA} + (boardB != 0 ? uint64_t{wordsB} : 0);
    const std::string call = Describe(
        "QVX_Wait_And_Transfer", {boardA, boardB, channelA, channelB, wordsA, wordsB,
                                  arrayKind == ArrayKind::Null ? 0 : 1});
    for (int i = 0; i < repeats && transfers_ < kMaxTransfers; ++i) {
        ++transfers_;
        if (valid && !WakeableWait(boardB)) {
            Trace(call + " skipped: no interrupt would end the wait");
            return;
        }
        CallerArray data(arrayKind, named);
        watch_.KeepSampling();
        Stopwatch clock;
        const uint8_t choice[] = {clusterChoice};
        InputReader clusterInput(choice, sizeof choice);
        const int64_t result = WithCluster(clusterInput, watch_, call, valid, [&](ErrorCluster* e) {
            return QVX_Wait_And_Transfer(boardA, boardB, channelA, channelB, wordsA, wordsB,
                                         data.get(), e);
        });
        const auto single = int64_t{wordsA};
        const auto both = int64_t{static_cast<uint32_t>(wordsA + wordsB)};
        Expect(result == 0 || result == single || (boardB != 0 && result == both), call,
               "a result other than 0 or the words named");
        if (!valid) Expect(clock.Seconds() < kSlowSeconds, call, "a refused call that blocked");
        NoteBlockingCall(call, clock.Seconds(), &waitsSpent_);
    }
}

void CallRunner::OpenLogFile() {
    const FileKind file = in_.PickKind<FileKind>();
    const std::string call = Describe("QVX_Open_Log_File", {static_cast<int64_t>(file)});
    if (logOpens_ >= kMaxLogOpens) {
        in_.Byte();
        Trace(call + " skipped: enough log files for one input");
        return;
    }
    ++logOpens_;
    ClusterUse cluster(in_.PickKind<ClusterKind>());
    const int32_t count = QVX_Open_Log_File(HostSide::Get().FileName(file), cluster.get());
    watch_.Absorb();
    Trace(call + Outcome(count, cluster));
    cluster.Check(call.c_str());
    Expect(count >= 0 && count <= kMaxLogFiles, call, "a count outside 0..1024");
    if (cluster.get() != nullptr) {
        Expect((count == 0) == cluster.Reported(), call, "a failure without a report, or the reverse");
    }
}

void CallRunner::BringUp() {
    const uint32_t threshold = in_.PickOnly(kThresholds);
    char report[kReportBytes];
    const int32_t found = QVX_FindBoards(report);
    Trace("BringUp: QVX_FindBoards -> " + std::to_string(found));
    for (int32_t board = 1; board <= 2; ++board) {
        ClusterUse cluster(ClusterKind::Clean);
        const int32_t count = QVX_Get_Handle(cluster.get(), board);
        QVX_Write_Local32(board, cluster.get(), 12, threshold);
        const int32_t opened = QVX_Open_DMA_Channel(board, 0, cluster.get());
        watch_.Absorb();
        Trace("BringUp: board " + std::to_string(board) + ": open -> " + std::to_string(count) +
              ", threshold " + std::to_string(threshold) + ", DMA channel 0 -> " +
              std::to_string(opened) + Outcome(0, cluster));
        cluster.Check("BringUp");
    }
}

void CallRunner::EnvironmentCall(Op op) {
    switch (op) {
        case Op::InjectFault: {
            const auto function = static_cast<int32_t>(in_.Below(SIM_FUNCTION_COUNT));
            const uint32_t countdown = 1 + in_.Below(8);
            const int32_t persistent = in_.Below(2);
            const uint32_t status = in_.PickOnly(kFaultStatuses);
            Sim_InjectFault(function, countdown, persistent, status);
            watch_.NoteFaultsArmed();
            Trace(Describe("Sim_InjectFault", {function, countdown, persistent, status}));
            return;
        }
        case Op::InjectFaultAnyCall: {
            const uint32_t countdown = 1 + in_.Below(16);
            const uint32_t status = in_.PickOnly(kFaultStatuses);
            Sim_InjectFaultAnyCall(countdown, status);
            watch_.NoteFaultsArmed();
            Trace(Describe("Sim_InjectFaultAnyCall", {countdown, status}));
            return;
        }
        case Op::ClearFaults:
            Sim_ClearFaults();
            watch_.NoteFaultsCleared();
            Trace("Sim_ClearFaults()");
            return;
        case Op::ArmPlatformFault: {
            const auto point = static_cast<platform::FaultPoint>(
                in_.Below(static_cast<uint32_t>(platform::FaultPoint::Count)));
            const uint32_t countdown = 1 + in_.Below(4);
            const bool persistent = in_.Below(2) != 0;
            platform::ArmFault(point, countdown, persistent);
            Trace(Describe("ArmFault", {static_cast<int64_t>(point), countdown, persistent}));
            return;
        }
        case Op::FailHandleResizes: {
            const uint32_t count = 1 + in_.Below(3);
            HostSide::Get().FailResizes(count);
            Trace(Describe("LvStandIn_FailNextResizes", {count}));
            return;
        }
        case Op::RaiseSource: {
            const int32_t devices = Sim_DeviceCount();
            const uint32_t pick = in_.Byte();
            const int32_t group = static_cast<int32_t>(in_.Below(3));
            if (devices == 0) return;
            const auto device = static_cast<int32_t>(pick % static_cast<uint32_t>(devices));
            Sim_RaiseSource(device, group);
            Trace(Describe("Sim_RaiseSource", {device, group}));
            return;
        }
        default:
            Fail("no environment operation " + std::to_string(static_cast<int>(op)));
    }
}

}  // namespace qvx::fuzz
