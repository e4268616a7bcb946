// Writes the fuzzer's seed corpus: typical call sequences, spelt in the input vocabulary.
// Usage: qvx_fuzz_seeds <folder>. Run it again whenever the vocabulary changes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "call_vocabulary.h"
#include "zreb_sim.h"

namespace qvx::fuzz {
namespace {

// Turns each named call sequence into bytes and saves it as one corpus file. main walks kSeeds,
// builds each Seed through its function and hands it to Write. A Seed opens with a byte for the
// rig, then its chained helpers append an operation byte and that operation's arguments, so the
// order of the calls is the order of the bytes. Arguments from a table are stored as their
// position, found here, so the seeds name real values and follow a table that is reordered. A
// value missing from its table ends the run with exit code 1 instead of writing a wrong seed.
template <class T, std::size_t N>
uint8_t IndexOf(const std::array<T, N>& table, T value) {
    for (std::size_t i = 0; i < N; ++i) {
        // If a value stands in the table twice, its first position is used, which decodes to the
        // same value. The reader's Pick takes a byte of kRawChoice or more as a raw value, so a
        // position has to stay below that to be read back as table[i].
        if (table[i] == value) return static_cast<uint8_t>(i);
    }
    std::fprintf(stderr, "seed writer: %lld is not in its table\n", static_cast<long long>(value));
    std::exit(1);
}

// One input, operation by operation, in the order in which the fuzzer reads the bytes.
class Seed {
  public:
    // The first byte holds the rig's number shifted up by kRigShift, with the autocal flag set in
    // the same byte. It is written here so that no operation can come before it.
    explicit Seed(Rig rig, bool autocalFails = false) {
        bytes_.push_back(static_cast<uint8_t>((static_cast<uint8_t>(rig) << kRigShift) |
                                              (autocalFails ? kRigAutocalFails : 0)));
    }

    // Appends bytes as they are, without an operation byte, so the caller answers for their number
    // and order: one byte too many or too few shifts the meaning of all that follow. The reference
    // it returns allows chaining. The seed functions return by value, so the result is copied out
    // before the temporary Seed is gone.
    Seed& Raw(std::initializer_list<uint8_t> bytes) {
        bytes_.insert(bytes_.end(), bytes);
        return *this;
    }

    Seed& FindBoards(bool withBuffer = true) {
        return Do(Op::FindBoards).Raw({withBuffer ? uint8_t{1} : uint8_t{0}});
    }
    // Serves the operations whose only arguments are a board and a cluster, such as GetHandle,
    // Initialize and Autocal. The caller must pass such an operation, as nothing here checks it.
    Seed& Board(Op op, int32_t board) { return Do(op).Raw({IndexOf(kBoards, board), Clean()}); }
    Seed& ReadLocal(int32_t board, uint32_t offset) {
        return Do(Op::ReadLocal).Raw({IndexOf(kBoards, board), IndexOf(kOffsets, offset), Clean()});
    }
    Seed& WriteLocal(int32_t board, uint32_t offset, uint32_t value) {
        return Do(Op::WriteLocal)
            .Raw({IndexOf(kBoards, board), IndexOf(kOffsets, offset),
                  IndexOf(kRegisterValues, value), Clean()});
    }
    Seed& Mode(Op op, int32_t board, int32_t mode) {
        return Do(op).Raw({IndexOf(kBoards, board), IndexOf(kModes, mode), Clean()});
    }
    Seed& ActiveChannels(int32_t board, int32_t selection, int32_t value) {
        return Do(Op::SetActiveChannels)
            .Raw({IndexOf(kBoards, board), IndexOf(kChannelSelections, selection),
                  IndexOf(kChannelValues, value), Clean()});
    }
    // Both flags are looked up in the same table, so only their order tells them apart: the DMA
    // flag first, then the bridge flag. Disable has no bridge flag and writes one byte less.
    Seed& Enable(int32_t board, int32_t selection, int32_t dmaFlag, int32_t bridgeFlag) {
        return Do(Op::EnableInterrupt)
            .Raw({IndexOf(kBoards, board), IndexOf(kInterruptSelections, selection),
                  IndexOf(kFlags, dmaFlag), IndexOf(kFlags, bridgeFlag), Clean()});
    }
    Seed& Disable(int32_t board, int32_t selection, int32_t dmaFlag) {
        return Do(Op::DisableInterrupt)
            .Raw({IndexOf(kBoards, board), IndexOf(kInterruptSelections, selection),
                  IndexOf(kFlags, dmaFlag), Clean()});
    }
    Seed& CheckStatus(int32_t board, int32_t mask) {
        return Do(Op::CheckInterruptStatus)
            .Raw({IndexOf(kBoards, board), IndexOf(kMasks, mask), Clean()});
    }
    // The notify kind is written as its enum number, not as a table position, which suits a reader
    // that takes the byte modulo Kind::Count.
    Seed& Register(int32_t board, NotifyKind notify, int32_t channel, int32_t dmaFlag) {
        return Do(Op::RegisterNotify)
            .Raw({IndexOf(kBoards, board), static_cast<uint8_t>(notify), 1,
                  IndexOf(kChannels, channel), IndexOf(kFlags, dmaFlag), Clean()});
    }
    Seed& Cancel(int32_t board, NotifyKind notify) {
        return Do(Op::CancelNotify)
            .Raw({IndexOf(kBoards, board), static_cast<uint8_t>(notify), 1, Clean()});
    }
    Seed& Channel(Op op, int32_t board, int32_t channel) {
        return Do(op).Raw({IndexOf(kBoards, board), IndexOf(kChannels, channel), Clean()});
    }
    // The word count comes from kWordCounts, while Transfers takes its counts from kBlockWords. A
    // count has to be in the table of the helper that uses it, or the seed writer stops.
    Seed& Dma(Op op, int32_t board, int32_t channel, int32_t words, ArrayKind array) {
        return Do(op).Raw({IndexOf(kBoards, board), IndexOf(kChannels, channel),
                           IndexOf(kWordCounts, words), static_cast<uint8_t>(array), Clean()});
    }
    // The second board has its own table, kSecondBoards, and 0 is passed there by the seeds that
    // use one board. The cluster kind can be chosen here because some seeds need a set-up that
    // starts with a preset or null-text cluster.
    Seed& Setup(int32_t boardA, int32_t boardB, ClusterKind cluster = ClusterKind::Clean) {
        return Do(Op::SetupInterrupts)
            .Raw({IndexOf(kBoards, boardA), IndexOf(kSecondBoards, boardB), 0,
                  static_cast<uint8_t>(cluster)});
    }
    // Unlike most helpers that name a board, this one ends without a cluster byte.
    Seed& Wait(int32_t boardA, int32_t boardB) {
        return Do(Op::WaitForInterrupt)
            .Raw({IndexOf(kBoards, boardA), IndexOf(kSecondBoards, boardB)});
    }
    Seed& Transfers(int repeats, int32_t boardA, int32_t boardB, int32_t wordsA, int32_t wordsB,
                    ArrayKind array = ArrayKind::Sized) {
        // The count is stored less one, so 9 repeats become byte 8 and 1 becomes 0. Repeats must
        // be 1 to 256: 0 would wrap to byte 255.
        Do(Op::TransferBurst).Raw({static_cast<uint8_t>(repeats - 1)});
        // Channel 0 is used for both boards, and words for board B are written even when boardB is
        // 0, because the argument bytes have fixed places.
        return Raw({IndexOf(kBoards, boardA), IndexOf(kSecondBoards, boardB), IndexOf(kChannels, 0),
                    IndexOf(kChannels, 0), IndexOf(kBlockWords, wordsA),
                    IndexOf(kBlockWords, wordsB), static_cast<uint8_t>(array), Clean()});
    }
    Seed& OpenLog(FileKind file) {
        return Do(Op::OpenLogFile).Raw({static_cast<uint8_t>(file), Clean()});
    }
    Seed& CloseLog() { return Do(Op::CloseLogFile); }
    Seed& BringUp(uint32_t threshold) {
        return Do(Op::BringUp).Raw({IndexOf(kThresholds, threshold)});
    }
    // The countdown is 1 or more and is stored less one, so 3 is written as 2. The function is one
    // of the simulator's SIM_ numbers, and the status must be in kFaultStatuses.
    Seed& Fault(uint8_t function, uint8_t countdown, bool persistent, uint32_t status) {
        return Do(Op::InjectFault)
            .Raw({function, static_cast<uint8_t>(countdown - 1),
                  persistent ? uint8_t{1} : uint8_t{0}, IndexOf(kFaultStatuses, status)});
    }
    Seed& ClearFaults() { return Do(Op::ClearFaults); }
    Seed& PlatformFault(uint8_t point, uint8_t countdown) {
        return Do(Op::ArmPlatformFault).Raw({point, static_cast<uint8_t>(countdown - 1), 0});
    }
    Seed& FailResizes(uint8_t count) {
        return Do(Op::FailHandleResizes).Raw({static_cast<uint8_t>(count - 1)});
    }
    // Takes a device and a group as plain bytes. The device is not a board number, so it is not
    // looked up in kBoards.
    Seed& RaiseSource(uint8_t device, uint8_t group) {
        return Do(Op::RaiseSource).Raw({device, group});
    }
    // This and the next four helpers share the operation TuneWriter. Their first argument byte
    // names the setting, and that decides how the second is read: as a position in the setting's
    // own table, or for FailWrite as a countdown less one.
    Seed& WriteDelay(uint32_t ms) {
        return Do(Op::TuneWriter)
            .Raw({static_cast<uint8_t>(WriterTuning::WriteDelay), IndexOf(kWriteDelaysMs, ms)});
    }
    Seed& StartDelay(uint32_t ms) {
        return Do(Op::TuneWriter)
            .Raw({static_cast<uint8_t>(WriterTuning::StartDelay), IndexOf(kStartDelaysMs, ms)});
    }
    Seed& FileLimit(uint32_t words) {
        return Do(Op::TuneWriter)
            .Raw({static_cast<uint8_t>(WriterTuning::FileLimit), IndexOf(kFileLimits, words)});
    }
    Seed& Stall(uint32_t ms) {
        return Do(Op::TuneWriter)
            .Raw({static_cast<uint8_t>(WriterTuning::Stall), IndexOf(kStallsMs, ms)});
    }
    Seed& FailWrite(uint8_t countdown) {
        return Do(Op::TuneWriter)
            .Raw({static_cast<uint8_t>(WriterTuning::FailWrite),
                  static_cast<uint8_t>(countdown - 1)});
    }
    Seed& Status(int32_t count) {
        return Do(Op::GetStatus).Raw({IndexOf(kStatusCounts, count), 1});
    }
    Seed& Reset() { return Do(Op::Reset).Raw({Clean()}); }
    Seed& LogDepth(int32_t depth) {
        return Do(Op::SetLogDepth).Raw({IndexOf(kLogDepths, depth), Clean()});
    }

    // Arguments of any kind through the raw choice: the four bytes that follow are the value.
    Seed& Do(Op op) {
        // The operation byte goes first because it tells the reader how many argument bytes to
        // take next. Called alone, as in CloseLog and ClearFaults, it makes a complete operation
        // without arguments.
        bytes_.push_back(static_cast<uint8_t>(op));
        return *this;
    }

    const std::vector<uint8_t>& Bytes() const { return bytes_; }

  private:
    // The cluster kind for calls that start without an error. Where a helper writes one it is the
    // last argument byte.
    static uint8_t Clean() { return static_cast<uint8_t>(ClusterKind::Clean); }

    std::vector<uint8_t> bytes_;
};

void Write(const std::string& folder, const std::string& name, const Seed& seed) {
    const std::string path = folder + "/" + name;
    // Opened in binary mode, since text mode on Windows would turn each byte 0x0A into two and
    // shift the rest of the input. An older seed of the same name is replaced. The folder must
    // exist already, as fopen does not create it; a failure to open ends the run with exit code 1.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fwrite(seed.Bytes().data(), 1, seed.Bytes().size(), file);
    std::fclose(file);
}

// Plain register and control calls on two open boards. The last read comes after board 1 was
// closed, so access through a closed board is tried as well.
Seed RegistersAndControl() {
    return Seed(Rig::Default)
        .FindBoards()
        .Board(Op::GetHandle, 1)
        .Board(Op::GetHandle, 2)
        .ReadLocal(1, 0)
        .WriteLocal(1, 12, 0x3FF)
        .Board(Op::Initialize, 1)
        .Mode(Op::SetInputMode, 1, 9)
        .Mode(Op::SetOutputMode, 2, 7)
        .ActiveChannels(1, 4, 5)
        .Board(Op::ClearInputBuffer, 1)
        .Board(Op::ClearOutputBuffer, 2)
        .Board(Op::InitiateAutocal, 2)
        .Board(Op::CloseHandle, 1)
        .ReadLocal(1, 4);
}

// Tries 0, 11 and -1 as board numbers across the exports, just outside the range 1 to 10 and below
// zero. Setup(1, -1) pairs a good first board with a bad second one, so the second number is
// tested on its own.
Seed BadBoardNumbers() {
    return Seed(Rig::Default)
        .FindBoards()
        .Board(Op::GetHandle, 0)
        .Board(Op::GetHandle, 11)
        .Board(Op::CloseHandle, -1)
        .ReadLocal(11, 0)
        .WriteLocal(0, 4, 0x10)
        .Enable(-1, 0x10, 0, 1)
        .Register(11, NotifyKind::First, 0, 0)
        .Channel(Op::OpenDma, 0, 0)
        .Dma(Op::DmaFrom, 11, 0, 1024, ArrayKind::Sized)
        .Setup(1, -1)
        .Setup(0, 0)
        .Wait(11, 0)
        .Transfers(1, -1, 0, 1024, 0)
        .Board(Op::Autocal, 0);
}

// The block is one word more than the threshold: 0x3FF is 1023, and each transfer takes 1024
// words. The last transfer follows CloseLog, so the same acquisition also runs without a log.
Seed AcquireOneBoardLogged() {
    return Seed(Rig::Default)
        .BringUp(0x3FF)
        .Setup(1, 0)
        .OpenLog(FileKind::Log0)
        .Transfers(9, 1, 0, 1024, 0)
        .CloseLog()
        .Transfers(1, 1, 0, 1024, 0);
}

// Threshold 0xFF goes with 256 words from each board. Log2 is opened while Log1 may still be in
// use, before any transfer, and the wait runs with the log still open.
Seed AcquireTwoBoardsLogged() {
    return Seed(Rig::Default)
        .BringUp(0xFF)
        .Setup(1, 2)
        .OpenLog(FileKind::Log1)
        .OpenLog(FileKind::Log2)
        .Transfers(9, 1, 2, 256, 256)
        .Wait(1, 2)
        .CloseLog();
}

// Starts with threshold 0 and one-word blocks, then writes 0x7FFF to offset 12 and sets up again
// before asking for 32768 words. The next request, 262145 words, is one more than eight such
// blocks (8 * 32768 = 262144). The last passes a null array.
Seed CapacityGrowsBetweenSetups() {
    return Seed(Rig::Default)
        .BringUp(0)
        .Setup(1, 0)
        .Transfers(5, 1, 0, 1, 0)
        .WriteLocal(1, 12, 0x7FFF)
        .Setup(1, 0)
        .Transfers(2, 1, 0, 32768, 0)
        .Transfers(1, 1, 0, 262145, 0)
        .Transfers(1, 1, 0, 1024, 0, ArrayKind::Null);
}

// The second constructor argument selects the rig whose autocal fails. The closing read shows
// whether board 1 can still be used afterwards.
Seed Calibration() {
    return Seed(Rig::Default, true)
        .FindBoards()
        .Board(Op::GetHandle, 1)
        .Board(Op::GetHandle, 2)
        .Board(Op::Autocal, 1)
        .Board(Op::Autocal, 2)
        .ReadLocal(1, 0);
}

// Enables and registers first, then raises a source, then checks the status, so there is something
// to find. Cancelling First twice tries a registration that is already gone; Second and NoEvent
// are left registered when the input ends.
Seed InterruptsAndNotification() {
    return Seed(Rig::Default)
        .FindBoards()
        .Board(Op::GetHandle, 1)
        .Enable(1, 0x111, 0, 1)
        .Register(1, NotifyKind::First, 0, 0)
        .Register(1, NotifyKind::Second, 1, 1)
        .Register(1, NotifyKind::NoEvent, 0, 2)
        .RaiseSource(0, 2)
        .CheckStatus(1, 0x888)
        .Enable(1, 1, 1, 1)
        .Disable(1, 0x8, 0)
        .Disable(1, 0xFFF, 0)
        .Cancel(1, NotifyKind::First)
        .Cancel(1, NotifyKind::First)
        .Cancel(1, NotifyKind::Null);
}

// Mixes good transfers with edge counts. At four bytes a word, 0x40000000 words are 2^32 bytes,
// which a 32-bit byte count would hold as 0. The last transfer uses channel 1 after its close,
// while channel 3 stays open.
Seed DmaChannels() {
    return Seed(Rig::Default)
        .FindBoards()
        .Board(Op::GetHandle, 2)
        .Channel(Op::OpenDma, 2, 3)
        .Channel(Op::OpenDma, 2, 1)
        .Dma(Op::DmaFrom, 2, 1, 1024, ArrayKind::Sized)
        .Dma(Op::DmaFrom, 2, 3, 0, ArrayKind::Null)
        .Dma(Op::DmaFrom, 2, 1, 0x40000000, ArrayKind::Sized)
        .Dma(Op::DmaTo, 2, 1, 256, ArrayKind::Sized)
        .Dma(Op::DmaTo, 2, 1, -1, ArrayKind::Sized)
        .Dma(Op::DmaFrom, 2, 1, 1024, ArrayKind::Null)
        .Channel(Op::CloseDma, 2, 1)
        .Dma(Op::DmaFrom, 2, 1, 4, ArrayKind::Sized);
}

// Each fault is armed just before the call it is meant for. ClearFaults stands before BringUp so
// that a fault still counting down cannot hit the bring-up. The DMA fault at the end is
// persistent, so it lasts beyond the first transfer.
Seed FailuresEverywhere() {
    return Seed(Rig::Default)
        .Fault(SIM_DEVICE_FIND, 3, false, 601)
        .FindBoards()
        .Fault(SIM_DEVICE_OPEN, 1, false, 610)
        .Board(Op::GetHandle, 1)
        .ClearFaults()
        .BringUp(0x3FF)
        .PlatformFault(1, 2)
        .Setup(1, 0)
        .Setup(1, 0, ClusterKind::Preset)
        .Setup(1, 2, ClusterKind::NullText)
        .PlatformFault(2, 1)
        .OpenLog(FileKind::Log0)
        .OpenLog(FileKind::MissingFolder)
        .OpenLog(FileKind::Null)
        .FailResizes(2)
        .ReadLocal(1, 256)
        .Fault(SIM_DMA_TRANSFER, 1, true, 606)
        .Setup(1, 0)
        .Transfers(2, 1, 0, 1024, 0);
}

// Event creation fails: for board B's event (or A's, in a fresh process), then for A's,
// which the failed two-board set-up closed; then for the calibration's own event.
Seed EventsCannotBeCreated() {
    // The fault is armed again before each attempt it should spoil. The second Setup(1, 0) has no
    // new fault before it, so it shows whether set-up recovers, and the transfers then use the
    // result.
    return Seed(Rig::Default)
        .BringUp(0x3FF)
        .PlatformFault(0, 1)
        .Setup(1, 2)
        .PlatformFault(0, 1)
        .Setup(1, 0)
        .Setup(1, 0)
        .Transfers(2, 1, 0, 1024, 0)
        .PlatformFault(0, 1)
        .Board(Op::Autocal, 1)
        .Setup(1, 2)
        .Wait(1, 2)
        .Wait(1, 0);
}

// A writer too slow for the acquisition, files switched after a few buffers, a writer
// that starts after its opener gave up, and a new one after that.
Seed SlowAndLateWriter() {
    // StartDelay(600) has to come before OpenLog, because it acts on the writer which that call
    // starts. It is put back to 0 before the next opening, so that only the first of the two
    // writers is late.
    return Seed(Rig::Default)
        .BringUp(0x3FF)
        .Setup(1, 0)
        .FileLimit(1024)
        .OpenLog(FileKind::Log0)
        .OpenLog(FileKind::Log1)
        .Transfers(12, 1, 0, 1024, 0)
        .WriteDelay(20)
        .Stall(200)
        .Transfers(16, 1, 0, 1024, 0)
        .CloseLog()
        .Setup(1, 0)
        .StartDelay(600)
        .OpenLog(FileKind::Log0)
        .StartDelay(0)
        .Setup(1, 0)
        .OpenLog(FileKind::Log1)
        .Transfers(8, 1, 0, 1024, 0);
}

// A deeper ring rides out a stalled write; a failed write is reported by the next transfer,
// and a new file takes over; the depth is refused while the writer runs.
Seed StalledAndFailingWrites() {
    // LogDepth(16) comes before OpenLog because the depth cannot change once a writer runs;
    // LogDepth(4) is the call to be refused. The 16 transfers under the 50 ms stall match the
    // ring's 16 places.
    return Seed(Rig::Default)
        .LogDepth(16)
        .BringUp(0x3FF)
        .Setup(1, 0)
        .OpenLog(FileKind::Log0)
        .Stall(50)
        .Transfers(16, 1, 0, 1024, 0)
        .LogDepth(4)
        .FailWrite(1)
        .Transfers(8, 1, 0, 1024, 0)
        .Status(26)
        .OpenLog(FileKind::Log1)
        .Transfers(12, 1, 0, 1024, 0)
        .CloseLog()
        .Status(18);
}

// Writes that stall past every wait: the engine's stop abandons the writer in its write and a
// new one starts beside it; then a close and a reset abandon one each.
Seed AbandonedWriters() {
    // Each Stall is set before further transfers, since a writer can only be caught in a write if
    // it has a block to write. The Status calls read the state once the stall is under way or the
    // writer has been given up.
    return Seed(Rig::Default)
        .BringUp(0x3FF)
        .Setup(1, 0)
        .OpenLog(FileKind::Log0)
        .Transfers(4, 1, 0, 1024, 0)
        .Stall(6000)
        .Transfers(16, 1, 0, 1024, 0)
        .Status(26)
        .Setup(1, 0)
        .OpenLog(FileKind::Log1)
        .Transfers(6, 1, 0, 1024, 0)
        .Stall(2500)
        .Transfers(2, 1, 0, 1024, 0)
        .CloseLog()
        .Status(26)
        .Setup(1, 0)
        .OpenLog(FileKind::Log2)
        .Stall(6000)
        .Transfers(6, 1, 0, 1024, 0)
        .Reset()
        .Status(26);
}

// A reset in the middle of a logged run, a new run after it, and depths out of range.
Seed ResetWhileLogging() {
    // The single transfer after Reset runs before the boards are brought up again, so it meets a
    // library that was just reset. The second BringUp and Setup then start a full new run.
    return Seed(Rig::Default)
        .LogDepth(65)
        .LogDepth(3)
        .BringUp(0x3FF)
        .Setup(1, 2)
        .OpenLog(FileKind::Log2)
        .WriteDelay(10)
        .Transfers(10, 1, 2, 256, 256)
        .Reset()
        .Status(40)
        .Transfers(1, 1, 0, 256, 0)
        .BringUp(0x3FF)
        .Setup(1, 0)
        .OpenLog(FileKind::Log0)
        .Transfers(8, 1, 0, 1024, 0)
        .Reset()
        .LogDepth(0);
}

// Twelve boards on the bus: more than the board numbers 1 to 10 reach.
Seed TwelveBoards() {
    Seed twelve(Rig::TwelveBoards);
    // These bytes belong to the rig's description: two for each board, straight after the rig byte
    // and before the first operation. Moved behind FindBoards, they would be read as operations.
    for (int i = 0; i < kTwelveBoards; ++i) twelve.Raw({0x11, static_cast<uint8_t>(0x3A + i)});
    return twelve.FindBoards().Board(Op::GetHandle, 10).ReadLocal(10, 12);
}

// Board 1 is a valid number here but has no board behind it. Board search runs with and without a
// buffer, and the wait has no set-up before it.
Seed NoBoards() {
    return Seed(Rig::Empty).FindBoards().FindBoards(false).Board(Op::GetHandle, 1).Wait(1, 0);
}

// Every seed by its file name in the corpus.
const struct {
    // The name becomes the file name, so it must be unique or the later seed overwrites the
    // earlier. A seed function that is not listed here is not written.
    const char* name;
    Seed (*make)();
} kSeeds[] = {
    {"registers_and_control", RegistersAndControl},
    {"bad_board_numbers", BadBoardNumbers},
    {"acquire_one_board_logged", AcquireOneBoardLogged},
    {"acquire_two_boards_logged", AcquireTwoBoardsLogged},
    {"capacity_grows_between_setups", CapacityGrowsBetweenSetups},
    {"calibration", Calibration},
    {"interrupts_and_notification", InterruptsAndNotification},
    {"dma_channels", DmaChannels},
    {"failures_everywhere", FailuresEverywhere},
    {"events_cannot_be_created", EventsCannotBeCreated},
    {"slow_and_late_writer", SlowAndLateWriter},
    {"twelve_boards", TwelveBoards},
    {"no_boards", NoBoards},
    {"stalled_and_failing_writes", StalledAndFailingWrites},
    {"reset_while_logging", ResetWhileLogging},
    {"abandoned_writers", AbandonedWriters},
};

}  // namespace
}  // namespace qvx::fuzz

int main(int argc, char** argv) {
    using namespace qvx::fuzz;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    // A failure ends the process inside the loop: files already written stay, and later ones are
    // not made. Files of seeds no longer in the table are not removed.
    for (const auto& seed : kSeeds) Write(argv[1], seed.name, seed.make());
    return 0;
}
