// How the simulator's threads wait for each other and for their deadlines: sleeping until a
// word changes, waking the word's sleepers, and taking the simulator's lock. The part of it
// that differs by OS. Each stays inside the process where the OS allows it: under wine an
// event or a semaphore is a request to wine's server, which would cost a caller tens of
// microseconds per wake-up that a board's interrupt does not.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace zreb::sim {

// Returns once the word no longer holds seen, at the deadline on the steady clock
// (time_point::max(): none), or early.
void SleepWhileWordIs(const std::atomic<uint32_t>& word, uint32_t seen,
                      std::chrono::steady_clock::time_point deadline);

// Wakes every thread asleep on the word; the caller has changed it first.
void WakeWordSleepers(std::atomic<uint32_t>& word);

// Takes the lock of an unlocked guard. The simulator holds its lock for microseconds; where
// blocking on a held lock costs more than that (and its release as much again), the thread
// tries for a moment before it blocks.
void TakeLock(std::unique_lock<std::mutex>& lock);

}  // namespace zreb::sim
