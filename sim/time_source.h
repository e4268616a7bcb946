// The simulator's time: the system's steady clock, or a source the host installed (such as
// a fuzzer's virtual clock), for every reading of the time and every timed wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "zreb_sim.h"

namespace zreb::sim {

using SourceTime = std::chrono::steady_clock::time_point;

// Installs a copy of the source, or the system clock again for null. Only before the
// simulator's own thread has started (the driver model sees to that).
void InstallTimeSource(const SimTimeSource* source);
bool TimeSourceValid(const SimTimeSource& source);

SourceTime Now();

// Sleeps on an installed source with the lock released, then takes it again; false (and
// nothing done) on the system clock.
bool SleepOnSource(std::unique_lock<std::mutex>& lock, SourceTime deadline);

// Waits until the deadline or a notification of the condition. An installed source only
// lets time pass: nothing the simulator notifies needs waking before the deadline there,
// since its waits all poll.
inline void WaitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                      SourceTime deadline) {
    if (!SleepOnSource(lock, deadline)) condition.wait_until(lock, deadline);
}
template <class Predicate>
void WaitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
               SourceTime deadline, Predicate woken) {
    if (!SleepOnSource(lock, deadline)) condition.wait_until(lock, deadline, woken);
}

// Sleeps without any lock held.
void SleepFor(std::chrono::milliseconds duration);

// The simulator's own threads: the starter announces one to the source before it starts it,
// and the thread enters with the ticket as its first step.
void* AnnounceThread();
void EnterThread(void* ticket);

}  // namespace zreb::sim
