// Fault seam state: one {countdown, persistent} per point, atomic because the log writer
// thread allocates nothing but may create nothing either; the counters are read from tests.
#include "platform/fault_seam.h"

#include <atomic>

namespace qvx::platform {
namespace {

struct PointState {
    std::atomic<uint32_t> countdown{0};
    std::atomic<bool> persistent{false};
    std::atomic<bool> tripped{false};
    std::atomic<uint32_t> calls{0};
};

PointState g_points[static_cast<int>(FaultPoint::Count)];

PointState& StateOf(FaultPoint point) { return g_points[static_cast<int>(point)]; }

}  // namespace

void ArmFault(FaultPoint point, uint32_t countdown, bool persistent) {
    PointState& state = StateOf(point);
    state.tripped.store(false);
    state.persistent.store(persistent);
    state.countdown.store(countdown);
}

void DisarmFaults() {
    for (PointState& state : g_points) {
        state.countdown.store(0);
        state.persistent.store(false);
        state.tripped.store(false);
        state.calls.store(0);
    }
}

bool ConsumeFault(FaultPoint point) {
    PointState& state = StateOf(point);
    state.calls.fetch_add(1);
    if (state.tripped.load()) return state.persistent.load();
    uint32_t left = state.countdown.load();
    if (left == 0) return false;
    state.countdown.store(left - 1);
    if (left != 1) return false;
    state.tripped.store(true);
    return true;
}

uint32_t FaultPointCalls(FaultPoint point) { return StateOf(point).calls.load(); }

}  // namespace qvx::platform
