// The simulator on a time source of the test's own: the sample clock and the DMA time-out
// follow it, its thread is announced before it starts, and no source is taken once that
// thread runs. A program of its own, since the first board-access call starts the thread.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "sim_fixture.h"

namespace simtest {
namespace {

constexpr uint64_t kMs = 1000000;

// A clock that moves only when the test moves it; sleepers wait for that.
struct ManualClock {
    std::mutex lock;
    std::condition_variable moved;
    uint64_t nowNs = 1000 * kMs;
    int announced = 0;
    void* enteredWith = nullptr;
    int sleepers = 0;

    void Advance(uint64_t ns) {
        std::lock_guard<std::mutex> hold(lock);
        nowNs += ns;
        moved.notify_all();
    }
};

// Lives as long as the process: the simulator's thread keeps sleeping on it.
ManualClock& Clock() {
    static ManualClock* const clock = new ManualClock();
    return *clock;
}

uint64_t NowNs(void* context) {
    auto* clock = static_cast<ManualClock*>(context);
    std::lock_guard<std::mutex> hold(clock->lock);
    return clock->nowNs;
}
void SleepUntilNs(void* context, uint64_t deadlineNs) {
    auto* clock = static_cast<ManualClock*>(context);
    std::unique_lock<std::mutex> hold(clock->lock);
    ++clock->sleepers;
    clock->moved.wait(hold, [&] { return clock->nowNs >= deadlineNs; });
    --clock->sleepers;
}
int kTicket = 0;
void* Announce(void* context) {
    auto* clock = static_cast<ManualClock*>(context);
    std::lock_guard<std::mutex> hold(clock->lock);
    ++clock->announced;
    return &kTicket;
}
void Enter(void* context, void* ticket) {
    auto* clock = static_cast<ManualClock*>(context);
    std::lock_guard<std::mutex> hold(clock->lock);
    clock->enteredWith = ticket;
}

SimTimeSource ManualSource() { return {&Clock(), NowNs, SleepUntilNs, Announce, Enter}; }

// The cases run in this order in one process: the first board-access call comes last but one.
TEST(SimTimeSource, AnIncompleteSourceIsRefused) {
    SimTimeSource source = ManualSource();
    source.sleepUntilNs = nullptr;
    EXPECT_EQ(Sim_SetTimeSource(&source), 0);
    source = ManualSource();
    source.announceThread = nullptr;
    EXPECT_EQ(Sim_SetTimeSource(&source), 0);
}

TEST(SimTimeSource, TheSampleClockFollowsTheSource) {
    const SimTimeSource source = ManualSource();
    ASSERT_EQ(Sim_SetTimeSource(&source), 1);
    Sim_SetSampleRate(kFirstBoard, 1000);
    Sim_SetSampleRate(kSecondBoard, 0);
    EXPECT_EQ(Sim_InputFifoCount(kFirstBoard), 0u);
    Clock().Advance(250 * kMs);
    EXPECT_EQ(Sim_InputFifoCount(kFirstBoard), 250u);
    EXPECT_EQ(Sim_InputFifoCount(kSecondBoard), 0u);
    // Back on the system clock, the source moves nothing.
    ASSERT_EQ(Sim_SetTimeSource(nullptr), 1);
    Sim_SetSampleRate(kFirstBoard, 0);
    const uint32_t before = Sim_InputFifoCount(kFirstBoard);
    Clock().Advance(1000 * kMs);
    EXPECT_EQ(Sim_InputFifoCount(kFirstBoard), before);
}

TEST(SimTimeSource, ATransferTimesOutInSourceTimeOnAThreadAnnouncedFirst) {
    const SimTimeSource source = ManualSource();
    ASSERT_EQ(Sim_SetTimeSource(&source), 1);
    Sim_SetSampleRate(kFirstBoard, 0);
    DeviceKey key = FindKey(kFirstBoard);
    DeviceObject object{};
    ASSERT_EQ(PlxPci_DeviceOpen(&key, &object), SIM_STATUS_SUCCESS);
    {
        std::lock_guard<std::mutex> hold(Clock().lock);
        EXPECT_EQ(Clock().announced, 1);
    }
    DmaChannelProperties properties = LibraryDmaProperties();
    ASSERT_EQ(PlxPci_DmaChannelOpen(&object, 0, &properties), SIM_STATUS_SUCCESS);
    auto transfer = std::async(std::launch::async, [&object] {
        uint32_t words[16] = {};
        return TransferIn(object, 0, words, 16, 50);
    });
    // However long the real wait, the transfer ends only once the source has passed 50 ms.
    for (int step = 0; step < 49; ++step) {
        Clock().Advance(kMs);
        ASSERT_EQ(transfer.wait_for(std::chrono::milliseconds(2)), std::future_status::timeout)
            << "ended after " << step + 1 << " ms of source time";
    }
    // Then it ends once the source passes its deadline (the thread may have started late).
    for (int step = 0; step < 1000 &&
                       transfer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready;
         ++step) {
        Clock().Advance(kMs);
    }
    ASSERT_EQ(transfer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(transfer.get(), SIM_STATUS_TIMEOUT);
    EXPECT_TRUE(WaitUntil([] {
        std::lock_guard<std::mutex> hold(Clock().lock);
        return Clock().enteredWith == &kTicket;
    }));
    EXPECT_EQ(PlxPci_DeviceClose(&object), SIM_STATUS_SUCCESS);
}

TEST(SimTimeSource, NoSourceIsTakenOnceTheThreadRuns) {
    const SimTimeSource source = ManualSource();
    EXPECT_EQ(Sim_SetTimeSource(&source), 0);
    EXPECT_EQ(Sim_SetTimeSource(nullptr), 0);
}

}  // namespace
}  // namespace simtest
