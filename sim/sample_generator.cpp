// Pattern, sine and ramp words for the sample clock.
#include "sample_generator.h"

#include <cmath>

namespace zreb::sim {
namespace {

constexpr uint32_t kFramesPerCycle = 256;  // one waveform period, in frames of all channels
constexpr double kTwoPi = 6.283185307179586;

uint32_t WaveformWord(uint32_t channel, uint32_t value16) {
    return ((channel & 0xFFu) << 16) | (value16 & 0xFFFFu);
}

}  // namespace

uint32_t SampleWord(SimDataMode mode, uint32_t tag, uint32_t channels, uint64_t sampleIndex) {
    if (mode == SIM_DATA_PATTERN) {
        return SimPatternWord(tag & 0xFu, static_cast<uint32_t>(sampleIndex));
    }
    if (channels == 0) channels = 1;
    const auto channel = static_cast<uint32_t>(sampleIndex % channels);
    const uint64_t frame = sampleIndex / channels;
    // Each channel runs a quarter-cycle of phase behind the one before it, so they differ.
    const auto phase =
        static_cast<uint32_t>((frame + channel * kFramesPerCycle / 4) % kFramesPerCycle);
    if (mode == SIM_DATA_RAMP) {
        return WaveformWord(channel, phase * (0x10000u / kFramesPerCycle));
    }
    const double angle = kTwoPi * static_cast<double>(phase) / kFramesPerCycle;
    const double level = 32768.0 + 30000.0 * std::sin(angle);
    return WaveformWord(channel, static_cast<uint32_t>(std::lround(level)));
}

void SampleWords(SimDataMode mode, uint32_t tag, uint32_t channels, uint64_t firstIndex,
                 uint32_t* words, uint32_t count) {
    if (mode == SIM_DATA_PATTERN) {
        // The common case stays a plain loop the compiler can vectorise.
        const uint32_t tagBits = (tag & 0xFu) << 28;
        auto index = static_cast<uint32_t>(firstIndex);
        for (uint32_t i = 0; i < count; ++i)
            words[i] = tagBits | ((index + i) & SIM_PATTERN_INDEX_MASK);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) words[i] = SampleWord(mode, tag, channels, firstIndex + i);
}

}  // namespace zreb::sim
