// The board's behaviour: the register file, the sample clock, calibration and interrupt sources.
#include "board_model.h"

#include <algorithm>
#include <cstdint>

#include "sample_generator.h"

namespace zreb::sim {
namespace {

constexpr uint32_t kAllRequestFlags = 0x888;
constexpr uint64_t kNanosPerSecond = 1000000000ULL;
constexpr uint32_t kMaxFifoWords = 1u << 24;  // 64 MiB per FIFO at most
constexpr uint32_t kUnalignedPieceWords = 1024;

}  // namespace

BoardModel::BoardModel(uint32_t tag, TimePoint now)
    : input_(BoardSettings{}.fifoCapacity), output_(BoardSettings{}.fifoCapacity) {
    Restart(tag, now);
}

void BoardModel::Restart(uint32_t tag, TimePoint now) {
    tag_ = tag;
    settings_ = BoardSettings{};
    DropInput();  // nothing to keep, so nothing to move
    output_.Clear();
    input_.SetCapacity(settings_.fifoCapacity);
    output_.SetCapacity(settings_.fifoCapacity);
    clockEpoch_ = now;
    samplesSinceEpoch_ = 0;
    samplesGenerated_ = 0;
    samplesDropped_ = 0;
    generatedAtLastInterrupt_ = 0;
    PowerUp();
}

uint32_t BoardModel::AccessRegister(uint32_t offset, const uint32_t* written, TimePoint now) {
    Advance(now);
    uint32_t& stored = Register(offset);
    switch (offset) {
        case kBoardControl:
            // Write: InputMode (0 = idle, 1-7 = sampling), OutputMode and the other bits are
            // stored; AutocalStart 1 starts a calibration unless one runs; AutocalStatus is
            // the board's own; BoardInitialize 1 resets the whole board instead.
            // Read: the stored word; AutocalStart is 1 while calibrating, BoardInitialize 0.
            if (written != nullptr) WriteBoardControl(*written, now);
            return stored;
        case kInterruptControl:
            // Write: SourceSelect fields and bits 12-31 stored; a RequestFlag written 0 is
            // cleared, written 1 stays as it was (only the board sets it).
            // Read: the stored word.
            if (written != nullptr) WriteInterruptControl(*written);
            return stored;
        case kInputDataPort: {
            // Write: ignored. Read: the oldest input word, taken from the FIFO; 0 when empty.
            if (written != nullptr) return 0;
            uint32_t word = 0;
            TakeInput(&word, std::min<uint32_t>(1, InputCount()), now);
            return word;
        }
        case kInputBufferControl:
            // Write: InputThreshold (bits 0-14) and bits 16-31 stored; InputBufferClear 1
            // empties the input FIFO. Read: the stored word, InputBufferClear 0.
            if (written != nullptr) {
                stored = *written & ~kInputBufferClear;
                if ((*written & kInputBufferClear) != 0) {
                    DropInput();
                    thresholdArmed_ = true;
                }
            }
            return stored;
        case kOutputDataPort:
            // Write: the word joins the output FIFO. Read: 0.
            if (written != nullptr) PutOutput(written, 1, now);
            return 0;
        case kOutputBufferControl:
            // Write: OutputBufferClear 1 empties the output FIFO; the rest is stored.
            // Read: the stored word, OutputBufferClear 0.
            if (written != nullptr) {
                stored = *written & ~kOutputBufferClear;
                if ((*written & kOutputBufferClear) != 0) output_.Clear();
            }
            return stored;
        case kActiveChannelControl:
            // Write: stored; ChannelCode (bits 0-1) interleaves 1, 2, 4 or 8 channels, unless
            // ChannelValueMode (bit 11) makes bits 12-31 the count (1 to 32). Samples already
            // taken keep the interleave they were taken with; the next is channel 0's.
            // Read: the stored word.
            // The interleave starts again with channel 0, as after a clearing of the input.
            if (written != nullptr) {
                MaterializeDeferred();
                channelOrigin_ = samplesGenerated_;
            }
            [[fallthrough]];
        default:
            // Every other offset of the file is plain storage.
            if (written != nullptr) stored = *written;
            return stored;
    }
}

uint32_t BoardModel::ReadRegister(uint32_t offset, TimePoint now) {
    return AccessRegister(offset, nullptr, now);
}

void BoardModel::WriteRegister(uint32_t offset, uint32_t value, TimePoint now) {
    AccessRegister(offset, &value, now);
}

uint32_t BoardModel::PeekRegister(uint32_t offset, TimePoint now) {
    Advance(now);
    return Register(offset);
}

void BoardModel::PokeRegister(uint32_t offset, uint32_t value, TimePoint now) {
    Advance(now);
    if (offset == kActiveChannelControl) MaterializeDeferred();
    Register(offset) = value;
}

void BoardModel::WriteBoardControl(uint32_t value, TimePoint now) {
    if ((value & kBoardInitialize) != 0) {
        PowerUp();
        return;
    }
    uint32_t& stored = Register(kBoardControl);
    const bool startCalibration = (value & kAutocalStart) != 0 && !calibrating_;
    const uint32_t boardOwned = kAutocalStart | kAutocalStatus | kBoardInitialize;
    stored = (value & ~boardOwned) | (stored & kAutocalStatus);
    if (startCalibration) {
        calibrating_ = true;
        calibrationEnd_ = now + std::chrono::milliseconds(settings_.autocalDurationMs);
    }
    if (calibrating_) stored |= kAutocalStart;
}

void BoardModel::WriteInterruptControl(uint32_t value) {
    uint32_t& stored = Register(kInterruptControl);
    stored = (value & ~kAllRequestFlags) | (stored & value & kAllRequestFlags);
    // A host that clears the threshold request has served it: the board may raise it again.
    if ((stored & (kRequestFlag << GroupShift(kInputThresholdGroup))) == 0) thresholdArmed_ = true;
}

void BoardModel::PowerUp() {
    std::fill(std::begin(registers_), std::end(registers_), 0u);
    Register(kBoardControl) = kBoardControlPowerUp;
    Register(kInputBufferControl) = kInputBufferControlPowerUp;
    DropInput();
    output_.Clear();
    calibrating_ = false;
    thresholdArmed_ = true;
    pendingLocalInterrupts_ = 0;
}

void BoardModel::Advance(TimePoint now) {
    AdvanceSampleClock(now);
    FinishCalibrationIfDue(now);
}

bool BoardModel::Sampling() const {
    return (Register(kBoardControl) & kInputModeMask) != 0 && settings_.sampleRate != 0;
}

void BoardModel::AdvanceSampleClock(TimePoint now) {
    if (!Sampling() || now < clockEpoch_) {
        // An idle clock produces nothing; the time it was idle is not made up later.
        if (now > clockEpoch_) clockEpoch_ = now;
        samplesSinceEpoch_ = 0;
        return;
    }
    const auto nanos = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - clockEpoch_).count());
    const uint64_t seconds = nanos / kNanosPerSecond;
    const uint64_t rate = settings_.sampleRate;
    const uint64_t due = seconds * rate + (nanos % kNanosPerSecond) * rate / kNanosPerSecond;
    if (due > samplesSinceEpoch_) Produce(due - samplesSinceEpoch_);
    samplesSinceEpoch_ = due;
    // Whole seconds move into the epoch so the products above stay far from overflow.
    if (seconds > 0) {
        clockEpoch_ += std::chrono::seconds(seconds);
        samplesSinceEpoch_ -= seconds * rate;
    }
}

// The inverse of the rounding down in AdvanceSampleClock: the first time whose count since
// the epoch reaches the target.
TimePoint BoardModel::TimeAfterSamples(uint64_t samples) const {
    const uint64_t rate = settings_.sampleRate;
    const uint64_t target = samplesSinceEpoch_ + samples;
    const uint64_t nanos = (target % rate * kNanosPerSecond + rate - 1) / rate;
    return clockEpoch_ + std::chrono::seconds(target / rate) + std::chrono::nanoseconds(nanos);
}

TimePoint BoardModel::TimeInputReaches(uint32_t count) const {
    const uint32_t held = InputCount();
    if (held >= count) return TimePoint::min();
    // Samples fill the FIFO until it is full, and then they are lost.
    if (!Sampling() || count > input_.Capacity()) return TimePoint::max();
    return TimeAfterSamples(count - held);
}

TimePoint BoardModel::NextServiceTime(TimePoint now, bool interruptReachesHost) const {
    if (pendingLocalInterrupts_ > 0) return now;
    TimePoint next = calibrating_ ? calibrationEnd_ : TimePoint::max();
    const uint32_t blockWords = (Register(kInputBufferControl) & kInputThresholdMask) + 1;
    if (!thresholdArmed_) {
        // ServiceThreshold arms it again once another full block has been clocked in.
        const uint64_t since = samplesGenerated_ - generatedAtLastInterrupt_;
        if (since >= blockWords) return now;
        return Sampling() ? std::min(next, TimeAfterSamples(blockWords - since)) : next;
    }
    if (SourceSelect(kInputThresholdGroup) != kSourceCode1) return next;
    if (InputCount() >= blockWords) {
        // Raised again while the host does not hear it, it changes nothing once flagged.
        const bool flagged =
            (Register(kInterruptControl) & (kRequestFlag << GroupShift(kInputThresholdGroup))) != 0;
        return interruptReachesHost || !flagged ? now : next;
    }
    return std::min(next, TimeInputReaches(blockWords));
}

void BoardModel::Produce(uint64_t samples) {
    const uint32_t room = input_.Capacity() - InputCount();
    const auto stored = static_cast<uint32_t>(std::min<uint64_t>(samples, room));
    if (stored > 0) {
        // The deferred words are one run of indices: a run broken by dropped samples is
        // written out first.
        if (deferredCount_ > 0 && deferredFirst_ + deferredCount_ != samplesGenerated_) {
            MaterializeDeferred();
        }
        if (deferredCount_ == 0) deferredFirst_ = samplesGenerated_;
        deferredCount_ += stored;
    }
    // Samples that find the FIFO full are lost, but their indices pass: the gap shows.
    samplesDropped_ += samples - stored;
    samplesGenerated_ += samples;
}

void BoardModel::MaterializeDeferred() {
    if (deferredCount_ == 0) return;
    const uint32_t channels = ChannelCount();
    uint64_t next = deferredFirst_;
    input_.PushFilled(deferredCount_, [&](uint32_t* slots, uint32_t count) {
        SampleWords(settings_.dataMode, tag_, channels, GeneratorIndex(next), slots, count);
        next += count;
    });
    deferredCount_ = 0;
}

uint64_t BoardModel::GeneratorIndex(uint64_t sampleIndex) const {
    return settings_.dataMode == SIM_DATA_PATTERN ? sampleIndex : sampleIndex - channelOrigin_;
}

void BoardModel::DropInput() {
    input_.Clear();
    deferredCount_ = 0;
    channelOrigin_ = samplesGenerated_;
}

void BoardModel::FinishCalibrationIfDue(TimePoint now) {
    if (!calibrating_ || now < calibrationEnd_) return;
    calibrating_ = false;
    uint32_t& control = Register(kBoardControl);
    control &= ~(kAutocalStart | kAutocalStatus);
    if (settings_.autocalPassed != 0) control |= kAutocalStatus;
    OccurSource(kCalibrationDoneGroup, kSourceCode1);
}

void BoardModel::ServiceThreshold(bool interruptReachesHost) {
    const uint32_t blockWords = (Register(kInputBufferControl) & kInputThresholdMask) + 1;
    // Another full block clocked in since the last interrupt is news too, so a host whose
    // transfer failed (and read nothing) still hears of the next block.
    if (samplesGenerated_ - generatedAtLastInterrupt_ >= blockWords) thresholdArmed_ = true;
    if (!thresholdArmed_ || SourceSelect(kInputThresholdGroup) != kSourceCode1) return;
    if (InputCount() < blockWords) return;
    OccurSource(kInputThresholdGroup, kSourceCode1);
    if (interruptReachesHost) {
        thresholdArmed_ = false;
        generatedAtLastInterrupt_ = samplesGenerated_;
    }
}

void BoardModel::RaiseSource(uint32_t group) {
    if (group >= kGroupCount || SourceSelect(group) == 0) return;
    OccurSource(group, SourceSelect(group));
}

uint32_t BoardModel::TakeLocalInterrupts() {
    const uint32_t raised = pendingLocalInterrupts_;
    pendingLocalInterrupts_ = 0;
    return raised;
}

uint32_t BoardModel::SourceSelect(uint32_t group) const {
    return (Register(kInterruptControl) >> GroupShift(group)) & kSourceSelectMask;
}

void BoardModel::SetRequestFlag(uint32_t group) {
    Register(kInterruptControl) |= kRequestFlag << GroupShift(group);
}

void BoardModel::OccurSource(uint32_t group, uint32_t sourceCode) {
    if (SourceSelect(group) != sourceCode) return;
    SetRequestFlag(group);
    ++pendingLocalInterrupts_;  // also when the flag was already set
}

uint32_t BoardModel::ChannelCount() const {
    const uint32_t control = Register(kActiveChannelControl);
    if ((control & kChannelValueMode) != 0) {
        return std::clamp<uint32_t>(control >> kChannelValueShift, 1, kMaxChannels);
    }
    return 1u << (control & kChannelCodeMask);
}

void BoardModel::TakeInput(void* words, uint32_t count, TimePoint now, WordFifo::CopyBytes copy) {
    Advance(now);
    count = std::min(count, InputCount());
    if (count == 0) return;
    thresholdArmed_ = true;  // reading acknowledges
    const uint32_t stored = input_.Pop(words, count, copy);
    if (stored == count) return;
    // The rest are deferred samples, made here. Into memory of any alignment they are made
    // in a small buffer first, in pieces.
    auto* bytes = static_cast<unsigned char*>(words) + std::size_t{stored} * 4;
    const uint32_t channels = ChannelCount();
    uint32_t left = count - stored;
    if (reinterpret_cast<uintptr_t>(bytes) % alignof(uint32_t) == 0) {
        SampleWords(settings_.dataMode, tag_, channels, GeneratorIndex(deferredFirst_),
                    reinterpret_cast<uint32_t*>(bytes), left);
        deferredFirst_ += left;
        deferredCount_ -= left;
        return;
    }
    uint32_t piece[kUnalignedPieceWords];
    while (left > 0) {
        const uint32_t n = std::min(left, kUnalignedPieceWords);
        SampleWords(settings_.dataMode, tag_, channels, GeneratorIndex(deferredFirst_), piece, n);
        copy(bytes, piece, std::size_t{n} * 4);
        bytes += std::size_t{n} * 4;
        deferredFirst_ += n;
        deferredCount_ -= n;
        left -= n;
    }
}

void BoardModel::PutOutput(const void* words, uint32_t count, TimePoint now,
                           WordFifo::CopyBytes copy) {
    Advance(now);
    // The output FIFO keeps what fits; nothing drains it but the simulator's reader.
    const auto* bytes = static_cast<const unsigned char*>(words);
    output_.PushFilled(count, [&](uint32_t* slots, uint32_t n) {
        copy(slots, bytes, std::size_t{n} * 4);
        bytes += std::size_t{n} * 4;
    });
}

uint32_t BoardModel::ReadOutput(uint32_t* words, uint32_t max) { return output_.Pop(words, max); }

void BoardModel::SetSampleRate(uint32_t wordsPerSecond, TimePoint now) {
    Advance(now);
    settings_.sampleRate = wordsPerSecond;
    clockEpoch_ = now;
    samplesSinceEpoch_ = 0;
}

void BoardModel::SetAutocal(uint32_t durationMs, uint32_t passed) {
    settings_.autocalDurationMs = durationMs;
    settings_.autocalPassed = passed;
}

void BoardModel::SetDataMode(SimDataMode mode, TimePoint now) {
    Advance(now);
    MaterializeDeferred();  // samples already taken keep their kind
    settings_.dataMode = mode;
}

void BoardModel::SetFifoCapacity(uint32_t words, TimePoint now) {
    Advance(now);
    const uint32_t capacity = std::clamp<uint32_t>(words, 1, kMaxFifoWords);
    MaterializeDeferred();
    input_.SetCapacity(capacity);
    output_.SetCapacity(capacity);
    settings_.fifoCapacity = capacity;
}

}  // namespace zreb::sim
