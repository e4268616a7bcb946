// The status counters, and the values a read computes on the spot.
#include "acquisition/status.h"

#include "acquisition/handoff.h"
#include "acquisition/log_writer.h"

namespace qvx::acquisition {

StatusCounters Status;

namespace {

uint64_t HandedBuffersNow() {
    uint64_t handed = 0;
    const int32_t ringSize = Handoff.ringSize.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < ringSize; ++i) {
        if (!Handoff.slots[i].freeFlag.load(std::memory_order_relaxed)) ++handed;
    }
    return handed;
}

}  // namespace

int32_t ReadStatus(uint64_t* values, int32_t count) {
    constexpr int32_t kValues = static_cast<int32_t>(StatusIndex::Count);
    if (values == nullptr || count <= 0) return kValues;
    const int32_t filled = count < kValues ? count : kValues;
    for (int32_t i = 0; i < filled; ++i) {
        switch (static_cast<StatusIndex>(i)) {
            case StatusIndex::BuffersHandedNow:
                values[i] = HandedBuffersNow();
                break;
            case StatusIndex::AbandonedWritersInWrite:
                values[i] = AbandonedWritersInWrite();
                break;
            default:
                values[i] = Status.values[i].load(std::memory_order_relaxed);
                break;
        }
    }
    return kValues;
}

}  // namespace qvx::acquisition
