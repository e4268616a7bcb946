// Reads a trace file into the replay's form of it.
#pragma once

#include <cstdint>
#include <string>

#include "replay_trace.h"

namespace zreb::sim::replay {

// A replay holds its whole trace in memory, in a 32-bit host too.
inline constexpr uint64_t kLargestReplayTrace = uint64_t{512} << 20;

// False with the reason when the file cannot be opened or read. A torn or corrupt end keeps
// the calls before it; notes then says so, as it says when the tracer lost records.
bool LoadTrace(const std::string& path, ReplayTrace& trace, std::string& problem,
               std::string& notes);

}  // namespace zreb::sim::replay
