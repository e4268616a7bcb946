// Pattern, sine and ramp words for the sample clock. The waveforms' phase follows the sample
// count, and no period divides a usual block size, so a lost block shows as a jump.
#include "sample_generator.h"

#include <array>
#include <cmath>

namespace zreb::sim {
namespace {

// The sine's period in frames (one sample of every channel): a prime, so a lost block hides
// in the sine only when its frames are a whole number of periods.
constexpr uint32_t kSineFrames = 251;
constexpr uint32_t kSineChannelStep = kSineFrames / 4;  // about a quarter-cycle per channel
// The ramp rises by one per frame through the 16-bit range: longer than any block, so every
// lost block shows in it.
constexpr uint32_t kRampMask = 0xFFFF;
constexpr uint32_t kRampChannelStep = 0x4000;  // a quarter of the ramp per channel
constexpr double kTwoPi = 6.283185307179586;

uint32_t WaveformWord(uint32_t channel, uint32_t value16) {
    return ((channel & 0xFFu) << 16) | (value16 & 0xFFFFu);
}

uint32_t SineLevel(uint32_t phase) {
    const double angle = kTwoPi * static_cast<double>(phase) / kSineFrames;
    return static_cast<uint32_t>(std::lround(32768.0 + 30000.0 * std::sin(angle)));
}

// One period of the sine, so a block costs a lookup per word instead of a sine.
const std::array<uint32_t, kSineFrames>& SineTable() {
    static const std::array<uint32_t, kSineFrames> table = [] {
        std::array<uint32_t, kSineFrames> levels{};
        for (uint32_t phase = 0; phase < kSineFrames; ++phase) levels[phase] = SineLevel(phase);
        return levels;
    }();
    return table;
}

// Each channel runs ahead of the one before it, so they differ.
uint32_t SinePhase(uint64_t frame, uint32_t channel) {
    return static_cast<uint32_t>((frame % kSineFrames + uint64_t{channel} * kSineChannelStep) %
                                 kSineFrames);
}

uint32_t RampLevel(uint64_t frame, uint32_t channel) {
    return static_cast<uint32_t>(frame + uint64_t{channel} * kRampChannelStep) & kRampMask;
}

}  // namespace

uint32_t SampleWord(SimDataMode mode, uint32_t tag, uint32_t channels, uint64_t sampleIndex) {
    if (mode == SIM_DATA_PATTERN) {
        return SimPatternWord(tag & 0xFu, static_cast<uint32_t>(sampleIndex));
    }
    if (channels == 0) channels = 1;
    const auto channel = static_cast<uint32_t>(sampleIndex % channels);
    const uint64_t frame = sampleIndex / channels;
    if (mode == SIM_DATA_RAMP) return WaveformWord(channel, RampLevel(frame, channel));
    return WaveformWord(channel, SineLevel(SinePhase(frame, channel)));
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
    // Waveforms: the channel and the frame's phase count up word by word, no division per word.
    if (channels == 0) channels = 1;
    auto channel = static_cast<uint32_t>(firstIndex % channels);
    const uint64_t frame = firstIndex / channels;
    if (mode == SIM_DATA_RAMP) {
        auto level = static_cast<uint32_t>(frame) & kRampMask;
        for (uint32_t i = 0; i < count; ++i) {
            words[i] = WaveformWord(channel, (level + channel * kRampChannelStep) & kRampMask);
            if (++channel == channels) {
                channel = 0;
                level = (level + 1) & kRampMask;
            }
        }
        return;
    }
    const std::array<uint32_t, kSineFrames>& table = SineTable();
    auto framePhase = static_cast<uint32_t>(frame % kSineFrames);
    uint32_t channelPhase = SinePhase(0, channel);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t phase = framePhase + channelPhase;
        if (phase >= kSineFrames) phase -= kSineFrames;
        words[i] = WaveformWord(channel, table[phase]);
        channelPhase += kSineChannelStep;
        if (channelPhase >= kSineFrames) channelPhase -= kSineFrames;
        if (++channel == channels) {
            channel = 0;
            channelPhase = 0;
            if (++framePhase == kSineFrames) framePhase = 0;
        }
    }
}

}  // namespace zreb::sim
