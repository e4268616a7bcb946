// Fault seam state: one {countdown, persistent} per point and the pending log write stall,
// atomic because tests arm them while library threads pass the points; tests read the counters.
#include "platform/fault_seam.h"

#include <atomic>
#include <cstdint>

namespace qvx::platform {
namespace {

// The countdown says what the next calls do: 0 never fail, n fail the n-th call from now,
// kFailEveryCall fail every call. A persistent arm turns into kFailEveryCall when it trips.
constexpr uint32_t kFailEveryCall = UINT32_MAX;

struct PointState {
    std::atomic<uint32_t> countdown{0};
    std::atomic<bool> persistent{false};
    std::atomic<uint32_t> calls{0};
};

PointState g_points[static_cast<int>(FaultPoint::Count)];
std::atomic<uint32_t> g_logWriteStallMs{0};
std::atomic<uint32_t> g_shortWriteBytes{0};
std::atomic<uint32_t> g_logWriteDelayMs{0};
std::atomic<uint32_t> g_threadStartDelayMs{0};

PointState& StateOf(FaultPoint point) { return g_points[static_cast<int>(point)]; }

}  // namespace

void ArmFault(FaultPoint point, uint32_t countdown, bool persistent) {
    PointState& state = StateOf(point);
    state.persistent.store(persistent, std::memory_order_relaxed);
    // Release: a call that sees the countdown sees the persistence it was armed with.
    state.countdown.store(countdown == kFailEveryCall ? countdown - 1 : countdown,
                          std::memory_order_release);
}

void DisarmFaults() {
    for (PointState& state : g_points) {
        state.countdown.store(0);
        state.persistent.store(false);
        state.calls.store(0);
    }
    g_logWriteStallMs.store(0);
    g_shortWriteBytes.store(0);
    g_logWriteDelayMs.store(0);
    g_threadStartDelayMs.store(0);
}

bool ConsumeFault(FaultPoint point) {
    PointState& state = StateOf(point);
    state.calls.fetch_add(1, std::memory_order_relaxed);
    // One read-modify-write decides, so two threads never both take the same countdown step.
    uint32_t left = state.countdown.load(std::memory_order_acquire);
    while (left != 0 && left != kFailEveryCall) {
        const uint32_t next =
            left > 1 ? left - 1
                     : (state.persistent.load(std::memory_order_relaxed) ? kFailEveryCall : 0);
        if (state.countdown.compare_exchange_weak(left, next, std::memory_order_acq_rel,
                                                  std::memory_order_acquire)) {
            return left == 1;
        }
    }
    return left == kFailEveryCall;
}

uint32_t FaultPointCalls(FaultPoint point) { return StateOf(point).calls.load(); }

void StallNextLogWrite(uint32_t ms) { g_logWriteStallMs.store(ms, std::memory_order_relaxed); }
uint32_t TakeLogWriteStall() {
    // A load first: the writes that find no stall armed, nearly all of them, store nothing.
    if (g_logWriteStallMs.load(std::memory_order_relaxed) == 0) return 0;
    return g_logWriteStallMs.exchange(0, std::memory_order_relaxed);
}

void SlowLogWrites(uint32_t ms) { g_logWriteDelayMs.store(ms, std::memory_order_relaxed); }
uint32_t LogWriteDelayMs() { return g_logWriteDelayMs.load(std::memory_order_relaxed); }

void DelayThreadStarts(uint32_t ms) { g_threadStartDelayMs.store(ms, std::memory_order_relaxed); }
uint32_t ThreadStartDelayMs() { return g_threadStartDelayMs.load(std::memory_order_relaxed); }

void SetShortLogWriteBytes(uint32_t bytes) {
    g_shortWriteBytes.store(bytes, std::memory_order_relaxed);
}

std::size_t ShortLogWriteBytes(std::size_t asked) {
    if (asked == 0) return 0;
    const std::size_t chosen = g_shortWriteBytes.load(std::memory_order_relaxed);
    const std::size_t passed = chosen != 0 ? chosen : asked / 2 + 1;
    return passed < asked ? passed : asked - 1;
}

}  // namespace qvx::platform
