// The simulator's time: the system's steady clock, or a source the host installed (such as
// a fuzzer's virtual clock), for every reading of the time and every timed wait.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "zreb_sim.h"

namespace zreb::sim {

using SourceTime = std::chrono::steady_clock::time_point;

// Installs a copy of the source, or the system clock again for null. Only before the
// simulator's own thread has started (the driver model sees to that). The discrete-event
// functions are all set or all null (a plain source: nothing ends a sleep on it early).
void InstallTimeSource(const SimDiscreteTimeSource* source);
bool TimeSourceValid(const SimDiscreteTimeSource& source);

SourceTime Now();

// Whether the installed source keeps a timer, which stands in for the simulator's thread.
bool SourceHasTimer();
// Replaces the source's timer (SourceTime::max(): none).
void SetSourceTimer(SourceTime at, void (*fire)(void*), void* argument);

// Sleeps on an installed source with the lock released, then takes it again; false (and
// nothing done) on the system clock. It may end early when the source wakes the thread.
bool SleepOnSource(std::unique_lock<std::mutex>& lock, SourceTime deadline);

// What the simulator's threads wait for until a deadline. On the system clock a sleeper waits
// for a count of notifications to change (thread_wait.h), until its deadline. On a source that
// can wake threads the sleepers are woken through it; on one that cannot, a sleeper looks
// again every millisecond. Guarded by the simulator's lock.
class Condition {
  public:
    // Lock held; returns with it held, at the deadline (SourceTime::max(): none), at a
    // notification, or early.
    void WaitUntil(std::unique_lock<std::mutex>& lock, SourceTime deadline);
    // Lock held.
    void NotifyAll();

  private:
    // Changed under the lock by every notification that finds a sleeper on it.
    std::atomic<uint32_t> notifications_{0};
    uint32_t unwokenWordSleepers_ = 0;   // asleep on the word since its last change
    std::vector<void*> sourceSleepers_;  // the source's names of the threads asleep on it
    uint32_t waiters_ = 0;
};

// Sleeps without any lock held.
void SleepFor(std::chrono::milliseconds duration);

// The simulator's own threads: the starter announces one to the source before it starts it,
// and the thread enters with the ticket as its first step.
void* AnnounceThread();
void EnterThread(void* ticket);

}  // namespace zreb::sim
