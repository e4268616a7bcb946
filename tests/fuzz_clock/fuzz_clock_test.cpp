// The fuzz build's virtual clock: sleeps and waits end at their virtual deadlines in order,
// time jumps over them, events wake at the current virtual time, a started thread is known
// from its start, so a race between threads has one outcome, and a timer and a wake act at
// the virtual time they are due.
#include "platform/fuzz_clock.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "platform/os_services.h"

namespace qvx::platform {
namespace {

constexpr uint64_t kMs = 1000000;
// Each scenario sleeps far longer in virtual time than this, so a clock that slept for real
// (or deadlocked) ends the program instead of passing.
constexpr auto kRealLimit = std::chrono::seconds(30);
constexpr uint32_t kLongSleepMs = 100000;
constexpr uint32_t kSettleMs = 200000;

// Runs the body on a thread that joins the clock, and waits (for real) until it is done.
void RunOnClock(const std::function<void()>& body) {
    auto done = std::async(std::launch::async, [&body] {
        fuzzclock::AttachThisThread();
        body();
        EXPECT_TRUE(fuzzclock::Settle(kSettleMs)) << "a started thread never ended";
        fuzzclock::DetachThisThread();
    });
    if (done.wait_for(kRealLimit) != std::future_status::ready) {
        std::fprintf(stderr, "virtual clock scenario still running after 30 s of real time\n");
        std::_Exit(1);
    }
    done.get();
}

// A thread started through the OS services, running a function.
struct Job {
    std::function<void()> work;
};
uint32_t RunJob(void* job) {
    static_cast<Job*>(job)->work();
    return 0;
}
void Start(Job& job) { ASSERT_TRUE(StartBelowNormalThread(RunJob, &job)); }

// Known threads run one at a time, so the scenarios record without locks.
struct Mark {
    std::string who;
    uint64_t atNs;
};

TEST(VirtualClock, SleepsEndAtTheirDeadlinesInOrderAndTimeJumps) {
    RunOnClock([] {
        std::vector<Mark> marks;
        const uint64_t start = fuzzclock::NowNs();
        Job slow{[&] {
            SleepMs(kLongSleepMs);
            marks.push_back({"slow", fuzzclock::NowNs()});
        }};
        Job fast{[&] {
            SleepMs(10);
            marks.push_back({"fast", fuzzclock::NowNs()});
        }};
        Start(slow);
        Start(fast);
        SleepMs(500);
        marks.push_back({"starter", fuzzclock::NowNs()});
        ASSERT_TRUE(fuzzclock::Settle(kSettleMs));
        ASSERT_EQ(marks.size(), 3u);
        EXPECT_EQ(marks[0].who, "fast");
        EXPECT_EQ(marks[0].atNs - start, 10 * kMs);
        EXPECT_EQ(marks[1].who, "starter");
        EXPECT_EQ(marks[1].atNs - start, 500 * kMs);
        EXPECT_EQ(marks[2].who, "slow");
        EXPECT_EQ(marks[2].atNs - start, uint64_t{kLongSleepMs} * kMs);
    });
}

TEST(VirtualClock, AStartedThreadRunsBeforeItsStarterSleepsTimeAway) {
    RunOnClock([] {
        const uint64_t start = fuzzclock::NowNs();
        uint64_t firstStep = 0;
        Job job{[&] { firstStep = fuzzclock::NowNs(); }};
        Start(job);
        SleepMs(kLongSleepMs);
        EXPECT_EQ(firstStep, start);
    });
}

TEST(VirtualClock, ThreadsDueAtOneInstantRunInTheOrderTheyBlocked) {
    RunOnClock([] {
        std::vector<std::string> order;
        Job jobs[3] = {{[&] { SleepMs(10), order.push_back("a"); }},
                       {[&] { SleepMs(10), order.push_back("b"); }},
                       {[&] { SleepMs(10), order.push_back("c"); }}};
        for (Job& job : jobs) Start(job);
        SleepMs(10);
        order.push_back("starter");
        ASSERT_TRUE(fuzzclock::Settle(kSettleMs));
        EXPECT_EQ(order, (std::vector<std::string>{"starter", "a", "b", "c"}));
    });
}

// The shape of the log writer's start: the starter waits a fixed time and then abandons the
// start unless the thread, after its own delay, has claimed it first.
TEST(VirtualClock, ALateThreadRaceHasOneOutcomePerDelay) {
    struct Case {
        uint32_t threadDelayMs;
        bool threadWins;
    };
    const Case cases[] = {{0, true}, {499, true}, {500, false}, {501, false}, {600, false}};
    for (const Case& c : cases) {
        for (int round = 0; round < 5; ++round) {
            bool claimed = false;
            bool abandoned = false;
            RunOnClock([&] {
                Job late{[&] {
                    SleepMs(c.threadDelayMs);
                    if (!abandoned) claimed = true;
                }};
                Start(late);
                SleepMs(500);
                if (!claimed) abandoned = true;
                ASSERT_TRUE(fuzzclock::Settle(kSettleMs));
            });
            EXPECT_EQ(claimed, c.threadWins) << "thread delay " << c.threadDelayMs << " ms";
            EXPECT_NE(claimed, abandoned);
        }
    }
}

TEST(VirtualClock, AnEventWakesItsWaiterAtTheVirtualTimeItIsSet) {
    RunOnClock([] {
        EventHandle event = CreateAutoResetEvent();
        ASSERT_NE(event, nullptr);
        const uint64_t start = fuzzclock::NowNs();
        WaitResult result = WaitResult::Failed;
        uint64_t wokenAt = 0;
        Job waiter{[&] {
            result = WaitForEvent(event, 5000);
            wokenAt = fuzzclock::NowNs();
        }};
        Start(waiter);
        SleepMs(20);
        SetEvent(event);
        ASSERT_TRUE(fuzzclock::Settle(kSettleMs));
        EXPECT_EQ(result, WaitResult::Signalled);
        EXPECT_EQ(wokenAt - start, 20 * kMs);
        CloseEvent(event);
    });
}

TEST(VirtualClock, WaitsTimeOutAtTheirDeadlineAndEventsResetThemselves) {
    RunOnClock([] {
        EventHandle event = CreateAutoResetEvent();
        ASSERT_NE(event, nullptr);
        const uint64_t start = fuzzclock::NowNs();
        EXPECT_EQ(WaitForEvent(event, 5000), WaitResult::TimedOut);
        EXPECT_EQ(fuzzclock::NowNs() - start, 5000 * kMs);
        SetEvent(event);
        SetEvent(event);  // signalled once, however often it is set
        EXPECT_EQ(WaitForEvent(event, 0), WaitResult::Signalled);
        EXPECT_EQ(WaitForEvent(event, 0), WaitResult::TimedOut);
        EXPECT_EQ(WaitForEvent(nullptr, 10), WaitResult::Failed);
        CloseEvent(event);
    });
}

TEST(VirtualClock, AWaitForTwoEndsOnlyWhenBothAreSetAndConsumesBoth) {
    RunOnClock([] {
        EventHandle first = CreateAutoResetEvent();
        EventHandle second = CreateAutoResetEvent();
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        const uint64_t start = fuzzclock::NowNs();
        WaitResult result = WaitResult::Failed;
        uint64_t wokenAt = 0;
        Job waiter{[&] {
            result = WaitForBothEvents(first, second, 1000);
            wokenAt = fuzzclock::NowNs();
        }};
        Start(waiter);
        SleepMs(5);
        SetEvent(first);
        SleepMs(10);
        EXPECT_EQ(wokenAt, 0u) << "woken by one of the two events";
        SetEvent(second);
        ASSERT_TRUE(fuzzclock::Settle(kSettleMs));
        EXPECT_EQ(result, WaitResult::Signalled);
        EXPECT_EQ(wokenAt - start, 15 * kMs);
        EXPECT_EQ(WaitForEvent(first, 0), WaitResult::TimedOut);
        EXPECT_EQ(WaitForEvent(second, 0), WaitResult::TimedOut);
        // One of the two alone is left set by a wait that timed out.
        SetEvent(first);
        EXPECT_EQ(WaitForBothEvents(first, second, 30), WaitResult::TimedOut);
        EXPECT_EQ(WaitForEvent(first, 0), WaitResult::Signalled);
        CloseEvent(first);
        CloseEvent(second);
    });
}

TEST(VirtualClock, SettleGivesUpOnAThreadThatOutlivesItsBound) {
    RunOnClock([] {
        Job sleeper{[] { SleepMs(1000); }};
        Start(sleeper);
        const uint64_t start = fuzzclock::NowNs();
        EXPECT_FALSE(fuzzclock::Settle(100));
        EXPECT_GE(fuzzclock::NowNs() - start, 100 * kMs);
        EXPECT_TRUE(fuzzclock::Settle(2000));
        EXPECT_LE(fuzzclock::NowNs() - start, 1001 * kMs);
    });
}

// The shape of a writer stop: the stopper polls until it has waited its patience on the
// monotonic clock and gives up on a thread stuck in a longer write. On the virtual clock it
// gives up after exactly its patience, with the stuck thread still asleep.
TEST(VirtualClock, APatientPollerGivesUpAfterItsPatienceInVirtualTime) {
    RunOnClock([] {
        constexpr uint32_t kPatienceMs = 2000;
        bool stuckDone = false;
        Job stuck{[&] {
            SleepMs(6000);
            stuckDone = true;
        }};
        Start(stuck);
        const uint64_t start = fuzzclock::NowNs();
        const uint64_t startedMs = MonotonicMs();
        while (!stuckDone && MonotonicMs() - startedMs < kPatienceMs) SleepMs(1);
        EXPECT_FALSE(stuckDone);
        EXPECT_EQ(fuzzclock::NowNs() - start, uint64_t{kPatienceMs} * kMs);
        ASSERT_TRUE(fuzzclock::Settle(kSettleMs));
        EXPECT_TRUE(stuckDone);
    });
}

TEST(VirtualClock, SettleReturnsAtTheVirtualTimeTheLastThreadEnds) {
    RunOnClock([] {
        const uint64_t start = fuzzclock::NowNs();
        constexpr uint64_t kLifeNs = 1234 * kMs + 500;  // between two milliseconds
        Job sleeper{[start] { fuzzclock::SleepUntilNs(start + kLifeNs); }};
        Start(sleeper);
        EXPECT_TRUE(fuzzclock::Settle(5000));
        EXPECT_EQ(fuzzclock::NowNs() - start, kLifeNs);
    });
}

// Work a timer does: each run notes its time and thread, and sets the timer again until the
// last, which sets the event.
struct Ticker {
    int runsLeft = 3;
    uint64_t periodNs = 3 * kMs;
    std::vector<uint64_t> ranAt;
    std::vector<pid_t> ranOn;
    EventHandle done = nullptr;
};
void Tick(void* raw) {
    auto& ticker = *static_cast<Ticker*>(raw);
    ticker.ranAt.push_back(fuzzclock::NowNs());
    ticker.ranOn.push_back(gettid());
    if (--ticker.runsLeft > 0) {
        fuzzclock::SetTimer(fuzzclock::NowNs() + ticker.periodNs, Tick, raw);
    } else {
        SetEvent(ticker.done);
    }
}

TEST(VirtualClock, ATimerRunsAtItsTimeOnTheThreadThatBlockedAndMaySetItselfAgain) {
    RunOnClock([] {
        Ticker ticker;
        ticker.done = CreateAutoResetEvent();
        ASSERT_NE(ticker.done, nullptr);
        const uint64_t start = fuzzclock::NowNs();
        fuzzclock::SetTimer(start + 5 * kMs, Tick, &ticker);
        EXPECT_EQ(WaitForEvent(ticker.done, 1000), WaitResult::Signalled);
        EXPECT_EQ(fuzzclock::NowNs() - start, 11 * kMs) << "woken when the last run set it";
        EXPECT_EQ(ticker.ranAt,
                  (std::vector<uint64_t>{start + 5 * kMs, start + 8 * kMs, start + 11 * kMs}));
        EXPECT_EQ(ticker.ranOn, (std::vector<pid_t>(3, gettid())));
        CloseEvent(ticker.done);
    });
}

TEST(VirtualClock, ATimerRunsBeforeAThreadDueAtTheSameInstantAndAClearedOneNever) {
    RunOnClock([] {
        std::vector<std::string> order;
        Job sleeper{[&] {
            SleepMs(10);
            order.push_back("thread");
        }};
        Start(sleeper);
        auto note = [](void* raw) {
            static_cast<std::vector<std::string>*>(raw)->push_back("timer");
        };
        fuzzclock::SetTimer(fuzzclock::NowNs() + 10 * kMs, note, &order);
        ASSERT_TRUE(fuzzclock::Settle(kSettleMs));
        EXPECT_EQ(order, (std::vector<std::string>{"timer", "thread"}));

        fuzzclock::SetTimer(fuzzclock::NowNs() + 5 * kMs, note, &order);
        fuzzclock::SetTimer(UINT64_MAX, note, &order);
        SleepMs(20);
        EXPECT_EQ(order.size(), 2u) << "a cleared timer ran";
    });
}

TEST(VirtualClock, AWakeEndsAWakeableSleepAtOnceOrTheNextOneButNoOtherSleep) {
    RunOnClock([] {
        void* sleeper = nullptr;
        uint64_t wokenAt = 0;
        Job job{[&] {
            sleeper = fuzzclock::CurrentThread();
            fuzzclock::WakeableSleepUntilNs(fuzzclock::NowNs() + 1000 * kMs);
            wokenAt = fuzzclock::NowNs();
        }};
        const uint64_t start = fuzzclock::NowNs();
        Start(job);
        SleepMs(20);
        ASSERT_NE(sleeper, nullptr);
        fuzzclock::WakeThread(sleeper);
        ASSERT_TRUE(fuzzclock::Settle(kSettleMs));
        EXPECT_EQ(wokenAt - start, 20 * kMs);

        // A wake that finds the thread awake waits for its next wakeable sleep, past the others.
        fuzzclock::WakeThread(fuzzclock::CurrentThread());
        const uint64_t before = fuzzclock::NowNs();
        SleepMs(5);
        EXPECT_EQ(WaitForEvent(nullptr, 5), WaitResult::Failed);
        EXPECT_EQ(fuzzclock::NowNs() - before, 5 * kMs);
        fuzzclock::WakeableSleepUntilNs(fuzzclock::NowNs() + 1000 * kMs);
        EXPECT_EQ(fuzzclock::NowNs() - before, 5 * kMs);
        // The wake is used up: the next sleeps to its deadline.
        fuzzclock::WakeableSleepUntilNs(fuzzclock::NowNs() + 7 * kMs);
        EXPECT_EQ(fuzzclock::NowNs() - before, 12 * kMs);
    });
}

cpu_set_t OwnCpus() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    EXPECT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
    return cpus;
}

TEST(VirtualClock, KnownThreadsShareOneCpuOnceAsked) {
    RunOnClock([] {
        cpu_set_t known;
        Job before{[&] {
            SleepMs(1000);  // known before the request, asleep through it
            known = OwnCpus();
        }};
        Start(before);
        SleepMs(1);
        fuzzclock::ShareOneCpu();
        const cpu_set_t caller = OwnCpus();
        EXPECT_EQ(CPU_COUNT(&caller), 1);
        cpu_set_t started;
        Job after{[&] { started = OwnCpus(); }};
        Start(after);
        ASSERT_TRUE(fuzzclock::Settle(kSettleMs));
        EXPECT_TRUE(CPU_EQUAL(&known, &caller));
        EXPECT_TRUE(CPU_EQUAL(&started, &caller));
    });
}

}  // namespace
}  // namespace qvx::platform
