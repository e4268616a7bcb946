// Pattern, sine and ramp words for the sample clock.
#include "sample_generator.h"

#include <array>
#include <cmath>

namespace zreb::sim {
namespace {

constexpr uint32_t kFramesPerCycle = 256;  // one waveform period, in frames of all channels
constexpr uint32_t kPhaseMask = kFramesPerCycle - 1;
constexpr uint32_t kChannelPhaseStep = kFramesPerCycle / 4;
constexpr double kTwoPi = 6.283185307179586;

uint32_t WaveformWord(uint32_t channel, uint32_t value16) {
    return ((channel & 0xFFu) << 16) | (value16 & 0xFFFFu);
}

uint32_t SineLevel(uint32_t phase) {
    const double angle = kTwoPi * static_cast<double>(phase) / kFramesPerCycle;
    return static_cast<uint32_t>(std::lround(32768.0 + 30000.0 * std::sin(angle)));
}

// One period of the sine, so a block costs a lookup per word instead of a sine.
const std::array<uint32_t, kFramesPerCycle>& SineTable() {
    static const std::array<uint32_t, kFramesPerCycle> table = [] {
        std::array<uint32_t, kFramesPerCycle> levels{};
        for (uint32_t phase = 0; phase < kFramesPerCycle; ++phase) levels[phase] = SineLevel(phase);
        return levels;
    }();
    return table;
}

uint32_t WaveformLevel(SimDataMode mode, uint32_t phase) {
    return mode == SIM_DATA_RAMP ? phase * (0x10000u / kFramesPerCycle) : SineTable()[phase];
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
        static_cast<uint32_t>((frame + channel * kChannelPhaseStep) % kFramesPerCycle);
    if (mode == SIM_DATA_RAMP) return WaveformWord(channel, WaveformLevel(mode, phase));
    return WaveformWord(channel, SineLevel(phase));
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
    // Waveforms: the channel and the frame count up word by word, no division per word.
    if (channels == 0) channels = 1;
    auto channel = static_cast<uint32_t>(firstIndex % channels);
    auto frame = static_cast<uint32_t>((firstIndex / channels) & kPhaseMask);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t phase = (frame + channel * kChannelPhaseStep) & kPhaseMask;
        words[i] = WaveformWord(channel, WaveformLevel(mode, phase));
        if (++channel == channels) {
            channel = 0;
            frame = (frame + 1) & kPhaseMask;
        }
    }
}

}  // namespace zreb::sim
