// Operating-system services of the fuzz build: the POSIX services' events, waits, thread and
// sleeps, on a discrete-event virtual clock. Known threads run one at a time; when the one
// running blocks, the oldest woken thread runs next, else time jumps to the earliest deadline
// or to the timer's, whichever comes first.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/fault_seam.h"
#include "platform/fuzz_clock.h"
#include "platform/os_services.h"
#include "platform/turn_word.h"
#include "posix_event_abi.h"

namespace qvx::platform {
namespace {

constexpr uint64_t kNanosPerMs = 1000000;

struct FuzzEvent {
    PosixEventHeader header;
    bool signalled;
    FuzzEvent* nextFree;
};

enum class ThreadState { Ready, Running, Blocked, Idle };

// A thread's turn, handed over through a word of its own (turn_word.h), so the thread that gives it
// and the one that takes it never contend for the clock's lock.
enum TurnWord : uint32_t { kNoTurn = 0, kTurnGiven = 1, kAwaitingTurn = 2 };

// One known thread. Every field but turnWord is guarded by g_lock.
struct KnownThread {
    ThreadState state = ThreadState::Ready;
    bool daemon = false;
    bool wakeable = false;     // asleep in a sleep that WakeThread may end early
    bool wakePending = false;  // a wake that came while it was not in such a sleep
    uint64_t queuedAt = 0;     // orders ready threads, and blocked ones with the same deadline
    uint64_t deadlineNs = 0;
    FuzzEvent* first = nullptr;  // the events a blocked thread waits for; null while it sleeps
    FuzzEvent* second = nullptr;
    WaitResult result = WaitResult::Signalled;
    pid_t id = 0;                 // the system's id of the thread, once it has run
    ThreadEntry entry = nullptr;  // a pooled worker's next work
    void* argument = nullptr;
    std::atomic<uint32_t> turnWord{kNoTurn};
};

std::mutex g_lock;
uint64_t g_nowNs = 0;
uint64_t g_order = 0;
KnownThread* g_running = nullptr;        // the thread whose turn it is; null when none is left
KnownThread* g_sleepingTaker = nullptr;  // given the turn asleep: woken once the lock is free
KnownThread* g_settler = nullptr;        // a thread in Settle, waiting for the others to end
// Every known thread, and the idle workers of the pool. Records are never freed (a thread
// that detaches leaves its record for the next to attach), so a late wake-up never touches
// freed memory. The lists are ready before any static constructor (a test program's clock
// starts in one) and are never destroyed, as threads may use the clock while the process
// ends; so the records stay reachable to the end.
template <typename T>
union NeverDestroyed {
    T value;
    constexpr NeverDestroyed() : value() {}
    ~NeverDestroyed() {}
};
constinit NeverDestroyed<std::vector<KnownThread*>> g_threadList;
constinit NeverDestroyed<std::vector<KnownThread*>> g_spareRecordList;
std::vector<KnownThread*>& g_threads = g_threadList.value;
std::vector<KnownThread*>& g_spareRecords = g_spareRecordList.value;
FuzzEvent* g_freeEvents = nullptr;  // closed events, kept for reuse as the POSIX build does

// The one timer: work that runs at a virtual time on whichever thread is passing the turn
// then, so it costs no hand-off to a thread of its own.
struct Timer {
    uint64_t atNs = UINT64_MAX;  // none set
    void (*fire)(void*) = nullptr;
    void* argument = nullptr;
};
Timer g_timer;
bool g_firing = false;  // a timer runs: the turn is passed once it is done

thread_local KnownThread* t_self = nullptr;

std::atomic<bool> g_fineTimerRaised{false};

int g_cpu = -1;  // the one CPU every known thread keeps to, once chosen

void KeepToCpu(pid_t thread, int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(thread, sizeof one, &one);
}

// The clock's lock. Letting it go wakes the thread given the turn meanwhile, if that thread
// sleeps: the wake-up comes after the lock is free, so the woken thread finds it free.
class ClockLock {
  public:
    ClockLock() : lock_(g_lock) {}
    ~ClockLock() { Release(); }
    ClockLock(const ClockLock&) = delete;
    ClockLock& operator=(const ClockLock&) = delete;

    void Release() {
        if (!lock_.owns_lock()) return;
        KnownThread* taker = std::exchange(g_sleepingTaker, nullptr);
        lock_.unlock();
        if (taker != nullptr) WakeTurnWordWaiter(taker->turnWord);
    }
    void Acquire() { lock_.lock(); }

  private:
    std::unique_lock<std::mutex> lock_;
};

// Lock held; the calling thread runs for the first time under its record.
void Register(KnownThread* self) {
    t_self = self;
    self->id = gettid();
    if (g_cpu >= 0) KeepToCpu(self->id, g_cpu);
}

void MakeReady(KnownThread* thread) {
    thread->state = ThreadState::Ready;
    thread->queuedAt = ++g_order;
}

// Lock held. Nothing can happen before the thread's deadline: the clock jumps there, and a
// wait times out.
KnownThread* TimeOut(KnownThread* due) {
    if (due->deadlineNs > g_nowNs) g_nowNs = due->deadlineNs;
    if (due->first != nullptr) due->result = WaitResult::TimedOut;
    due->first = due->second = nullptr;
    return due;
}

// Lock held. The earliest ready thread, else the blocked one with the earliest deadline. A
// timer due before that deadline runs first, at its time (with the lock let go, as it may
// set events); with no thread blocked, nothing waits for it yet.
KnownThread* NextToRun() {
    for (;;) {
        KnownThread* ready = nullptr;
        KnownThread* due = nullptr;
        for (KnownThread* thread : g_threads) {
            if (thread->state == ThreadState::Ready) {
                if (ready == nullptr || thread->queuedAt < ready->queuedAt) ready = thread;
            } else if (thread->state == ThreadState::Blocked) {
                if (due == nullptr || thread->deadlineNs < due->deadlineNs ||
                    (thread->deadlineNs == due->deadlineNs && thread->queuedAt < due->queuedAt)) {
                    due = thread;
                }
            }
        }
        if (ready != nullptr) return ready;
        if (due == nullptr) return nullptr;
        if (g_timer.fire == nullptr || due->deadlineNs < g_timer.atNs) return TimeOut(due);
        const Timer timer = std::exchange(g_timer, Timer{});
        if (timer.atNs > g_nowNs) g_nowNs = timer.atNs;
        g_firing = true;
        g_lock.unlock();
        timer.fire(timer.argument);
        g_lock.lock();
        g_firing = false;
    }
}

// Lock held; the running thread has just blocked, ended or gone idle. A thread that passes
// the turn to itself keeps running without a wake-up.
void PassTurn() {
    if (g_firing) return;
    g_running = NextToRun();
    if (g_running == nullptr) return;
    g_running->state = ThreadState::Running;
    if (g_running->turnWord.exchange(kTurnGiven, std::memory_order_release) == kAwaitingTurn) {
        g_sleepingTaker = g_running;
    }
}

// Takes the turn once it is given, without the lock while it waits.
void AwaitTurn(ClockLock& lock, KnownThread* self) {
    if (g_running == self) {
        self->turnWord.store(kNoTurn, std::memory_order_relaxed);
        if (g_sleepingTaker == self) g_sleepingTaker = nullptr;
        return;
    }
    lock.Release();
    for (;;) {
        uint32_t word = self->turnWord.load(std::memory_order_acquire);
        if (word == kTurnGiven) break;
        if (word == kNoTurn && !self->turnWord.compare_exchange_strong(word, kAwaitingTurn,
                                                                       std::memory_order_acquire)) {
            continue;  // given meanwhile
        }
        WaitWhileTurnWordIs(self->turnWord, kAwaitingTurn);
    }
    self->turnWord.store(kNoTurn, std::memory_order_relaxed);
    lock.Acquire();
}

KnownThread* NewKnownThread() {
    KnownThread* thread = nullptr;
    if (!g_spareRecords.empty()) {
        thread = g_spareRecords.back();
        g_spareRecords.pop_back();
        thread->state = ThreadState::Ready;
        thread->daemon = thread->wakeable = thread->wakePending = false;
        thread->first = thread->second = nullptr;
        thread->id = 0;
        thread->entry = nullptr;
        thread->argument = nullptr;
        thread->turnWord.store(kNoTurn, std::memory_order_relaxed);
    } else {
        thread = new (std::nothrow) KnownThread();
        if (thread == nullptr) std::abort();  // the fuzz build cannot go on without its clock
    }
    g_threads.push_back(thread);
    return thread;
}

bool OthersLeft(const KnownThread* self) {
    for (const KnownThread* thread : g_threads) {
        if (thread != self && !thread->daemon && thread->state != ThreadState::Idle) return true;
    }
    return false;
}

// Lock held; a thread has just ended or gone idle. A settler it was the last for goes on.
void WakeSettlerIfLast() {
    if (g_settler == nullptr || g_settler->state != ThreadState::Blocked) return;
    if (OthersLeft(g_settler)) return;
    MakeReady(g_settler);
}

// Lock held. The calling thread joins (when it is new to the clock) and has its turn.
KnownThread* Joined(ClockLock& lock) {
    if (t_self != nullptr) return t_self;
    Register(NewKnownThread());
    MakeReady(t_self);
    if (g_running == nullptr) PassTurn();
    AwaitTurn(lock, t_self);
    return t_self;
}

void BlockUntil(ClockLock& lock, KnownThread* self, uint64_t deadlineNs) {
    self->state = ThreadState::Blocked;
    self->deadlineNs = deadlineNs < g_nowNs ? g_nowNs : deadlineNs;
    self->queuedAt = ++g_order;
    PassTurn();
    AwaitTurn(lock, self);
}

uint64_t DeadlineAfterMs(uint32_t ms) { return g_nowNs + uint64_t{ms} * kNanosPerMs; }

bool Satisfied(const KnownThread* thread) {
    return thread->first->signalled && (thread->second == nullptr || thread->second->signalled);
}

void Consume(FuzzEvent* first, FuzzEvent* second) {
    first->signalled = false;
    if (second != nullptr) second->signalled = false;
}

// Lock held. An auto-reset event releases one waiter: the one that blocked first.
void WakeWaiters(FuzzEvent* event) {
    while (event->signalled) {
        KnownThread* woken = nullptr;
        for (KnownThread* thread : g_threads) {
            if (thread->state != ThreadState::Blocked || thread->first == nullptr) continue;
            if (thread->first != event && thread->second != event) continue;
            if (!Satisfied(thread)) continue;
            if (woken == nullptr || thread->queuedAt < woken->queuedAt) woken = thread;
        }
        if (woken == nullptr) return;
        Consume(woken->first, woken->second);
        woken->first = woken->second = nullptr;
        woken->result = WaitResult::Signalled;
        MakeReady(woken);
    }
}

WaitResult WaitUntil(FuzzEvent* first, FuzzEvent* second, uint32_t timeoutMs) {
    ClockLock lock;
    KnownThread* self = Joined(lock);
    if (first->signalled && (second == nullptr || second->signalled)) {
        Consume(first, second);
        return WaitResult::Signalled;
    }
    if (timeoutMs == 0) return WaitResult::TimedOut;
    self->first = first;
    self->second = second;
    BlockUntil(lock, self, DeadlineAfterMs(timeoutMs));
    return self->result;
}

void SetFromOutside(PosixEventHeader* header) { SetEvent(header); }

FuzzEvent* AsEvent(EventHandle event) { return static_cast<FuzzEvent*>(event); }

// A pooled worker: each start of a library thread takes an idle one, so starting a thread
// allocates nothing after the first and the thread's end leaves nothing behind.
void* WorkerMain(void* raw) {
    auto* self = static_cast<KnownThread*>(raw);
    ClockLock lock;
    Register(self);
    for (;;) {
        AwaitTurn(lock, self);
        const ThreadEntry entry = self->entry;
        void* argument = self->argument;
        lock.Release();
        if (const uint32_t lateMs = ThreadStartDelayMs(); lateMs != 0) SleepMs(lateMs);
        entry(argument);
        lock.Acquire();
        self->entry = nullptr;
        self->state = ThreadState::Idle;
        WakeSettlerIfLast();
        PassTurn();
    }
}

KnownThread* IdleWorker() {
    for (KnownThread* thread : g_threads) {
        if (thread->state == ThreadState::Idle) return thread;
    }
    return nullptr;
}

}  // namespace

EventHandle CreateAutoResetEvent() {
    if (ConsumeFault(FaultPoint::EventCreate)) return nullptr;
    ClockLock lock;
    FuzzEvent* event = g_freeEvents;
    if (event != nullptr) {
        g_freeEvents = event->nextFree;
    } else {
        event = static_cast<FuzzEvent*>(std::malloc(sizeof(FuzzEvent)));
        if (event == nullptr) return nullptr;
    }
    event->header.magic = kPosixEventMagic;
    event->header.set = SetFromOutside;
    event->signalled = false;
    event->nextFree = nullptr;
    return event;
}

void CloseEvent(EventHandle event) {
    if (event == nullptr) return;
    ClockLock lock;
    FuzzEvent* closed = AsEvent(event);
    closed->header.magic = 0;
    closed->signalled = false;
    closed->nextFree = g_freeEvents;
    g_freeEvents = closed;
}

void SetEvent(EventHandle event) {
    if (event == nullptr) return;
    ClockLock lock;
    FuzzEvent* target = AsEvent(event);
    if (target->header.magic != kPosixEventMagic) return;
    target->signalled = true;
    WakeWaiters(target);
    // Set from outside the clock while every known thread was done: the woken one runs.
    if (g_running == nullptr) PassTurn();
}

WaitResult WaitForEvent(EventHandle event, uint32_t timeoutMs) {
    if (event == nullptr) return WaitResult::Failed;
    return WaitUntil(AsEvent(event), nullptr, timeoutMs);
}

WaitResult WaitForBothEvents(EventHandle first, EventHandle second, uint32_t timeoutMs) {
    if (first == nullptr || second == nullptr) return WaitResult::Failed;
    if (first == second) return WaitForEvent(first, timeoutMs);
    return WaitUntil(AsEvent(first), AsEvent(second), timeoutMs);
}

// The thread is known to the clock before it runs: the starter's next block cannot let time
// pass the new thread's first steps.
bool StartBelowNormalThread(ThreadEntry entry, void* argument) {
    if (ConsumeFault(FaultPoint::ThreadCreate)) return false;
    ClockLock lock;
    KnownThread* worker = IdleWorker();
    const bool fresh = worker == nullptr;
    if (fresh) worker = NewKnownThread();
    worker->entry = entry;
    worker->argument = argument;
    MakeReady(worker);
    if (fresh) {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        const int rc = pthread_create(&thread, &attributes, WorkerMain, worker);
        pthread_attr_destroy(&attributes);
        if (rc != 0) {
            // No thread runs behind the record, so it cannot join the pool.
            std::erase(g_threads, worker);
            g_spareRecords.push_back(worker);
            return false;
        }
    }
    if (g_running == nullptr) PassTurn();
    return true;
}

void SleepMs(uint32_t ms) {
    ClockLock lock;
    KnownThread* self = Joined(lock);
    BlockUntil(lock, self, DeadlineAfterMs(ms));
}

uint64_t MonotonicMs() { return fuzzclock::NowNs() / kNanosPerMs; }

// No process timer to raise here: the state is kept so the fuzzer can see the pairing.
void BeginFineTimerResolution() { g_fineTimerRaised.store(true, std::memory_order_relaxed); }
void EndFineTimerResolution() { g_fineTimerRaised.store(false, std::memory_order_relaxed); }
bool FineTimerResolutionRaised() { return g_fineTimerRaised.load(std::memory_order_relaxed); }

namespace fuzzclock {

uint64_t NowNs() {
    ClockLock lock;
    return g_nowNs;
}

void SleepUntilNs(uint64_t deadlineNs) {
    ClockLock lock;
    KnownThread* self = Joined(lock);
    BlockUntil(lock, self, deadlineNs);
}

void* CurrentThread() { return t_self; }

void WakeableSleepUntilNs(uint64_t deadlineNs) {
    ClockLock lock;
    KnownThread* self = Joined(lock);
    if (std::exchange(self->wakePending, false)) return;
    self->wakeable = true;
    BlockUntil(lock, self, deadlineNs);
    self->wakeable = false;
}

void WakeThread(void* thread) {
    ClockLock lock;
    auto* target = static_cast<KnownThread*>(thread);
    if (target->state != ThreadState::Blocked || !target->wakeable) {
        target->wakePending = true;
        return;
    }
    MakeReady(target);
    if (g_running == nullptr) PassTurn();
}

void SetTimer(uint64_t atNs, void (*fire)(void*), void* argument) {
    ClockLock lock;
    g_timer = fire == nullptr || atNs == UINT64_MAX ? Timer{} : Timer{atNs, fire, argument};
}

void AttachThisThread() {
    ClockLock lock;
    Joined(lock);
}

void DetachThisThread() {
    ClockLock lock;
    KnownThread* self = t_self;
    if (self == nullptr) return;
    t_self = nullptr;
    std::erase(g_threads, self);
    g_spareRecords.push_back(self);
    WakeSettlerIfLast();
    if (g_running == self) PassTurn();
}

void* AnnounceThread(bool daemon) {
    ClockLock lock;
    KnownThread* thread = NewKnownThread();
    thread->daemon = daemon;
    MakeReady(thread);
    if (g_running == nullptr) PassTurn();
    return thread;
}

void EnterAnnouncedThread(void* ticket) {
    auto* self = static_cast<KnownThread*>(ticket);
    ClockLock lock;
    Register(self);
    AwaitTurn(lock, self);
}

void ShareOneCpu() {
    ClockLock lock;
    g_cpu = sched_getcpu();
    if (g_cpu < 0) return;
    for (const KnownThread* thread : g_threads) {
        if (thread->id != 0) KeepToCpu(thread->id, g_cpu);
    }
}

bool FineTimerRaised() { return g_fineTimerRaised.load(std::memory_order_relaxed); }

// The settler sleeps until the last of the others ends (which wakes it) or its bound.
bool Settle(uint32_t maxMs) {
    ClockLock lock;
    KnownThread* self = Joined(lock);
    const uint64_t giveUp = DeadlineAfterMs(maxMs);
    while (OthersLeft(self)) {
        if (g_nowNs >= giveUp) return false;
        g_settler = self;
        BlockUntil(lock, self, giveUp);
        g_settler = nullptr;
    }
    return true;
}

}  // namespace fuzzclock
}  // namespace qvx::platform
