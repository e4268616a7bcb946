// Operating-system services of the fuzz build: the POSIX services' events, waits, thread and
// sleeps, on a discrete-event virtual clock. Known threads run one at a time; when the one
// running blocks, the oldest woken thread runs next, else time jumps to the earliest deadline.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "platform/fault_seam.h"
#include "platform/fuzz_clock.h"
#include "platform/os_services.h"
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

// One known thread. Every field is guarded by g_lock.
struct KnownThread {
    ThreadState state = ThreadState::Ready;
    bool daemon = false;
    uint64_t queuedAt = 0;  // orders ready threads, and blocked ones with the same deadline
    uint64_t deadlineNs = 0;
    FuzzEvent* first = nullptr;  // the events a blocked thread waits for; null while it sleeps
    FuzzEvent* second = nullptr;
    WaitResult result = WaitResult::Signalled;
    pid_t id = 0;                 // the system's id of the thread, once it has run
    ThreadEntry entry = nullptr;  // a pooled worker's next work
    void* argument = nullptr;
    std::condition_variable turn;  // notified when the thread is given its turn
};

std::mutex g_lock;
uint64_t g_nowNs = 0;
uint64_t g_order = 0;
KnownThread* g_running = nullptr;  // the thread whose turn it is; null when none is left
// Every known thread, and the idle workers of the pool. Records are never freed while
// listed, so a thread's own record stays valid for as long as it runs.
std::vector<KnownThread*> g_threads;
FuzzEvent* g_freeEvents = nullptr;  // closed events, kept for reuse as the POSIX build does

thread_local KnownThread* t_self = nullptr;

std::atomic<bool> g_fineTimerRaised{false};

int g_cpu = -1;  // the one CPU every known thread keeps to, once chosen

void KeepToCpu(pid_t thread, int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(thread, sizeof one, &one);
}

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

// The earliest ready thread, else the blocked one with the earliest deadline.
KnownThread* NextToRun() {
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
    if (ready != nullptr || due == nullptr) return ready;
    // Nothing can happen before the deadline: the clock jumps there, and a wait times out.
    if (due->deadlineNs > g_nowNs) g_nowNs = due->deadlineNs;
    if (due->first != nullptr) due->result = WaitResult::TimedOut;
    due->first = due->second = nullptr;
    return due;
}

// Lock held; the running thread has just blocked, ended or gone idle.
void PassTurn() {
    g_running = NextToRun();
    if (g_running == nullptr) return;
    g_running->state = ThreadState::Running;
    g_running->turn.notify_one();
}

void AwaitTurn(std::unique_lock<std::mutex>& lock, KnownThread* self) {
    self->turn.wait(lock, [self] { return g_running == self; });
}

KnownThread* NewKnownThread() {
    auto* thread = new (std::nothrow) KnownThread();
    if (thread == nullptr) std::abort();  // the fuzz build cannot go on without its clock
    g_threads.push_back(thread);
    return thread;
}

// Lock held. The calling thread joins (when it is new to the clock) and has its turn.
KnownThread* Joined(std::unique_lock<std::mutex>& lock) {
    if (t_self != nullptr) return t_self;
    Register(NewKnownThread());
    MakeReady(t_self);
    if (g_running == nullptr) PassTurn();
    AwaitTurn(lock, t_self);
    return t_self;
}

void BlockUntil(std::unique_lock<std::mutex>& lock, KnownThread* self, uint64_t deadlineNs) {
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
    std::unique_lock<std::mutex> lock(g_lock);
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
    std::unique_lock<std::mutex> lock(g_lock);
    Register(self);
    for (;;) {
        AwaitTurn(lock, self);
        const ThreadEntry entry = self->entry;
        void* argument = self->argument;
        lock.unlock();
        if (const uint32_t lateMs = ThreadStartDelayMs(); lateMs != 0) SleepMs(lateMs);
        entry(argument);
        lock.lock();
        self->entry = nullptr;
        self->state = ThreadState::Idle;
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
    std::lock_guard<std::mutex> lock(g_lock);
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
    std::lock_guard<std::mutex> lock(g_lock);
    FuzzEvent* closed = AsEvent(event);
    closed->header.magic = 0;
    closed->signalled = false;
    closed->nextFree = g_freeEvents;
    g_freeEvents = closed;
}

void SetEvent(EventHandle event) {
    if (event == nullptr) return;
    std::lock_guard<std::mutex> lock(g_lock);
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
    std::lock_guard<std::mutex> lock(g_lock);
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
            delete worker;
            return false;
        }
    }
    if (g_running == nullptr) PassTurn();
    return true;
}

void SleepMs(uint32_t ms) {
    std::unique_lock<std::mutex> lock(g_lock);
    KnownThread* self = Joined(lock);
    BlockUntil(lock, self, DeadlineAfterMs(ms));
}

uint64_t MonotonicMs() { return fuzzclock::NowNs() / kNanosPerMs; }

// No process timer to raise here: the state is kept so the fuzzer can see the pairing.
void BeginFineTimerResolution() { g_fineTimerRaised.store(true, std::memory_order_relaxed); }
void EndFineTimerResolution() { g_fineTimerRaised.store(false, std::memory_order_relaxed); }

namespace fuzzclock {

uint64_t NowNs() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_nowNs;
}

void SleepUntilNs(uint64_t deadlineNs) {
    std::unique_lock<std::mutex> lock(g_lock);
    KnownThread* self = Joined(lock);
    BlockUntil(lock, self, deadlineNs);
}

void AttachThisThread() {
    std::unique_lock<std::mutex> lock(g_lock);
    Joined(lock);
}

void DetachThisThread() {
    std::lock_guard<std::mutex> lock(g_lock);
    KnownThread* self = t_self;
    if (self == nullptr) return;
    t_self = nullptr;
    std::erase(g_threads, self);
    if (g_running == self) PassTurn();
    delete self;
}

void* AnnounceThread(bool daemon) {
    std::lock_guard<std::mutex> lock(g_lock);
    KnownThread* thread = NewKnownThread();
    thread->daemon = daemon;
    MakeReady(thread);
    if (g_running == nullptr) PassTurn();
    return thread;
}

void EnterAnnouncedThread(void* ticket) {
    auto* self = static_cast<KnownThread*>(ticket);
    std::unique_lock<std::mutex> lock(g_lock);
    Register(self);
    AwaitTurn(lock, self);
}

void ShareOneCpu() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_cpu = sched_getcpu();
    if (g_cpu < 0) return;
    for (const KnownThread* thread : g_threads) {
        if (thread->id != 0) KeepToCpu(thread->id, g_cpu);
    }
}

bool FineTimerRaised() { return g_fineTimerRaised.load(std::memory_order_relaxed); }

bool Settle(uint32_t maxMs) {
    std::unique_lock<std::mutex> lock(g_lock);
    KnownThread* self = Joined(lock);
    const uint64_t giveUp = DeadlineAfterMs(maxMs);
    for (;;) {
        bool othersLeft = false;
        for (const KnownThread* thread : g_threads) {
            othersLeft = othersLeft ||
                         (thread != self && !thread->daemon && thread->state != ThreadState::Idle);
        }
        if (!othersLeft) return true;
        if (g_nowNs >= giveUp) return false;
        BlockUntil(lock, self, g_nowNs + kNanosPerMs);
    }
}

}  // namespace fuzzclock
}  // namespace qvx::platform
