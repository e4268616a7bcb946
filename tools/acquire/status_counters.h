// The library's status counters (QVX_Get_Status) as the run's observer is shown them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "qvx_tarnel.h"
#include "run_observer.h"

namespace qvx::tools {

// QVX_Get_Status index of the ring buffers the next set-up allocates.
inline constexpr std::size_t kLogDepthStatus = QVX_STATUS_LOG_DEPTH;

// Fills the library's counters into the snapshot: words delivered, handed, written and not
// written, buffers waiting, the log depth and the writer's state. A counter the library does
// not give (an older library gives fewer) stays unknown.
void AddLibraryCounters(const std::vector<uint64_t>& status, panel::CountersSnapshot& snapshot);

}  // namespace qvx::tools
