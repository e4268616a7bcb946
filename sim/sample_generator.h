// The words the board's sample clock produces: the checkable pattern, or per-channel waveforms.
#pragma once

#include <cstdint>

#include "zreb_sim.h"

namespace zreb::sim {

// Word number sampleIndex of a board with this tag and channel count. Waveform words carry
// a 16-bit value in bits 0-15 and the channel number in bits 16-23; channels interleave.
uint32_t SampleWord(SimDataMode mode, uint32_t tag, uint32_t channels, uint64_t sampleIndex);
// Words firstIndex ... firstIndex + count - 1 into words, as SampleWord gives them.
void SampleWords(SimDataMode mode, uint32_t tag, uint32_t channels, uint64_t firstIndex,
                 uint32_t* words, uint32_t count);

}  // namespace zreb::sim
