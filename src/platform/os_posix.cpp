// POSIX implementation of the operating-system services: events are a mutex, a condition
// variable and a flag, so waiting for two together can consume both signals at once.
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>

#include "platform/check.h"
#include "platform/fault_seam.h"
#include "platform/os_services.h"
#include "posix_event_abi.h"

namespace qvx::platform {
namespace {

// All events share one lock and one condition variable, so a wait for two events sees both
// flags under a single lock and consumes them together. The condition variable's timed waits
// keep the monotonic clock, so a step of the wall clock neither shortens nor lengthens them.
pthread_mutex_t g_eventLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_eventChanged;
pthread_once_t g_eventChangedMade = PTHREAD_ONCE_INIT;

void MakeEventChanged() {
    pthread_condattr_t attributes;
    TARNEL_CHECK(pthread_condattr_init(&attributes) == 0);
    TARNEL_CHECK(pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0);
    TARNEL_CHECK(pthread_cond_init(&g_eventChanged, &attributes) == 0);
    TARNEL_CHECK(pthread_condattr_destroy(&attributes) == 0);
}

pthread_cond_t* EventChanged() {
    TARNEL_CHECK(pthread_once(&g_eventChangedMade, MakeEventChanged) == 0);
    return &g_eventChanged;
}

struct PosixEvent {
    PosixEventHeader header;
    bool signalled;
    PosixEvent* nextFree;
};

// Closed events are kept for reuse rather than freed: a registration that outlived its
// event (a failed cancellation) then signals a recycled event, as a stale Win32 handle
// would, instead of touching freed memory.
PosixEvent* g_freeEvents = nullptr;

// A lock, wait or attribute call that fails here means a broken program, not a condition to
// report: it fails its check.
void Lock() { TARNEL_CHECK(pthread_mutex_lock(&g_eventLock) == 0); }
void Unlock() { TARNEL_CHECK(pthread_mutex_unlock(&g_eventLock) == 0); }

void SetFromOutside(PosixEventHeader* header);

timespec DeadlineAfter(uint32_t timeoutMs) {
    timespec now{};
    TARNEL_CHECK(clock_gettime(CLOCK_MONOTONIC, &now) == 0);
    long long nanos = now.tv_nsec + static_cast<long long>(timeoutMs % 1000) * 1000000LL;
    now.tv_sec += static_cast<time_t>(timeoutMs / 1000 + nanos / 1000000000LL);
    now.tv_nsec = static_cast<long>(nanos % 1000000000LL);
    return now;
}

PosixEvent* AsEvent(EventHandle event) { return static_cast<PosixEvent*>(event); }

WaitResult WaitUntil(PosixEvent* first, PosixEvent* second, uint32_t timeoutMs) {
    pthread_cond_t* changed = EventChanged();
    timespec deadline = DeadlineAfter(timeoutMs);
    Lock();
    WaitResult result = WaitResult::Signalled;
    while (!(first->signalled && (second == nullptr || second->signalled))) {
        const int rc = pthread_cond_timedwait(changed, &g_eventLock, &deadline);
        TARNEL_CHECK(rc == 0 || rc == ETIMEDOUT);
        if (rc == ETIMEDOUT) {
            if (first->signalled && (second == nullptr || second->signalled)) break;
            result = WaitResult::TimedOut;
            break;
        }
    }
    if (result == WaitResult::Signalled) {
        first->signalled = false;
        if (second != nullptr) second->signalled = false;
    }
    Unlock();
    return result;
}

}  // namespace

namespace {
void SetFromOutside(PosixEventHeader* header) { SetEvent(header); }
}  // namespace

EventHandle CreateAutoResetEvent() {
    if (ConsumeFault(FaultPoint::EventCreate)) return nullptr;
    Lock();
    PosixEvent* event = g_freeEvents;
    if (event != nullptr) g_freeEvents = event->nextFree;
    Unlock();
    if (event == nullptr) event = static_cast<PosixEvent*>(std::malloc(sizeof(PosixEvent)));
    if (event == nullptr) return nullptr;
    Lock();
    event->header.magic = kPosixEventMagic;
    event->header.set = SetFromOutside;
    event->signalled = false;
    event->nextFree = nullptr;
    Unlock();
    return event;
}

void CloseEvent(EventHandle event) {
    if (event == nullptr) return;
    Lock();
    PosixEvent* closed = AsEvent(event);
    closed->header.magic = 0;
    closed->signalled = false;
    closed->nextFree = g_freeEvents;
    g_freeEvents = closed;
    Unlock();
}

void SetEvent(EventHandle event) {
    if (event == nullptr) return;
    Lock();
    PosixEvent* target = AsEvent(event);
    if (target->header.magic == kPosixEventMagic) {
        target->signalled = true;
        TARNEL_CHECK(pthread_cond_broadcast(EventChanged()) == 0);
    }
    Unlock();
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

namespace {
struct ThreadStart {
    ThreadEntry entry;
    void* argument;
};

// The thread runs in this shared object until it returns, and a host may dlclose the object
// meanwhile. The object is linked with -z nodelete, so dlclose never unmaps it. A dlopen
// reference held by the thread would not do: the thread would have to dlclose the object it
// runs in and then return into it.

void* RunThread(void* raw) {
    ThreadStart start = *static_cast<ThreadStart*>(raw);
    std::free(raw);
    if (const uint32_t lateMs = ThreadStartDelayMs(); lateMs != 0) SleepMs(lateMs);
    start.entry(start.argument);
    return nullptr;
}
}  // namespace

bool StartBelowNormalThread(ThreadEntry entry, void* argument) {
    if (ConsumeFault(FaultPoint::ThreadCreate)) return false;
    auto* start = static_cast<ThreadStart*>(std::malloc(sizeof(ThreadStart)));
    if (start == nullptr) return false;
    start->entry = entry;
    start->argument = argument;
    pthread_attr_t attributes;
    TARNEL_CHECK(pthread_attr_init(&attributes) == 0);
    TARNEL_CHECK(pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0);
    pthread_t thread;
    // Creation can fail for want of resources: that is reported, not asserted.
    const int rc = pthread_create(&thread, &attributes, RunThread, start);
    TARNEL_CHECK(pthread_attr_destroy(&attributes) == 0);
    if (rc != 0) {
        std::free(start);
        return false;
    }
    // Below-normal priority needs privileges for SCHED_OTHER on Linux; the niceness of a
    // detached thread cannot be raised portably, so the thread simply runs at normal.
    return true;
}

void SleepMs(uint32_t ms) {
    timespec duration{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&duration, &duration) == -1 && errno == EINTR) {
    }
}

uint64_t MonotonicMs() {
    timespec now{};
    TARNEL_CHECK(clock_gettime(CLOCK_MONOTONIC, &now) == 0);
    return static_cast<uint64_t>(now.tv_sec) * 1000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// Sleeps here already last what they ask: nothing to raise, only the pairing to keep.
namespace {
bool g_fineTimer = false;  // caller's thread only
}  // namespace
void BeginFineTimerResolution() { g_fineTimer = true; }
void EndFineTimerResolution() { g_fineTimer = false; }
bool FineTimerResolutionRaised() { return g_fineTimer; }

}  // namespace qvx::platform
