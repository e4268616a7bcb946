// Interrupts and notifications: the bridge's enables, registrations and their cancellation,
// the threshold and calibration sources, and DMA-done interrupts, seen through real events.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "sim_fixture.h"

namespace simtest {
namespace {

using qvx::platform::EventHandle;
using qvx::platform::WaitForEvent;
using qvx::platform::WaitResult;

// Drives the simulated board through its register, bridge and notification calls and watches
// whether a real event gets set. An interrupt passes through three gates: a source selected in the
// board's interrupt register, the bridge's enable for that kind of interrupt, and a registration
// that ties it to an event. Most tests open all three and then vary one, so that a missing event
// can be put down to that one. Counters and register peeks from the simulator show what the event
// alone cannot, such as how often it was set or whether the board asked at all.
constexpr uint32_t kGroup0Source1 = 0x001;
// Each group has its own hex digit in the interrupt register. The tests below find the group's
// request flag in the top bit of that digit: 0x080 for group 1, and 0x008 beside source 0x001 for
// group 0.
constexpr uint32_t kGroup1Source1 = 0x010;
constexpr uint32_t kGroup2Source1 = 0x100;

class NotificationTest : public SimulatorTest {
  protected:
    void SetUp() override {
        SimulatorTest::SetUp();
        board_ = Open(kFirstBoard);
        MakeIdle(board_);
    }
    // Adds the host enable to the sources, because the bridge passes nothing on for a source bit
    // alone or the host bit alone.
    void EnableAtBridge(uint8_t sources) {
        InterruptSelection selection = Selection(static_cast<uint8_t>(kHostEnable | sources));
        ASSERT_EQ(PlxPci_InterruptEnable(&board_, &selection), kApiSuccess);
    }
    // Registers a new event for the sources; the record stays for cancellation.
    EventHandle Register(uint8_t sources, NotifyObject* notify) {
        EventHandle event = NewEvent();
        *notify = NotifyFor(event);
        InterruptSelection selection = Selection(sources);
        // A non-fatal check, since the fatal ones return without a value and cannot be used in a
        // function that returns the event.
        EXPECT_EQ(ZR_RegisterForNotification(&board_, &selection, notify), kApiSuccess);
        return event;
    }
    // Blocks of 64 words raise the threshold interrupt.
    void SelectThresholdOf64() {
        // The register takes one less than the block size: 63 for blocks of 64 words.
        ASSERT_EQ(WriteRegister(board_, kInputBufferControl, 63), kApiSuccess);
        // Replaces the whole register, so selections in the other groups are dropped and the
        // group's request flag is written as 0.
        ASSERT_EQ(WriteRegister(board_, kInterruptControl, kGroup1Source1), kApiSuccess);
    }
    DeviceObject board_{};
};

struct BridgeCase {
    bool enabled;
    WaitResult expected;
};

// The parameter comes from WithParamInterface and not from TestWithParam, because the fixture
// already derives from the GoogleTest base class and a second copy of it would be ambiguous.
class ThresholdNotification : public NotificationTest,
                              public ::testing::WithParamInterface<BridgeCase> {};

TEST_P(ThresholdNotification, ReachesTheEventOnlyThroughTheBridgeEnable) {
    const BridgeCase& c = GetParam();
    SelectThresholdOf64();
    if (c.enabled) EnableAtBridge(kLocalInterrupt);
    NotifyObject notify{};
    EventHandle event = Register(kLocalInterrupt, &notify);
    ASSERT_EQ(WriteRegister(board_, kBoardControl, 1), kApiSuccess);
    // An expected event gets the long wait, which ends as soon as it comes. Expected silence uses
    // up its whole wait, so that one is short. The flag check that follows shows, in the disabled
    // case, that the board did ask and that the bridge held the interrupt back.
    EXPECT_EQ(WaitForEvent(event, c.enabled ? kLongWaitMs : kShortWaitMs), c.expected);
    // The board raises its request flag either way.
    ASSERT_TRUE(
        WaitUntil([] { return (Sim_PeekRegister(kFirstBoard, kInterruptControl) & 0x80) != 0; }));
}

INSTANTIATE_TEST_SUITE_P(Notifications, ThresholdNotification,
                         ::testing::Values(BridgeCase{true, WaitResult::Signalled},
                                           BridgeCase{false, WaitResult::TimedOut}));

TEST_F(NotificationTest, ThresholdRaisesOncePerBlockReadOut) {
    Sim_SetSampleRate(kFirstBoard, 20000);  // slow enough to stop near three blocks
    FillThenIdle(board_, kFirstBoard, 200);
    // Read once the board is idle, so the number no longer grows and fixes how many announcements
    // are due: with 210 words, three blocks and 18 words over.
    const uint32_t held = Sim_InputFifoCount(kFirstBoard);
    SelectThresholdOf64();
    EnableAtBridge(kLocalInterrupt);
    NotifyObject notify{};
    // The threshold was already passed when the source was selected, before the bridge was enabled
    // and the event registered. The first wait below requires that this earlier request still
    // arrives.
    EventHandle event = Register(kLocalInterrupt, &notify);
    DmaChannelProperties properties = LibraryDmaProperties();
    ASSERT_EQ(PlxPci_DmaChannelOpen(&board_, 0, &properties), kApiSuccess);

    // Each full block held is announced once; the next only after a block is read out.
    std::vector<uint32_t> block(64);
    for (uint32_t blocks = held / 64; blocks > 0; --blocks) {
        ASSERT_EQ(WaitForEvent(event, kLongWaitMs), WaitResult::Signalled) << blocks << " left";
        // A successful wait must use up the signal, or this second wait would see the same one
        // again. It ends in a timeout because the block has not been read out yet.
        EXPECT_EQ(WaitForEvent(event, kShortWaitMs), WaitResult::TimedOut) << blocks << " left";
        ASSERT_EQ(TransferIn(board_, 0, block.data(), 64, kLongWaitMs), kApiSuccess);
    }
    // The words left over are fewer than 64, so the last read must not bring another announcement.
    EXPECT_EQ(WaitForEvent(event, kShortWaitMs), WaitResult::TimedOut) << "less than a block";
}

TEST_F(NotificationTest, EachNewBlockIsAnnouncedEvenWhenNothingIsReadOut) {
    // A host whose transfer failed reads nothing; it must still hear of the next block.
    Sim_SetSampleRate(kFirstBoard, 5000);
    SelectThresholdOf64();
    EnableAtBridge(kLocalInterrupt);
    NotifyObject notify{};
    EventHandle event = Register(kLocalInterrupt, &notify);
    ASSERT_EQ(WriteRegister(board_, kBoardControl, 1), kApiSuccess);  // sampling
    ASSERT_EQ(WaitForEvent(event, kLongWaitMs), WaitResult::Signalled);
    // At 5000 words per second a block takes 12.8 ms. If the first event comes at 64 samples and
    // this count is read at 70, the second event at 128 gives a difference of 58; the limit of 32
    // leaves about 6.4 ms for a late read.
    const uint64_t generatedAtFirst = Sim_SamplesGenerated(kFirstBoard);
    ASSERT_EQ(WaitForEvent(event, kLongWaitMs), WaitResult::Signalled);
    // The first count was read a little after the first interrupt, so allow for the lag.
    EXPECT_GE(Sim_SamplesGenerated(kFirstBoard) - generatedAtFirst, 32u)
        << "announced again before another block had arrived";
}

TEST_F(NotificationTest, ClearingTheRequestFlagRearmsTheThreshold) {
    FillThenIdle(board_, kFirstBoard, 100);
    SelectThresholdOf64();
    EnableAtBridge(kLocalInterrupt);
    NotifyObject notify{};
    EventHandle event = Register(kLocalInterrupt, &notify);
    ASSERT_EQ(WaitForEvent(event, kLongWaitMs), WaitResult::Signalled);
    // Writes the selection back with the flag bit 0x80 at zero. The board is idle and at least one
    // full block is still held, so the second event can come only from the cleared flag.
    ASSERT_EQ(WriteRegister(board_, kInterruptControl, kGroup1Source1), kApiSuccess);
    EXPECT_EQ(WaitForEvent(event, kLongWaitMs), WaitResult::Signalled);
}

struct AutocalCase {
    uint32_t passed;
    uint32_t status;
};

class AutocalNotification : public NotificationTest,
                            public ::testing::WithParamInterface<AutocalCase> {};

TEST_P(AutocalNotification, EndsWithItsOutcomeAndAnInterrupt) {
    const AutocalCase& c = GetParam();
    // Sets the outcome in advance, so it must come before the write that starts the calibration.
    Sim_SetAutocal(kFirstBoard, 20, c.passed);
    ASSERT_EQ(WriteRegister(board_, kInterruptControl, kGroup0Source1), kApiSuccess);
    EnableAtBridge(kLocalInterrupt);
    NotifyObject notify{};
    EventHandle event = Register(kLocalInterrupt, &notify);
    ASSERT_EQ(WriteRegister(board_, kBoardControl, kAutocalStart), kApiSuccess);
    ASSERT_EQ(WaitForEvent(event, kLongWaitMs), WaitResult::Signalled);
    const uint32_t control = ReadOrZero(board_, kBoardControl);
    // Both bits are compared at once: the start bit must have cleared itself, and the status bit
    // is set for a pass and clear for a failure.
    EXPECT_EQ(control & (kAutocalStart | kAutocalStatus), c.status) << std::hex << control;
    // The selected source 0x001 is still there, with the group's request flag 0x008 added.
    EXPECT_EQ(ReadOrZero(board_, kInterruptControl), 0x009u);
}

INSTANTIATE_TEST_SUITE_P(Notifications, AutocalNotification,
                         ::testing::Values(AutocalCase{1, kAutocalStatus}, AutocalCase{0, 0}));

TEST_F(NotificationTest, CancellationStopsTheEvent) {
    ASSERT_EQ(WriteRegister(board_, kInterruptControl, kGroup2Source1), kApiSuccess);
    EnableAtBridge(kLocalInterrupt);
    NotifyObject notify{};
    EventHandle event = Register(kLocalInterrupt, &notify);
    Sim_RaiseSource(kFirstBoard, 2);
    // This first event shows that the whole path works, so the later silence can be put down to
    // the cancellation.
    ASSERT_EQ(WaitForEvent(event, kLongWaitMs), WaitResult::Signalled);

    ASSERT_EQ(ZR_CancelNotification(&board_, &notify), kApiSuccess);
    EXPECT_EQ(Sim_RegistrationCount(kFirstBoard), 0);
    // Taken after the cancellation and compared after the second raise, so a delivery to the
    // removed registration would show even if the event were missed.
    const uint32_t delivered = Sim_NotificationsDelivered(kFirstBoard);
    Sim_RaiseSource(kFirstBoard, 2);
    EXPECT_EQ(WaitForEvent(event, kShortWaitMs), WaitResult::TimedOut);
    EXPECT_EQ(Sim_NotificationsDelivered(kFirstBoard), delivered);
    EXPECT_EQ(ZR_CancelNotification(&board_, &notify),
              static_cast<uint32_t>(SIM_STATUS_NOT_REGISTERED));
}

TEST_F(NotificationTest, CancellationNeedsTheRegistrationsDevice) {
    NotifyObject notify{};
    Register(kLocalInterrupt, &notify);
    DeviceObject other = Open(kSecondBoard);
    // The record is valid but belongs to the first board. The attempt must leave it in place,
    // which the count at the end confirms.
    EXPECT_EQ(ZR_CancelNotification(&other, &notify),
              static_cast<uint32_t>(SIM_STATUS_NOT_REGISTERED));
    // A record that was filled in but never registered is refused in the same way.
    NotifyObject unknown = NotifyFor(NewEvent());
    EXPECT_EQ(ZR_CancelNotification(&board_, &unknown),
              static_cast<uint32_t>(SIM_STATUS_NOT_REGISTERED));
    EXPECT_EQ(Sim_RegistrationCount(kFirstBoard), 1);
}

TEST_F(NotificationTest, EachRegistrationOfOneEventStandsAlone) {
    ASSERT_EQ(WriteRegister(board_, kInterruptControl, kGroup2Source1), kApiSuccess);
    EnableAtBridge(kLocalInterrupt);
    NotifyObject first{};
    EventHandle event = Register(kLocalInterrupt, &first);
    NotifyObject second = NotifyFor(event);
    InterruptSelection local = Selection(kLocalInterrupt);
    ASSERT_EQ(ZR_RegisterForNotification(&board_, &local, &second), kApiSuccess);
    EXPECT_EQ(Sim_RegistrationCount(kFirstBoard), 2);

    Sim_RaiseSource(kFirstBoard, 2);
    // Two registrations set the same event, and one successful wait cannot tell one set from two,
    // so the delivery counter is used. It has to start at 0 for this test.
    ASSERT_TRUE(WaitUntil([] { return Sim_NotificationsDelivered(kFirstBoard) == 2; }));
    // A record names its own registration: cancelling it twice cannot end the other one.
    ASSERT_EQ(ZR_CancelNotification(&board_, &first), kApiSuccess);
    EXPECT_EQ(ZR_CancelNotification(&board_, &first),
              static_cast<uint32_t>(SIM_STATUS_NOT_REGISTERED));
    EXPECT_EQ(Sim_RegistrationCount(kFirstBoard), 1);
    EXPECT_EQ(ZR_CancelNotification(&board_, &second), kApiSuccess);
}

TEST_F(NotificationTest, RegistrationArgumentsAreChecked) {
    NotifyObject notify = NotifyFor(NewEvent());
    InterruptSelection none = Selection(0);
    InterruptSelection hostOnly = Selection(kHostEnable);
    InterruptSelection local = Selection(kLocalInterrupt);
    NotifyObject noEvent{};
    const auto invalid = static_cast<uint32_t>(SIM_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(ZR_RegisterForNotification(&board_, &none, &notify), invalid);
    // The host enable by itself names no interrupt source, so it is refused like an empty
    // selection.
    EXPECT_EQ(ZR_RegisterForNotification(&board_, &hostOnly, &notify), invalid);
    EXPECT_EQ(ZR_RegisterForNotification(&board_, &local, &noEvent), invalid);
    EXPECT_EQ(ZR_RegisterForNotification(&board_, nullptr, &notify), invalid);
    EXPECT_EQ(ZR_RegisterForNotification(&board_, &local, nullptr), invalid);
    EXPECT_EQ(ZR_CancelNotification(&board_, nullptr), invalid);
    // None of the refused calls may leave a registration behind.
    EXPECT_EQ(Sim_RegistrationCount(kFirstBoard), 0);
}

// A caller's own events (the virtual clock's) are set through its setter, and only through it.
std::atomic<int64_t> g_handleSet{0};
std::atomic<uint32_t> g_setterCalls{0};
// Stores the handle before raising the count, so a test that sees the count change also sees the
// handle that belongs to it. The state is global because the setter receives nothing but the event
// value.
void RecordSet(int64_t eventHandle) {
    g_handleSet.store(eventHandle);
    g_setterCalls.fetch_add(1);
}

TEST_F(NotificationTest, AnInstalledEventSetterSetsTheRegisteredEventInsteadOfTheSystem) {
    ASSERT_EQ(WriteRegister(board_, kInterruptControl, kGroup2Source1), kApiSuccess);
    EnableAtBridge(kLocalInterrupt);
    NotifyObject notify{};
    EventHandle event = Register(kLocalInterrupt, &notify);
    g_setterCalls.store(0);
    Sim_SetEventSetter(RecordSet);
    Sim_RaiseSource(kFirstBoard, 2);
    const bool called = WaitUntil([] { return g_setterCalls.load() != 0; });
    // Removed before the first assertion, so a failing one cannot leave the setter installed for
    // the tests that follow.
    Sim_SetEventSetter(nullptr);
    ASSERT_TRUE(called) << "the setter was never called";
    EXPECT_EQ(g_setterCalls.load(), 1u);
    EXPECT_EQ(g_handleSet.load(), qvx::platform::EventHandleToNotifyValue(event));
    EXPECT_EQ(WaitForEvent(event, kShortWaitMs), WaitResult::TimedOut) << "set by the system too";

    // Without the setter the system's event is set again.
    Sim_RaiseSource(kFirstBoard, 2);
    EXPECT_EQ(WaitForEvent(event, kLongWaitMs), WaitResult::Signalled);
    EXPECT_EQ(g_setterCalls.load(), 1u);
}

// A setter that takes its time, so that a cancellation comes while an event is being set.
std::atomic<bool> g_slowSetEntered{false};
std::atomic<bool> g_slowSetLeft{false};
// The two flags mark the start and end of the call, and the sleep between them gives the test time
// to cancel in the middle of it.
void SlowSet(int64_t) {
    g_slowSetEntered.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    g_slowSetLeft.store(true);
}

TEST_F(NotificationTest, ACancellationReturnsOnlyOnceTheEventBeingSetForItIsSet) {
    ASSERT_EQ(WriteRegister(board_, kInterruptControl, kGroup2Source1), kApiSuccess);
    EnableAtBridge(kLocalInterrupt);
    NotifyObject notify{};
    Register(kLocalInterrupt, &notify);
    // The flags are globals and keep their values from an earlier run of this test, for instance
    // when tests are repeated, so they are cleared before the setter is installed.
    g_slowSetEntered.store(false);
    g_slowSetLeft.store(false);
    Sim_SetEventSetter(SlowSet);
    Sim_RaiseSource(kFirstBoard, 2);
    const bool entered = WaitUntil([] { return g_slowSetEntered.load(); });
    // Cancels only if the setter is known to be running; otherwise the test would measure nothing,
    // and the assertion on entered reports it.
    const uint32_t status = entered ? ZR_CancelNotification(&board_, &notify) : kApiSuccess;
    // Has to be read directly after the cancellation. Any wait in between would let the setter
    // finish and hide an early return.
    const bool setBeforeReturn = g_slowSetLeft.load();
    // The setter stays installed until it has returned.
    WaitUntil([] { return g_slowSetLeft.load(); });
    Sim_SetEventSetter(nullptr);
    ASSERT_TRUE(entered) << "the setter was never called";
    EXPECT_EQ(status, kApiSuccess);
    EXPECT_TRUE(setBeforeReturn) << "the cancellation returned while its event was being set";
}

TEST_F(NotificationTest, RaisingAGroupThatSelectsNothingDoesNothing) {
    // Bridge and registration are both in place, so the unselected source is the only thing that
    // can stop the event.
    EnableAtBridge(kLocalInterrupt);
    NotifyObject notify{};
    EventHandle event = Register(kLocalInterrupt, &notify);
    Sim_RaiseSource(kFirstBoard, 2);
    EXPECT_EQ(WaitForEvent(event, kShortWaitMs), WaitResult::TimedOut);
    // The request flag stays clear too: a raise without a selection leaves no trace in the
    // register.
    EXPECT_EQ(Sim_PeekRegister(kFirstBoard, kInterruptControl), 0u);
}

struct EnableCase {
    uint8_t enable;
    uint8_t disable;
    uint32_t bridge;  // Sim_BridgeEnables afterwards
};

class BridgeEnables : public NotificationTest, public ::testing::WithParamInterface<EnableCase> {};

TEST_P(BridgeEnables, FollowTheSelectionBits) {
    const EnableCase& c = GetParam();
    InterruptSelection enable = Selection(c.enable);
    InterruptSelection disable = Selection(c.disable);
    ASSERT_EQ(PlxPci_InterruptEnable(&board_, &enable), kApiSuccess);
    // Disabling after enabling shows that only the named bits are taken away and the others stay.
    ASSERT_EQ(PlxPci_InterruptDisable(&board_, &disable), kApiSuccess);
    EXPECT_EQ(Sim_BridgeEnables(kFirstBoard), c.bridge)
        << std::hex << "enable 0x" << int{c.enable} << ", disable 0x" << int{c.disable};
}

// The rows tie selection bit 0x04 to bridge bit 0x1, 0x40 to 0x2 and 0x80 to 0x4. Enabling 0xC5
// gives 0x7; disabling 0x40 then leaves 0x5, and disabling 0x84 leaves 0x2. Bit 0x01 by itself
// enables none of them.
INSTANTIATE_TEST_SUITE_P(Notifications, BridgeEnables,
                         ::testing::Values(EnableCase{0x05, 0x00, 0x1}, EnableCase{0x41, 0x00, 0x2},
                                           EnableCase{0x81, 0x00, 0x4}, EnableCase{0xC5, 0x40, 0x5},
                                           EnableCase{0xC5, 0x84, 0x2},
                                           EnableCase{0x01, 0x00, 0x0}));

struct DmaDoneCase {
    uint8_t enable;  // bridge enable besides HostEnable
    uint32_t channel;
    WaitResult expected;
};

class DmaDoneNotification : public NotificationTest,
                            public ::testing::WithParamInterface<DmaDoneCase> {};

TEST_P(DmaDoneNotification, FollowsTheChannelsBridgeEnable) {
    const DmaDoneCase& c = GetParam();
    DmaChannelProperties properties = LibraryDmaProperties();
    ASSERT_EQ(PlxPci_DmaChannelOpen(&board_, c.channel, &properties), kApiSuccess);
    EnableAtBridge(c.enable);
    // The event is registered for the channel's own interrupt in each case, so the bridge enable
    // is what decides the outcome.
    const uint8_t source = c.channel == 0 ? kDma0Interrupt : kDma1Interrupt;
    NotifyObject notify{};
    EventHandle event = Register(source, &notify);
    const uint32_t words[4] = {1, 2, 3, 4};
    // The transfer must succeed even where no event is expected, so a timeout means the interrupt
    // was held back and not that the transfer failed.
    ASSERT_EQ(TransferOut(board_, c.channel, words, 4), kApiSuccess);
    const bool expectEvent = c.expected == WaitResult::Signalled;
    EXPECT_EQ(WaitForEvent(event, expectEvent ? kLongWaitMs : kShortWaitMs), c.expected)
        << "enable 0x" << std::hex << int{c.enable} << ", channel " << c.channel;
}

// The two silent rows enable the other channel's interrupt and the local one, so neither may stand
// in for the enable of the channel in use.
INSTANTIATE_TEST_SUITE_P(Notifications, DmaDoneNotification,
                         ::testing::Values(DmaDoneCase{kDma0Interrupt, 0, WaitResult::Signalled},
                                           DmaDoneCase{kDma1Interrupt, 1, WaitResult::Signalled},
                                           DmaDoneCase{kDma1Interrupt, 0, WaitResult::TimedOut},
                                           DmaDoneCase{kLocalInterrupt, 1, WaitResult::TimedOut}));

}  // namespace
}  // namespace simtest
