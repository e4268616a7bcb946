// The simulator on the fuzz build's virtual clock, as the fuzzer runs it: it starts no thread,
// the clock's timer delivers its interrupts at the virtual time they are due, and a transfer
// sleeps until its words are due; the words are the board's pattern, whatever the clock.
#include <dirent.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/fuzz_clock.h"
#include "platform/os_services.h"
#include "sim_fixture.h"

namespace simtest {
namespace {

using qvx::platform::EventHandle;
using qvx::platform::WaitForEvent;
using qvx::platform::WaitResult;
namespace fuzzclock = qvx::platform::fuzzclock;

constexpr uint64_t kMs = 1000000;
constexpr uint32_t kRate = 1000;            // words per second: one per virtual millisecond
constexpr uint32_t kGroup0Source1 = 0x001;  // calibration done
constexpr uint32_t kGroup1Source1 = 0x010;  // input threshold reached
constexpr uint32_t kFirstBoardTag = 1;

uint64_t NowNs(void*) { return fuzzclock::NowNs(); }
void SleepUntilNs(void*, uint64_t deadlineNs) { fuzzclock::WakeableSleepUntilNs(deadlineNs); }
void* Announce(void*) { return fuzzclock::AnnounceThread(true); }
void Enter(void*, void* ticket) { fuzzclock::EnterAnnouncedThread(ticket); }
void* Current(void*) { return fuzzclock::CurrentThread(); }
void Wake(void*, void* thread) { fuzzclock::WakeThread(thread); }
void SetTimer(void*, uint64_t atNs, void (*fire)(void*), void* argument) {
    fuzzclock::SetTimer(atNs, fire, argument);
}

long ThreadCount() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    long count = 0;
    while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.' ? 1 : 0;
    closedir(tasks);
    return count;
}

long g_threadsBefore = -1;

// The test's thread is the one the clock knows; the simulator takes the clock before its
// first board-access call.
class SimOnVirtualClock : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        fuzzclock::AttachThisThread();
        g_threadsBefore = ThreadCount();
        const SimDiscreteTimeSource source{
            {nullptr, NowNs, SleepUntilNs, Announce, Enter}, Current, Wake, SetTimer};
        ASSERT_EQ(Sim_SetDiscreteTimeSource(&source), 1);
    }
    void SetUp() override {
        Sim_Reset();
        Sim_SetSampleRate(kFirstBoard, kRate);
        DeviceKey key = FindKey(kFirstBoard);
        ASSERT_EQ(PlxPci_DeviceOpen(&key, &board_), kApiSuccess);
        // Idle and empty: the sample clock starts with the test's own write.
        ASSERT_EQ(WriteRegister(board_, kBoardControl, 0), kApiSuccess);
        ASSERT_EQ(WriteRegister(board_, kInputBufferControl, kInputBufferClear), kApiSuccess);
    }
    void TearDown() override {
        Sim_Reset();
        for (EventHandle event : events_) qvx::platform::CloseEvent(event);
    }
    // An event set by the board's local interrupt, which the bridge passes on.
    EventHandle RegisteredEvent() {
        EventHandle event = qvx::platform::CreateAutoResetEvent();
        EXPECT_NE(event, nullptr);
        events_.push_back(event);
        InterruptSelection enable = Selection(static_cast<uint8_t>(kHostEnable | kLocalInterrupt));
        EXPECT_EQ(PlxPci_InterruptEnable(&board_, &enable), kApiSuccess);
        NotifyObject notify{};
        notify.eventHandle = qvx::platform::EventHandleToNotifyValue(event);
        InterruptSelection local = Selection(kLocalInterrupt);
        EXPECT_EQ(ZR_RegisterForNotification(&board_, &local, &notify), kApiSuccess);
        return event;
    }
    // Virtual milliseconds until the event is set (within a bound far beyond the cases').
    static double MsUntilSet(EventHandle event, uint64_t sinceNs) {
        if (WaitForEvent(event, 10000) != WaitResult::Signalled) return -1;
        return static_cast<double>(fuzzclock::NowNs() - sinceNs) / kMs;
    }

    DeviceObject board_{};
    std::vector<EventHandle> events_;
};

TEST_F(SimOnVirtualClock, StartsNoThreadOfItsOwn) {
    ASSERT_GT(g_threadsBefore, 0);
    EXPECT_EQ(ThreadCount(), g_threadsBefore);
}

// A block of 100 words is in after 100 ms; unread, the next interrupt comes once another full
// block has been clocked in, not at every tick between.
TEST_F(SimOnVirtualClock, AThresholdInterruptSetsTheEventAtEachFullBlock) {
    EventHandle event = RegisteredEvent();
    ASSERT_EQ(WriteRegister(board_, kInputBufferControl, 99), kApiSuccess);
    ASSERT_EQ(WriteRegister(board_, kInterruptControl, kGroup1Source1), kApiSuccess);
    const uint64_t start = fuzzclock::NowNs();
    ASSERT_EQ(WriteRegister(board_, kBoardControl, 1), kApiSuccess);
    EXPECT_EQ(MsUntilSet(event, start), 100.0);
    EXPECT_EQ(MsUntilSet(event, start), 200.0);
    EXPECT_EQ(Sim_NotificationsDelivered(kFirstBoard), 2u);
}

TEST_F(SimOnVirtualClock, ACalibrationsEndIsNotifiedWhenItEnds) {
    EventHandle event = RegisteredEvent();
    Sim_SetAutocal(kFirstBoard, 30, 1);
    ASSERT_EQ(WriteRegister(board_, kInterruptControl, kGroup0Source1), kApiSuccess);
    const uint64_t start = fuzzclock::NowNs();
    ASSERT_EQ(WriteRegister(board_, kBoardControl, kAutocalStart), kApiSuccess);
    EXPECT_EQ(MsUntilSet(event, start), 30.0);
    EXPECT_EQ(ReadOrZero(board_, kBoardControl) & (kAutocalStart | kAutocalStatus), kAutocalStatus);
}

// 250 words at one per millisecond: the transfer returns when the last is in, with the
// board's pattern from the first sample on.
TEST_F(SimOnVirtualClock, ATransferReturnsWhenItsWordsAreDue) {
    DmaChannelProperties properties = LibraryDmaProperties();
    ASSERT_EQ(PlxPci_DmaChannelOpen(&board_, 0, &properties), kApiSuccess);
    const uint64_t start = fuzzclock::NowNs();
    ASSERT_EQ(WriteRegister(board_, kBoardControl, 1), kApiSuccess);
    std::vector<uint32_t> words(250);
    ASSERT_EQ(TransferIn(board_, 0, words.data(), 250, 5000), kApiSuccess);
    EXPECT_EQ(fuzzclock::NowNs() - start, 250 * kMs);
    for (uint32_t i = 0; i < words.size(); ++i) {
        ASSERT_EQ(words[i], SimPatternWord(kFirstBoardTag, i)) << "word " << i;
    }
    // With the sample clock stopped no word comes: the transfer times out at its deadline.
    ASSERT_EQ(WriteRegister(board_, kBoardControl, 0), kApiSuccess);
    const uint64_t idle = fuzzclock::NowNs();
    EXPECT_EQ(TransferIn(board_, 0, words.data(), 16, 50), SIM_STATUS_TIMEOUT);
    EXPECT_EQ(fuzzclock::NowNs() - idle, 50 * kMs);
}

}  // namespace
}  // namespace simtest
