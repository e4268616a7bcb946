// The simulator replaying traces made here: the recorded statuses and records, departures with
// their trace position, transfers' words, notifications at their recorded moments, torn ends,
// the settings key, and several recorded threads. On the virtual clock, so waits cost nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "board_access.h"
#include "board_registers.h"
#include "crc32.h"
#include "platform/os_services.h"
#include "test_support.h"
#include "trace_builder.h"
#include "zreb_sim.h"

namespace replaytest {
namespace {

using qvx::trace::CallSections;
namespace platform = qvx::platform;

using board_regs::kInputDataPort;
constexpr uint64_t kPointer = 0x1000;  // any non-null address, as a trace records one
// Held as uint32_t, the type the register helpers below return, so that the checks compare like
// types; the other statuses are cast where they are compared.
constexpr uint32_t kSuccess = SIM_STATUS_SUCCESS;
// The three parts come back in the call log: a find logs 0x10B5 in args[1], an open logs 0x1A and
// 0x0F in args[0] and args[1]. A change here must be carried to the checks on those arguments.
const DeviceKey kBoardKey = KeyOf(0x1A, 0x0F, 0x10B5);
// The object that the recorded open hands out and the later recorded calls are made with. The
// replay gives it to the caller byte for byte, and a call made with it is logged as device 0.
const DeviceObject kBoardObject = ObjectNumbered(0x5A);

// The buffer starts zeroed, so the text is empty when nothing has been written to it. The text is
// read anew on every call, because a later departure or call can extend the message.
std::string ReplayMessage() {
    char text[1024] = {};
    Sim_LastReplayMessage(text, sizeof text);
    return text;
}

// The live side of AddRead: its space, size, access code and final flag must equal the 2, 4, 2 and
// 0 recorded there, or the read would depart. The recorded pointers are made up, so a match cannot
// depend on the addresses passed here.
uint32_t ReadRegister(DeviceObject& object, uint32_t offset, uint32_t* value) {
    return PlxPci_PciBarSpaceRead(&object, kRegisterSpace, offset, value, kRegisterBytes,
                                  kRegisterAccessCode, kRegisterFinalFlag);
}

// Find, open and a register read of the first board, as a simulator answers them.
void AddOpenedBoard(TraceBuilder& trace) {
    // The second argument is the index asked for, so a caller must look for device 0 to stay on
    // the trace. Trace calls count from zero: this find is call #0, the open #1, and whatever a
    // test adds next is #2.
    trace.Call(SIM_DEVICE_FIND, kSuccess, {kPointer, 0}, FindSections(kBoardKey));
    trace.Call(SIM_DEVICE_OPEN, kSuccess, {kPointer, kPointer},
               OpenSections(kBoardKey, kBoardObject));
}

// Adds one register read on the given recorded thread and returns the call's number, to which a
// notification can be tied. A status other than success goes to BarSections as false, so the word
// passed with it is not what the caller is meant to receive.
uint64_t AddRead(TraceBuilder& trace, uint32_t offset, uint32_t status, uint32_t word,
                 uint32_t thread = 1) {
    return trace.Call(SIM_BAR_READ, status, {kPointer, 2, offset, kPointer, 4, 2, 0},
                      BarSections(kBoardObject, status == kSuccess, word), thread);
}

// Holds what the replay tests share. A test builds a trace, starts it with Replay, then makes live
// calls in the recorded order, usually from OpenBoard on. Events come from NewEvent and belong to
// the fixture, which closes them after the simulator has been reset.
class ReplayTest : public qvx::test::SimTest {
  protected:
    void TearDown() override {
        // The reset comes first because a replay may still have a notification due for one of
        // these events; closing the handles before it would leave the simulator setting a closed
        // event. The base class tears down last.
        Sim_Reset();
        for (platform::EventHandle event : events_) platform::CloseEvent(event);
        SimTest::TearDown();
    }
    // Replays the trace; fails the test when it cannot be read.
    void Replay(const TraceBuilder& trace, const std::string& name) {
        // gtest's ASSERT macros need a function returning void, and on failure they leave this
        // helper, not the test that called it. The simulator's message is added to the failure
        // because it gives the reason.
        const std::string path = trace.Write(name);
        ASSERT_EQ(Sim_StartReplay(path.c_str()), 1) << ReplayMessage();
    }
    // Finds and opens the recorded board as a caller would.
    DeviceObject OpenBoard() {
        // Uses up the two calls AddOpenedBoard recorded, so the next live call is held against
        // trace call #2. The checks are EXPECT because a function that returns a value cannot use
        // ASSERT.
        DeviceKey key{};
        EXPECT_EQ(PlxPci_DeviceFind(&key, 0), kSuccess);
        DeviceObject object{};
        EXPECT_EQ(PlxPci_DeviceOpen(&key, &object), kSuccess);
        return object;
    }
    platform::EventHandle NewEvent() {
        // Auto-reset: a wait that succeeds clears the event, so a second successful wait proves a
        // second notification. The handle is kept in events_ for TearDown to close, and the caller
        // must not close it.
        events_.push_back(platform::CreateAutoResetEvent());
        return events_.back();
    }

  private:
    std::vector<platform::EventHandle> events_;
};

// Records five calls, two of them failures, and makes the same five live. The results are checked
// first at the caller's side and then in the simulator's call log, where entry n belongs to the
// nth call.
TEST_F(ReplayTest, AnswersWithTheRecordedStatusesAndRecordsAndLogsAsTheSimulatorDoes) {
    TraceBuilder trace;
    AddOpenedBoard(trace);
    AddRead(trace, 4, kSuccess, 0xCAFE0010);
    AddRead(trace, 12, 0x366, 0);
    trace.Call(SIM_DEVICE_FIND, SIM_STATUS_NO_MORE_DEVICES, {kPointer, 3}, CallSections{});
    Replay(trace, "replay_answers.trace");
    EXPECT_EQ(Sim_ReplayCallsLeft(), 5u);

    DeviceKey key{};
    ASSERT_EQ(PlxPci_DeviceFind(&key, 0), kSuccess);
    EXPECT_EQ(std::memcmp(&key, &kBoardKey, sizeof key), 0) << "the recorded key";
    DeviceObject object{};
    ASSERT_EQ(PlxPci_DeviceOpen(&key, &object), kSuccess);
    EXPECT_EQ(std::memcmp(&object, &kBoardObject, sizeof object), 0) << "the recorded object";
    uint32_t value = 0;
    EXPECT_EQ(ReadRegister(object, 4, &value), kSuccess);
    EXPECT_EQ(value, 0xCAFE0010u);
    // A value the trace does not hold, so that a word written by the failed read would show.
    value = 0x1234;
    EXPECT_EQ(ReadRegister(object, 12, &value), 0x366u);
    EXPECT_EQ(value, 0x1234u) << "a failed read keeps the caller's word";
    DeviceKey none{};
    EXPECT_EQ(PlxPci_DeviceFind(&none, 3), uint32_t(SIM_STATUS_NO_MORE_DEVICES));

    EXPECT_EQ(Sim_ReplayCallsLeft(), 0u);
    EXPECT_EQ(Sim_ReplayDepartures(), 0u) << ReplayMessage();
    // The call log holds what the simulator's own calls would have logged.
    ASSERT_EQ(Sim_CallLogSize(), 5u);
    const SimCall find = qvx::test::CallAt(0);
    EXPECT_EQ(find.device, 0);
    // The log describes the device found, not the caller's raw arguments: this is the third part
    // of kBoardKey.
    EXPECT_EQ(find.args[1], 0x10B5u);
    const SimCall open = qvx::test::CallAt(1);
    EXPECT_EQ(open.device, 0);
    EXPECT_EQ(open.args[0], 0x1Au);
    EXPECT_EQ(open.args[1], 0x0Fu);
    const SimCall read = qvx::test::CallAt(2);
    EXPECT_EQ(read.device, 0) << "the object the recorded open gave names device 0";
    EXPECT_EQ(read.args[1], 4u);
    EXPECT_EQ(read.args[5], 0xCAFE0010u);
    EXPECT_EQ(qvx::test::CallAt(3).status, 0x366u);
    // The log has 0 for the failed read's word, although the caller's variable still holds 0x1234.
    EXPECT_EQ(qvx::test::CallAt(3).args[5], 0u);
    EXPECT_EQ(qvx::test::CallAt(4).device, -1) << "no device was found at index 3";
    EXPECT_EQ(qvx::test::CallAt(4).args[1], 0xFFFFu);
}

// Each case: the call made where the trace has a read of offset 4 as its third call.
struct DepartureCase {
    const char* name;
    bool readFirst;  // the recorded read is made first, so the case's call is past the end
    // SIM_BAR_WRITE makes the test write; any other value makes it read.
    SimFunction function;
    uint32_t offset;
    // Sought as a part of the message, since the trace's path stands in the message as well.
    const char* expected;
};

// The positions follow from the trace the test builds: find is #0, open #1 and the read of offset
// 4 is #2. Past the end there is no call to name, so the message gives the trace's length, 3
// calls.
const DepartureCase kDepartures[] = {
    {"another function", false, SIM_BAR_WRITE, 4,
     "departs at trace call #2: PlxPci_PciBarSpaceWrite called, the trace has "
     "PlxPci_PciBarSpaceRead"},
    {"another offset", false, SIM_BAR_READ, 8,
     "departs at trace call #2: PlxPci_PciBarSpaceRead with other arguments: offset 0x8 (the "
     "trace: 0x4)"},
    {"past the end", true, SIM_BAR_READ, 4,
     "departs at the end of the trace (3 calls): PlxPci_PciBarSpaceRead called"},
};

// Plays one short trace afresh for each case, makes the departing call, and then shows that the
// recorded read can still be answered. Starting a replay also starts its departure count anew,
// which is why each round expects exactly 1.
TEST_F(ReplayTest, DepartingCallsAreReportedWithTheirPositionAndConsumeNothing) {
    for (const DepartureCase& departure : kDepartures) {
        SCOPED_TRACE(departure.name);
        TraceBuilder trace;
        AddOpenedBoard(trace);
        AddRead(trace, 4, kSuccess, 77);
        Replay(trace, "replay_departs.trace");
        DeviceObject object = OpenBoard();
        uint32_t value = 0;
        if (departure.readFirst) {
            ASSERT_EQ(ReadRegister(object, 4, &value), kSuccess);
        }

        // The word to write in the write case and the target of the read in the others.
        uint32_t word = 5;
        const uint32_t status =
            departure.function == SIM_BAR_WRITE
                ? PlxPci_PciBarSpaceWrite(&object, 2, departure.offset, &word, 4, 2, 0)
                : ReadRegister(object, departure.offset, &word);
        EXPECT_EQ(status, uint32_t(SIM_STATUS_REPLAY_DEPARTED));
        EXPECT_EQ(Sim_ReplayDepartures(), 1u);
        const std::string message = ReplayMessage();
        EXPECT_NE(message.find(departure.expected), std::string::npos) << message;
        EXPECT_NE(message.find("replay_departs.trace"), std::string::npos) << message;
        // A departing call is logged too, as the newest entry, with the function that was called
        // and not the one the trace has.
        const SimCall logged = qvx::test::CallAt(Sim_CallLogSize() - 1);
        EXPECT_EQ(logged.status, uint32_t(SIM_STATUS_REPLAY_DEPARTED));
        EXPECT_EQ(logged.function, departure.function);

        // The recorded call is still the next one.
        if (!departure.readFirst) {
            EXPECT_EQ(ReadRegister(object, 4, &value), kSuccess);
            EXPECT_EQ(value, 77u);
        }
        // Zero on both paths: the recorded read was used up either before the departing call or
        // just above.
        EXPECT_EQ(Sim_ReplayCallsLeft(), 0u);
        EXPECT_EQ(Sim_ReplayDepartures(), 1u);
    }
}

// Covers four kinds of recorded transfer, trace calls #2 to #5: one with its words, one with a
// summary the pattern fits, one with a summary it does not fit, and one that failed.
TEST_F(ReplayTest, TransfersGetTheRecordedWordsOrThePatternTheirChecksumNames) {
    // The recorded size, 4 words of 4 bytes, must equal the live descriptor's 16. The recorded
    // buffer address is a placeholder and differs from the live one without causing a departure.
    DmaTransferDescriptor descriptor{kPointer, 0, kInputDataPort, 4 * 4, kDirectionFromBoard};
    const std::vector<uint32_t> kept = {0x10000007, 0x10000008, 0x10000009, 0x1000000A};
    std::vector<uint32_t> pattern(4);
    // The run starts at 500, and neither that number nor the 2 is written to the trace: the replay
    // has to find the words from the summary's count, checksum, first and last word.
    for (uint32_t i = 0; i < 4; ++i) pattern[i] = SimPatternWord(2, 500 + i);
    TraceBuilder trace;
    AddOpenedBoard(trace);
    trace.Call(SIM_DMA_TRANSFER, kSuccess, {kPointer, 0, kPointer, 2000},
               TransferSections(kBoardObject, descriptor), 1, kept);
    // Beyond the tracer's limit: a summary whose checksum the pattern gives, then one it
    // does not (the board sent other data).
    for (const uint32_t crc : {qvx::trace::Crc32(pattern.data(), 16), 0xBADu}) {
        // Both rounds record the same first and last pattern word and differ in the checksum
        // alone. The first takes it over the pattern's 16 bytes; 0xBAD stands for data that was
        // not the pattern.
        CallSections summed = TransferSections(kBoardObject, descriptor);
        summed.dmaSummary = qvx::trace::DmaSummary{4, crc, pattern.front(), pattern.back(), 1};
        summed.Mark(qvx::trace::SectionKind::kDmaSummary);
        trace.Call(SIM_DMA_TRANSFER, kSuccess, {kPointer, 0, kPointer, 2000}, summed);
    }
    trace.Call(SIM_DMA_TRANSFER, SIM_STATUS_TIMEOUT, {kPointer, 0, kPointer, 2000},
               TransferSections(kBoardObject, descriptor));
    Replay(trace, "replay_words.trace");
    DeviceObject object = OpenBoard();

    std::vector<uint32_t> words(4, 0xEEEEEEEE);
    auto transfer = [&] {
        // Refilled before every transfer, so that words left from the one before cannot pass for
        // newly delivered ones.
        std::fill(words.begin(), words.end(), 0xEEEEEEEE);
        DmaTransferDescriptor live{reinterpret_cast<uintptr_t>(words.data()), 0, kInputDataPort, 16,
                                   kDirectionFromBoard};
        return PlxPci_DmaTransferUserBuffer(&object, 0, &live, 2000);
    };
    EXPECT_EQ(transfer(), kSuccess);
    EXPECT_EQ(words, kept);
    EXPECT_EQ(transfer(), kSuccess);
    EXPECT_EQ(words, pattern);
    EXPECT_EQ(Sim_ReplayDepartures(), 0u) << ReplayMessage();
    // Unlike a departing call, this one is answered and used up: the caller gets success and the
    // pattern's words, and the mismatch shows in the departure count and the message.
    EXPECT_EQ(transfer(), kSuccess) << "a data difference keeps the recorded status";
    EXPECT_EQ(words, pattern);
    EXPECT_EQ(Sim_ReplayDepartures(), 1u);
    EXPECT_NE(ReplayMessage().find("trace call #4: the pattern's 4 words do not give the recorded "
                                   "checksum"),
              std::string::npos)
        << ReplayMessage();
    EXPECT_EQ(transfer(), uint32_t(SIM_STATUS_TIMEOUT)) << "the recorded DMA failure";
    EXPECT_EQ(words, std::vector<uint32_t>(4, 0xEEEEEEEE)) << "a failed transfer moves nothing";
    // The log keeps the requested size, 4 words or 16 bytes, even though the transfer failed.
    EXPECT_EQ(qvx::test::CallAt(Sim_CallLogSize() - 1).args[5], 16u);
}

TEST_F(ReplayTest, NotificationsComeAtTheirRecordedMomentsAndNotAfterTheCancellation) {
    // The event's value in the recording. It is no handle of this process: the replay has to set
    // the event given at the live registration in its place.
    constexpr int64_t kRecordedEvent = 0x7700;
    const InterruptSelection local = SelectionOf(kLocalInterrupt);
    TraceBuilder trace;
    AddOpenedBoard(trace);
    // The number of this call, which the notification below is timed from. Times are in
    // nanoseconds.
    const uint64_t registration =
        trace.Call(SIM_REGISTER_NOTIFICATION, kSuccess, {kPointer, kPointer, kPointer},
                   RegisterSections(kBoardObject, local, kRecordedEvent, 0x4E));
    trace.Notification(registration, 50000000, kRecordedEvent);  // 50 ms after the registration
    // The next notification comes 5 ms after this read. The cancellation is the call right after
    // it, so read + 1 is the cancellation's number.
    const uint64_t read = AddRead(trace, 4, kSuccess, 0x80);
    trace.Notification(read, 5000000, kRecordedEvent);
    trace.Call(SIM_CANCEL_NOTIFICATION, kSuccess, {kPointer, kPointer},
               CancelSections(kBoardObject, kRecordedEvent, 0x4E));
    // Set after the cancellation in the recording: the replay must not set a cancelled event.
    trace.Notification(read + 1, 1000000, kRecordedEvent);
    Replay(trace, "replay_notify.trace");
    DeviceObject object = OpenBoard();

    platform::EventHandle event = NewEvent();
    InterruptSelection selection = local;
    NotifyObject notify{};
    notify.eventHandle = platform::EventHandleToNotifyValue(event);
    // This departs without using up a recorded call, so the registration that follows still finds
    // its place in the trace.
    ASSERT_EQ(PlxPci_InterruptEnable(&object, &selection), uint32_t(SIM_STATUS_REPLAY_DEPARTED))
        << "not in the trace";
    ASSERT_EQ(ZR_RegisterForNotification(&object, &selection, &notify), kSuccess);
    EXPECT_EQ(notify.driverPart[0], 0x4E) << "the recorded driver part";
    EXPECT_EQ(notify.eventHandle, platform::EventHandleToNotifyValue(event))
        << "the caller's event";
    // The notification is due 50 ms after the registration. This wait ends at 40 ms, and the next
    // one, which may last until 70 ms, spans the moment.
    EXPECT_EQ(platform::WaitForEvent(event, 40), platform::WaitResult::TimedOut) << "too early";
    EXPECT_EQ(platform::WaitForEvent(event, 30), platform::WaitResult::Signalled);
    uint32_t value = 0;
    ASSERT_EQ(ReadRegister(object, 4, &value), kSuccess);
    // The earlier wait cleared the event, so this signal is the one tied to the read, due 5 ms
    // after it.
    EXPECT_EQ(platform::WaitForEvent(event, 100), platform::WaitResult::Signalled);
    ASSERT_EQ(ZR_CancelNotification(&object, &notify), kSuccess);
    // The recording has a notification 1 ms after the cancellation, well inside this wait, so the
    // timeout shows that it was held back.
    EXPECT_EQ(platform::WaitForEvent(event, 100), platform::WaitResult::TimedOut);
    EXPECT_EQ(Sim_ReplayCallsLeft(), 0u);
}

TEST_F(ReplayTest, AStuckInterruptLeavesTheWaitToTimeOut) {
    // Registered, and then nothing came: the recording's wait timed out.
    TraceBuilder trace;
    AddOpenedBoard(trace);
    // No notification is tied to this registration, so nothing may set the event however long the
    // wait lasts.
    trace.Call(SIM_REGISTER_NOTIFICATION, kSuccess, {kPointer, kPointer, kPointer},
               RegisterSections(kBoardObject, SelectionOf(kLocalInterrupt), 0x7700, 1));
    Replay(trace, "replay_stuck.trace");
    DeviceObject object = OpenBoard();
    platform::EventHandle event = NewEvent();
    InterruptSelection selection = SelectionOf(kLocalInterrupt);
    NotifyObject notify{};
    notify.eventHandle = platform::EventHandleToNotifyValue(event);
    ASSERT_EQ(ZR_RegisterForNotification(&object, &selection, &notify), kSuccess);
    EXPECT_EQ(platform::WaitForEvent(event, 5000), platform::WaitResult::TimedOut);
}

TEST_F(ReplayTest, ATornOrMissingEndKeepsTheCallsBeforeItAndSaysSo) {
    TraceBuilder trace;
    AddOpenedBoard(trace);
    AddRead(trace, 4, kSuccess, 9);
    // The 10 makes the written file end torn: the read, its third call, is lost, while find and
    // open remain. Hence 2 calls left below, against 3 when the same trace is written whole.
    const std::string path = trace.Write("replay_torn.trace", 10);
    ASSERT_EQ(Sim_StartReplay(path.c_str()), 1);
    EXPECT_EQ(Sim_ReplayCallsLeft(), 2u);
    const std::string message = ReplayMessage();
    EXPECT_NE(message.find("torn"), std::string::npos) << message;
    EXPECT_NE(message.find("the calls before it are replayed"), std::string::npos) << message;
    // The two calls that were kept must still be answered; the object itself is not needed.
    OpenBoard();
    EXPECT_EQ(Sim_ReplayDepartures(), 0u);

    // Whole, but without the end record an orderly end writes.
    ASSERT_EQ(Sim_StartReplay(trace.Write("replay_no_end.trace").c_str()), 1);
    EXPECT_EQ(Sim_ReplayCallsLeft(), 3u);
    EXPECT_NE(ReplayMessage().find("no end record: the host stopped abruptly"), std::string::npos)
        << ReplayMessage();
}

TEST_F(ReplayTest, LostRecordsAreReported) {
    TraceBuilder trace;
    AddOpenedBoard(trace);
    // The count given here is the number the message must name. Lost records do not keep the
    // replay from starting.
    trace.Dropped(3);
    ASSERT_EQ(Sim_StartReplay(trace.Write("replay_dropped.trace").c_str()), 1);
    EXPECT_NE(ReplayMessage().find("lost 3 records"), std::string::npos) << ReplayMessage();
}

// A replay test with a trace that cannot be read must fail, not pass on the simulated boards.
TEST_F(ReplayTest, ATraceThatCannotBeReadFailsEveryCallAndSaysWhyAtTheFirst) {
    TraceBuilder trace;
    // The trace is sound until one byte is changed, so the header's checksum is the sole cause of
    // the refusal.
    AddOpenedBoard(trace);
    const std::string damaged = trace.Write("replay_damaged_header.trace");
    // Opens for update: a mode that truncates would leave an empty file instead of a damaged one.
    std::FILE* file = std::fopen(damaged.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    std::fseek(file, 40, SEEK_SET);  // inside the host's name, under the header's CRC
    std::fputc('#', file);
    std::fclose(file);
    struct Case {
        std::string path;
        const char* problem;
    };
    const Case cases[] = {
        {damaged, "has a damaged trace header"},
        {::testing::TempDir() + "no_such_replay.trace", "no_such_replay.trace cannot be read"},
        {::testing::TempDir(), "cannot be read: a folder, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ::testing::internal::CaptureStderr();
        // A failed start still takes effect: from here on the board-access calls are refused, and
        // the departure count starts again for each case.
        EXPECT_EQ(Sim_StartReplay(c.path.c_str()), 0);
        DeviceKey key{};
        EXPECT_EQ(PlxPci_DeviceFind(&key, 0), uint32_t(SIM_STATUS_REPLAY_UNREADABLE));
        // Index 2 is asked for because the simulated boards do have a device there, as the check
        // after the reset shows. An answer from them would therefore be a success.
        EXPECT_EQ(PlxPci_DeviceFind(&key, 2), uint32_t(SIM_STATUS_REPLAY_UNREADABLE))
            << "never the default rig";
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("the replay cannot start: trace "), std::string::npos) << said;
        EXPECT_NE(said.find(c.problem), std::string::npos) << said;
        EXPECT_NE(said.find("PlxPci_DeviceFind and every board-access call after it fail with "
                            "status 613"),
                  std::string::npos)
            << said;
        // Searches from the end of the first line on, so a second announcement, made at the second
        // call, would be found.
        EXPECT_EQ(said.find("the replay cannot start", said.find('\n')), std::string::npos)
            << "said once, at the first call: " << said;
        EXPECT_NE(ReplayMessage().find(c.problem), std::string::npos) << ReplayMessage();
        EXPECT_EQ(Sim_ReplayDepartures(), 2u) << "both calls counted";
    }
    // Needed before the last check: the refusal outlasts the loop and ends with the reset.
    Sim_Reset();
    DeviceKey key{};
    EXPECT_EQ(PlxPci_DeviceFind(&key, 2), kSuccess) << "a reset ends the refusal";
}

// On standard error, each a whole line: the replay at its first call, the first departure
// alone, and at the replay's end the calls that followed it.
TEST_F(ReplayTest, SaysWhatItReplaysAndADepartureOnceWithWhatFollowed) {
    TraceBuilder trace;
    AddOpenedBoard(trace);
    AddRead(trace, 4, kSuccess, 7);
    // On a second recorded thread and never asked for here. It accounts for the 4 calls of 2
    // threads in the message, and a trace with several threads has departures name theirs.
    AddRead(trace, 8, kSuccess, 7, 2);
    const std::string path = trace.Write("replay_messages.trace");
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(Sim_StartReplay(path.c_str()), 1);
    const std::string beforeCalls = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(beforeCalls, "") << "nothing is said before the first call";

    ::testing::internal::CaptureStderr();
    DeviceObject object = OpenBoard();
    uint32_t value = 0;
    EXPECT_EQ(ReadRegister(object, 12, &value), uint32_t(SIM_STATUS_REPLAY_DEPARTED));
    // Departs as well but must print nothing: the text captured below is compared whole, so an
    // extra line would fail it.
    EXPECT_EQ(ReadRegister(object, 16, &value), uint32_t(SIM_STATUS_REPLAY_DEPARTED));
    EXPECT_EQ(ReadRegister(object, 4, &value), kSuccess) << "back on the trace";
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said,
              "ZRebApi simulator: replaying " + path +
                  ": 4 calls of 2 threads, 0 notifications\n"
                  "ZRebApi simulator: the trace has no end record: the host stopped abruptly (it "
                  "crashed or was killed), and its last calls may be missing\n"
                  "ZRebApi simulator: replay of " +
                  path +
                  " departs at trace call #2 (thread 1): PlxPci_PciBarSpaceRead with other "
                  "arguments: "
                  "offset 0xc (the trace: 0x4)\n");
    EXPECT_EQ(Sim_ReplayDepartures(), 2u);
    // The two calls after the first departure are the reads of offsets 16 and 4, and the first of
    // these departed too.
    const std::string summary = "; 2 calls followed it, 1 of them departing too";
    EXPECT_NE(ReplayMessage().find(summary), std::string::npos) << ReplayMessage();

    ::testing::internal::CaptureStderr();
    // The reset ends the replay, and that is when the summary is printed. It must happen inside
    // the capture, not be left to TearDown.
    Sim_Reset();
    const std::string atEnd = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(atEnd.find("departs at trace call #2"), std::string::npos) << atEnd;
    EXPECT_NE(atEnd.find(summary + "\n"), std::string::npos) << atEnd;
}

TEST_F(ReplayTest, TheSettingsFileNamesATraceBesideIt) {
    TraceBuilder trace;
    AddOpenedBoard(trace);
    // Written under the bare name the settings text uses, so the name has to be resolved from the
    // settings file's folder.
    trace.Write("replay_keyed.trace");
    // What one settings text must lead to. A null problem means that no message is checked;
    // refused tells whether board-access calls fail afterwards, which is not the same as the file
    // failing to load.
    struct Case {
        const char* text;
        int32_t loaded;
        uint32_t callsLeft;
        const char* problem;
        bool refused;
    };
    // A missing trace and a value of the wrong type both fail the load, but only the missing trace
    // makes the calls fail. Its text also sets a sample rate of 10, which must not reach the
    // board.
    const Case cases[] = {
        {"replay = \"replay_keyed.trace\"\n", 1, 2, nullptr, false},
        {"replay = \"missing.trace\"\n\n[board]\nsample_rate = 10\n", 0, 0,
         "line 1, key replay: trace ", true},
        {"replay = 3\n", 0, 0, "line 1, key replay: must be a quoted text", false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.text);
        const std::string path = ::testing::TempDir() + "replay_settings.toml";
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs(item.text, file);
        std::fclose(file);
        EXPECT_EQ(Sim_LoadSettings(path.c_str()), item.loaded);
        // The first case's find leaves one of its two calls unused, so the 0 in the second case
        // shows that a failed load also ends the replay before it.
        EXPECT_EQ(Sim_ReplayCallsLeft(), item.callsLeft);
        if (item.problem != nullptr) {
            char message[1024] = {};
            Sim_LastSettingsMessage(message, sizeof message);
            EXPECT_NE(std::string(message).find(item.problem), std::string::npos) << message;
            SimBoardSettings board{};
            ASSERT_EQ(Sim_GetBoardSettings(0, &board), 1);
            // The rate the board has without settings, not the 10 of the second case.
            EXPECT_EQ(board.sampleRate, 100000u) << "nothing of a bad file is applied";
        }
        // A trace the file names but cannot be read fails every call: no default rig.
        DeviceKey key{};
        // In the first case the trace answers this find, in the third the simulated board does.
        // The third also shows that the refusal from the second case does not carry over.
        EXPECT_EQ(PlxPci_DeviceFind(&key, 0),
                  item.refused ? uint32_t(SIM_STATUS_REPLAY_UNREADABLE) : kSuccess);
    }
}

// Plays the same three reads recorded on two threads and then on one. A live thread follows one
// recorded thread's calls, so the order between threads is free and the order within one is not.
TEST_F(ReplayTest, RecordedThreadsKeepTheirOwnOrderWhateverTheInterleaving) {
    for (const bool twoThreads : {true, false}) {
        SCOPED_TRACE(twoThreads ? "two recorded threads" : "one recorded thread");
        TraceBuilder trace;
        AddOpenedBoard(trace);
        AddRead(trace, 0, kSuccess, 100, 1);
        // The recorded thread of this read is the sole difference between the two rounds.
        AddRead(trace, 4, kSuccess, 104, twoThreads ? 2 : 1);
        AddRead(trace, 8, kSuccess, 108, 1);
        Replay(trace, "replay_threads.trace");
        DeviceObject object = OpenBoard();
        uint32_t value = 0;
        // The second thread's read first, from another thread of this process.
        uint32_t otherStatus = 0;
        std::thread other([&] { otherStatus = ReadRegister(object, 4, &value); });
        // Joined before value or otherStatus is looked at, so the two threads never use them at
        // the same time.
        other.join();
        if (twoThreads) {
            // The new live thread takes recorded thread 2, whose first call is this read, although
            // the read of offset 0 comes earlier in the trace and is still open.
            EXPECT_EQ(otherStatus, kSuccess) << ReplayMessage();
            EXPECT_EQ(value, 104u);
            EXPECT_EQ(ReadRegister(object, 0, &value), kSuccess);
            EXPECT_EQ(value, 100u);
            EXPECT_EQ(ReadRegister(object, 8, &value), kSuccess);
            EXPECT_EQ(Sim_ReplayDepartures(), 0u) << ReplayMessage();
        } else {
            // With one recorded thread the next call is the read of offset 0, trace call #2,
            // whichever live thread asks, so offset 4 departs.
            EXPECT_EQ(otherStatus, uint32_t(SIM_STATUS_REPLAY_DEPARTED));
            EXPECT_NE(ReplayMessage().find("trace call #2: PlxPci_PciBarSpaceRead with other "
                                           "arguments: offset 0x4 (the trace: 0x0)"),
                      std::string::npos)
                << ReplayMessage();
        }
    }
}

TEST_F(ReplayTest, TheControlApiStillWorksAndItsFaultsApplyOnTop) {
    TraceBuilder trace;
    AddOpenedBoard(trace);
    AddRead(trace, 4, kSuccess, 42);
    Replay(trace, "replay_control.trace");
    DeviceObject object = OpenBoard();
    // Hits the next register read once; the same read made again is answered from the trace.
    Sim_InjectFault(SIM_BAR_READ, 1, 0, 0x399);
    uint32_t value = 0;
    EXPECT_EQ(ReadRegister(object, 4, &value), 0x399u) << "the injected fault";
    EXPECT_EQ(Sim_ReplayCallsLeft(), 1u) << "an injected call consumes nothing";
    EXPECT_EQ(ReadRegister(object, 4, &value), kSuccess);
    EXPECT_EQ(value, 42u);
    // Injected calls count like replayed ones: two reads here, and four calls in total with the
    // find and the open.
    EXPECT_EQ(Sim_CallCount(SIM_BAR_READ), 2u);
    EXPECT_EQ(Sim_TotalCallCount(), 4u);
    // The simulator's registers can still be set and read back while a trace is being replayed.
    Sim_PokeRegister(0, 4, 0x55);
    EXPECT_EQ(Sim_PeekRegister(0, 4), 0x55u);
    Sim_Reset();
    EXPECT_EQ(Sim_ReplayCallsLeft(), 0u);
    DeviceKey key{};
    // The trace had no find for index 2, so this success comes from the simulated boards.
    EXPECT_EQ(PlxPci_DeviceFind(&key, 2), kSuccess) << "a reset ends the replay";
}

}  // namespace
}  // namespace replaytest
