// The operations of the fuzz input on the acquisition and the log files: set-up, the waits
// (made only when an interrupt will end them), the transfers and the log file opens.
#include <string>

#include "call_checks.h"
#include "call_runner.h"
#include "platform/fuzz_clock.h"
#include "qvx_tarnel.h"

namespace qvx::fuzz {

// Draws the arguments even for boards that are not valid, and passes the validity on to
// WithCluster, so refused set-ups are exercised as well as good ones.
void CallRunner::SetupInterrupts() {
    const int32_t boardA = in_.Pick(kBoards);
    const int32_t boardB = in_.Pick(kSecondBoards);
    const auto reserved = static_cast<int32_t>(in_.Pick(kRegisterValues));
    const std::string call = Describe("QVX_Setup_Interrupts", {boardA, boardB, reserved});
    watch_.ExpectSetup();
    const int64_t result = WithCluster(
        in_, watch_, books_, kNoWaitMs, call, ValidBoard(boardA) && ValidSecondBoard(boardB),
        [&](ErrorCluster* e) { return QVX_Setup_Interrupts(boardA, boardB, reserved, e); });
    Expect(result == 0 || result == 1, call, "a result other than 0 or 1");
    // From a successful set-up on, short sleeps need the fine timer.
    if (books_.LastCallAdded(QVX_STATUS_SETUPS_COMPLETED) != 0) {
        // The counter's gain in this call decides whether the timer is checked, not the result, so
        // a call that completed no set-up demands nothing of the timer.
        Expect(platform::fuzzclock::FineTimerRaised(), call,
               "a set-up completed and the timer resolution is not raised");
    }
}

// Decides whether a wait may be made at all. On true it has already called RaiseForWait(), so the
// caller must go on to make the wait; on false nothing was raised and the caller skips the call.
// Once NoteBlockingCall() has set blockingSpent_, the answer is false.
bool CallRunner::WakeableWait(int32_t boardB) {
    if (blockingSpent_) return false;
    // Any non-zero board B may make it a wait for two events.
    const bool bothEvents = boardB != 0;
    if (!watch_.WaitWakeable(bothEvents)) return false;
    watch_.RaiseForWait(bothEvents);
    return true;
}

// Takes a call's virtual time; at kSlowSeconds or more it sets blockingSpent_, so one slow call is
// enough to make WakeableWait() refuse the waits after it.
void CallRunner::NoteBlockingCall(const std::string& call, double seconds) {
    if (seconds < kSlowSeconds) return;
    Trace(call + " took " + std::to_string(seconds) + " s");
    blockingSpent_ = true;
}

void CallRunner::WaitForInterrupt() {
    const int32_t boardA = in_.Pick(kBoards);
    const int32_t boardB = in_.Pick(kSecondBoards);
    const std::string call = Describe("QVX_Wait_For_Interrupt", {boardA, boardB});
    const bool valid = ValidBoard(boardA) && ValidSecondBoard(boardB);
    // Only valid boards need an interrupt to end the wait. A call with a bad board number is made
    // regardless, because it must fail at once.
    if (valid && !WakeableWait(boardB)) {
        Trace(call + " skipped: no interrupt would end the wait");
        return;
    }
    books_.Before();
    Stopwatch clock;
    const int32_t result = QVX_Wait_For_Interrupt(boardA, boardB);
    const double seconds = clock.Seconds();
    const uint32_t boardAccessCalls = Sim_CallLogSize();
    watch_.Absorb();
    Trace(call + " -> " + std::to_string(result));
    Expect(result == 0 || result == 1, call, "a result other than 0 or 1");
    Expect(boardAccessCalls == 0, call, "a board-access call from a wait");
    if (!valid) {
        Expect(result == 0 && clock.Seconds() < kSlowSeconds, call,
               "a wait with a board number outside 1..10 that did not fail at once");
    }
    // A wait has no cluster, so After() checks the time and the counters but no report text.
    books_.After(call, nullptr, seconds, kInterruptWaitMs);
    NoteBlockingCall(call, seconds);
}

// Draws the arguments once and makes the same call up to repeats times, each with a fresh array
// and cluster. A turn that finds no wakeable wait still counts towards kMaxTransfers and ends the
// remaining repeats.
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
    // Added in 64 bits so that two large blocks cannot wrap: 0xFFFFFFFF and 1 give 0x100000000,
    // not 0. Without a board B its words do not count: 100 and 50 give 100.
    const uint64_t named = uint64_t{wordsA} + (boardB != 0 ? uint64_t{wordsB} : 0);
    const std::string call = Describe(
        "QVX_Wait_And_Transfer",
        {boardA, boardB, channelA, channelB, wordsA, wordsB, arrayKind == ArrayKind::Null ? 0 : 1});
    for (int i = 0; i < repeats && transfers_ < kMaxTransfers; ++i) {
        ++transfers_;
        if (valid && !WakeableWait(boardB)) {
            Trace(call + " skipped: no interrupt would end the wait");
            return;
        }
        CallerArray data(arrayKind, named);
        watch_.KeepSampling();
        // Replays the one cluster byte through a reader of its own, so every repeat gets the same
        // kind of cluster and takes nothing more from the input.
        const uint8_t choice[] = {clusterChoice};
        InputReader clusterInput(choice, sizeof choice);
        ClusterUse cluster(clusterInput.PickKind<ClusterKind>());
        books_.Before();
        const Stopwatch clock;
        const uint32_t result = QVX_Wait_And_Transfer(boardA, boardB, channelA, channelB, wordsA,
                                                      wordsB, data.get(), cluster.get());
        const double seconds = clock.Seconds();
        const uint32_t boardAccessCalls = Sim_CallLogSize();
        watch_.Absorb();
        Trace(call + Outcome(result, cluster));
        if (valid) {
            cluster.Check(call.c_str());
        } else {
            cluster.CheckRefusedBoard(call.c_str());
            Expect(boardAccessCalls == 0, call,
                   "a board-access call for a board number outside 1..10");
            Expect(seconds < kSlowSeconds, call, "a refused call that blocked");
        }
        ClusterUse* seen = cluster.get() != nullptr ? &cluster : nullptr;
        // After() has to come before Transfer(), which reads the counters that After() has just
        // stored. Transfer() also hashes the returned words, so data must still be alive; the log
        // files are later matched against these hashes.
        books_.After(call, seen, seconds, kTransferBoundMs);
        books_.Transfer(call, seen, result, wordsA, data.get());
        const uint32_t both = wordsA + wordsB;
        // With blocks of 100 and 50 words and a board B, 0, 100 and 150 pass; without a board B
        // only 0 and 100 do.
        Expect(result == 0 || result == wordsA || (boardB != 0 && result == both), call,
               "a result other than 0 or the words named");
        // Giving up on a writer stuck in its write is no time-out of the transfer's own.
        const bool abandoned = books_.LastCallAdded(QVX_STATUS_WRITERS_GIVEN_UP) != 0;
        // Without the deduction, a call that gave up on a writer could set blockingSpent_ and have
        // the later waits skipped.
        NoteBlockingCall(call, seconds - (abandoned ? kWriterPatienceMs * 1e-3 : 0.0));
    }
}

void CallRunner::OpenLogFile() {
    const FileKind file = in_.PickKind<FileKind>();
    const std::string call = Describe("QVX_Open_Log_File", {static_cast<int64_t>(file)});
    if (logOpens_ >= kMaxLogOpens) {
        // Uses up the byte that the cluster choice would have taken, so the operations after a
        // skipped open decode the same input bytes as after one that was made.
        in_.Byte();
        Trace(call + " skipped: enough log files for one input");
        return;
    }
    ++logOpens_;
    ClusterUse cluster(in_.PickKind<ClusterKind>());
    const char* name = HostSide::Get().FileName(file);
    if (name != nullptr) books_.Opening(name);
    books_.Before();
    const Stopwatch clock;
    const int32_t count = QVX_Open_Log_File(name, cluster.get());
    const double seconds = clock.Seconds();
    watch_.Absorb();
    Trace(call + Outcome(count, cluster));
    cluster.Check(call.c_str());
    Expect(count >= 0 && count <= kMaxLogFiles, call, "a count outside 0..1024");
    if (cluster.get() != nullptr) {
        Expect(count == 0 ? cluster.Reported() : cluster.NoReportButOwed(), call,
               "a failure without a report, or the reverse");
    }
    // A failed open closes the log files and stops the writer, as a close does.
    books_.After(
        call, cluster.get() != nullptr ? &cluster : nullptr, seconds,
        kOpenLogBoundMs + (count == 0 ? kWriterPatienceMs + books_.DrainAllowanceMs() : 0));
    // Must follow After(), since EndSession() takes the counters stored there as the session's
    // last. Only a successful open adds its name to the files compared when the session ends.
    if (count == 0) {
        books_.EndSession(call, SessionEnd::FailedOpen);
    } else {
        books_.ListedFile(name);
    }
}

void CallRunner::CloseLogFile() {
    const std::string call = "QVX_Close_Log_File()";
    books_.Before();
    const Stopwatch clock;
    QVX_Close_Log_File();
    const double seconds = clock.Seconds();
    watch_.Absorb();
    Trace(call);
    // DrainAllowanceMs() uses the ring size that Before() read. With no ring buffers it counts 2,
    // so a write delay of 5 ms and no stall give (2 + 2) * (5 + 10 + 1) = 64 ms.
    books_.After(call, nullptr, seconds, kWriterPatienceMs + books_.DrainAllowanceMs());
    books_.EndSession(call, SessionEnd::Close);
    Expect(!platform::fuzzclock::FineTimerRaised(), call, "the timer resolution stays raised");
}

// Readies boards 1 and 2 in a fixed order: find the boards, then for each get its handle, write
// its threshold and open DMA channel 0.
void CallRunner::BringUp() {
    const uint32_t threshold = in_.PickOnly(kThresholds);
    char report[kReportBytes];
    books_.Before();
    const Stopwatch clock;
    const int32_t found = QVX_FindBoards(report);
    Trace("BringUp: QVX_FindBoards -> " + std::to_string(found));
    for (int32_t board = 1; board <= 2; ++board) {
        // One cluster serves the three calls of a board; a new one per board keeps board 1's
        // errors out of board 2's calls.
        ClusterUse cluster(ClusterKind::Clean);
        const int32_t count = QVX_Get_Handle(cluster.get(), board);
        // 12 is the offset of InputBufferControl, whose threshold field holds the samples less
        // one: 255 stands for 256 samples.
        QVX_Write_Local32(board, cluster.get(), 12, threshold);
        const int32_t opened = QVX_Open_DMA_Channel(board, 0, cluster.get());
        watch_.Absorb();
        Trace("BringUp: board " + std::to_string(board) + ": open -> " + std::to_string(count) +
              ", threshold " + std::to_string(threshold) + ", DMA channel 0 -> " +
              std::to_string(opened) + Outcome(0, cluster));
        cluster.Check("BringUp");
    }
    // One Before() and After() pair spans all seven calls, so they share a single time bound. The
    // clusters were checked in the loop and are gone by now, hence the null.
    books_.After("BringUp", nullptr, clock.Seconds(), kNoWaitMs);
}

}  // namespace qvx::fuzz
