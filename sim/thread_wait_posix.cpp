// Linux: a futex on the word, its deadline absolute on the monotonic clock that the steady
// clock reads; the lock's own wait is a futex already.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

#include "thread_wait.h"

namespace zreb::sim {
namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

uint32_t* Address(const std::atomic<uint32_t>& word) {
    return reinterpret_cast<uint32_t*>(const_cast<std::atomic<uint32_t>*>(&word));
}

}  // namespace

void SleepWhileWordIs(const std::atomic<uint32_t>& word, uint32_t seen,
                      std::chrono::steady_clock::time_point deadline) {
    if (deadline == std::chrono::steady_clock::time_point::max()) {
        syscall(SYS_futex, Address(word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
        return;
    }
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    if (ns <= 0) return;
    const timespec at{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    // FUTEX_WAIT_BITSET takes an absolute time on CLOCK_MONOTONIC.
    syscall(SYS_futex, Address(word), FUTEX_WAIT_BITSET_PRIVATE, seen, &at, nullptr,
            FUTEX_BITSET_MATCH_ANY);
}

void WakeWordSleepers(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, Address(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void TakeLock(std::unique_lock<std::mutex>& lock) { lock.lock(); }

}  // namespace zreb::sim
