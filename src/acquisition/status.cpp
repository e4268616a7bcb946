// The status counters, their names, and the values a read computes on the spot.
#include "acquisition/status.h"

#include <cstddef>

#include "acquisition/handoff.h"
#include "acquisition/log_writer.h"

namespace qvx::acquisition {

// Holds the one set of counters that the engine and the writer update, and reads it out for hosts.
// ReadStatus copies most values from here but computes two at the time of the call, and StatusName
// gives the name for the same index.
StatusCounters Status;

namespace {

// In StatusIndex order: the names run descriptions give the counters.
constexpr const char* kStatusNames[] = {
    "transfers_completed",
    "words_delivered",
    "waits_failed",
    "blocks_refused",
    "buffers_handed",
    "words_handed",
    "buffers_written",
    "words_written",
    "buffers_not_written",
    "words_not_written",
    "too_slow_reports",
    "failed_writes",
    "writer_state",
    "log_files_listed",
    "current_file_index",
    "current_file_words",
    "waits_found_signalled",
    "log_depth",
    "words_dma_failed",
    "buffers_waiting",
    "most_buffers_waiting",
    "writers_given_up",
    "given_up_writers_in_write",
    "transfers_without_setup",
    "setups_completed",
    "ring_buffers",
    "run_description_write_failures",
};
// A name too many or too few stops the build, but two swapped names do not: the order must be
// matched to StatusIndex by hand.
static_assert(sizeof kStatusNames / sizeof kStatusNames[0] ==
                  static_cast<std::size_t>(StatusIndex::Count),
              "every counter has a name");

// Counts the slots whose freeFlag is clear. The flags are read one after another while the writer
// may be freeing slots, so the result is a momentary figure; without a ring it is 0.
uint64_t HandedBuffersNow() {
    uint64_t handed = 0;
    const int32_t ringSize = Handoff.ringSize.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < ringSize; ++i) {
        if (!Handoff.slots[i].freeFlag.load(std::memory_order_relaxed)) ++handed;
    }
    return handed;
}

}  // namespace

const char* StatusName(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(StatusIndex::Count)) return nullptr;
    return kStatusNames[index];
}

int32_t ReadStatus(uint64_t* values, int32_t count) {
    constexpr int32_t kValues = static_cast<int32_t>(StatusIndex::Count);
    // A null array or a count of 0 only asks how many values there are.
    if (values == nullptr || count <= 0) return kValues;
    // With count 10, the first 10 values are filled and 27 is returned; with count 40, 27 are
    // filled and the rest of the array is left alone.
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
