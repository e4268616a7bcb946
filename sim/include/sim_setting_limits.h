// The ranges of the simulator's settings, shared by its settings file and the acquisition
// program's --sim-* options, so the two refuse the same values.
#pragma once

#include <cstdint>

namespace zreb::sim {

inline constexpr uint32_t kMaxSampleRate = 100000000;  // words per second
inline constexpr uint32_t kMaxAutocalMs = 3600000;
inline constexpr uint32_t kMinFifoWords = 1;
inline constexpr uint32_t kMaxFifoWords = 16777216;
inline constexpr uint32_t kMaxCallDelayMs = 60000;

}  // namespace zreb::sim
