// Statistics over a trace: calls per function, durations, failures by status, and the
// latency from an event set to the next DMA transfer on its board.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <utility>
#include <vector>

#include "trace_reader.h"

namespace qvx::trace::tool {

struct Spread {
    uint64_t count = 0, min = 0, median = 0, p99 = 0, max = 0;
};
// Nearest-rank quantiles; sorts `values`.
Spread SpreadOf(std::vector<uint64_t>& values);

class TraceStats {
  public:
    void Add(const TraceRecord& record);
    void Print(std::ostream& out);

    uint64_t Calls(ZrebFunction function) const {
        return functions_[static_cast<unsigned>(function)].durations.size();
    }
    // Per transfer that followed an event on its device: the time from the first event since
    // the device's previous transfer ended to this transfer's start. A board's first transfer
    // after its registration for notification waits on the host's start-up (the log writer's
    // start, the input buffers cleared again), not on the interrupt: it is kept apart.
    struct Latencies {
        std::vector<uint64_t> steady;
        std::vector<uint64_t> firstAfterSetUp;
    };
    Latencies InterruptToTransferNs() const;

  private:
    struct PerFunction {
        std::vector<uint64_t> durations;
        std::map<uint32_t, uint64_t> failures;  // status -> calls
    };
    PerFunction functions_[zreb::kFunctionCount];
    std::map<uint64_t, uint64_t> registrationDevice_;               // registration call -> device
    std::map<uint64_t, std::vector<uint64_t>> registrationStarts_;  // device -> starts
    // device -> start and end of each transfer
    std::map<uint64_t, std::vector<std::pair<uint64_t, uint64_t>>> transfers_;
    std::vector<std::pair<uint64_t, uint64_t>> events_;  // registration call, time
    uint64_t dropped_ = 0;
};

}  // namespace qvx::trace::tool
