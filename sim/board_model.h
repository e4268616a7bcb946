// One simulated board: its register file, input and output FIFOs, sample clock, calibration
// and the interrupt sources of InterruptControl.
#pragma once

#include <chrono>
#include <cstdint>

#include "register_file.h"
#include "word_fifo.h"
#include "zreb_sim.h"

namespace zreb::sim {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

// What the simulator can set about a board beyond its registers; a board reset keeps it.
struct BoardSettings {
    uint32_t sampleRate = 100000;  // words per second
    uint32_t autocalDurationMs = 30;
    uint32_t autocalPassed = 1;
    SimDataMode dataMode = SIM_DATA_PATTERN;
    uint32_t fifoCapacity = 262144;  // words, each FIFO
};

// Not thread-safe: the driver model calls it with its lock held. Calls that take the time
// first bring the sample clock and the calibration up to it, so every effect lands in order.
class BoardModel {
  public:
    BoardModel(uint32_t tag, TimePoint now);
    // Back to the state of a new board with the tag, keeping the FIFOs' storage.
    void Restart(uint32_t tag, TimePoint now);

    // Register access through BAR space 2 (offset aligned and inside the file).
    uint32_t ReadRegister(uint32_t offset, TimePoint now);
    void WriteRegister(uint32_t offset, uint32_t value, TimePoint now);
    // Raw access without a register's side effects.
    uint32_t PeekRegister(uint32_t offset, TimePoint now);
    void PokeRegister(uint32_t offset, uint32_t value, TimePoint now);

    // Lets time pass: the sample clock fills the input FIFO, a calibration may end.
    void Advance(TimePoint now);
    // Raises "input buffer reached its threshold" when due. The request is level-style: the
    // board keeps raising it while the FIFO holds a full threshold, until an interrupt has
    // reached the host; then it waits for data to be read, the flag to be cleared, or another
    // full threshold of samples to arrive.
    void ServiceThreshold(bool interruptReachesHost);
    // The selected source of a group occurs (group 0..2; nothing when the group selects none).
    void RaiseSource(uint32_t group);
    // Local interrupts raised since the last call.
    uint32_t TakeLocalInterrupts();
    // The earliest time from now at which Advance and ServiceThreshold would change anything
    // (raise an interrupt, end a calibration, arm the threshold again), or now when an
    // interrupt is waiting to be taken; TimePoint::max() when nothing changes without a call.
    TimePoint NextServiceTime(TimePoint now, bool interruptReachesHost) const;
    // When the input FIFO holds count words, unless a call changes the board meanwhile;
    // TimePoint::max() when it never will.
    TimePoint TimeInputReaches(uint32_t count) const;

    // DMA data ports. TakeInput needs count <= InputCount().
    uint32_t InputCount() const { return input_.Size() + deferredCount_; }
    uint32_t FifoCapacity() const { return settings_.fifoCapacity; }
    // Both copy whole stretches with copy (into or out of caller memory of any alignment).
    void TakeInput(void* words, uint32_t count, TimePoint now,
                   WordFifo::CopyBytes copy = std::memcpy);
    void PutOutput(const void* words, uint32_t count, TimePoint now,
                   WordFifo::CopyBytes copy = std::memcpy);
    uint32_t ReadOutput(uint32_t* words, uint32_t max);

    void SetSampleRate(uint32_t wordsPerSecond, TimePoint now);
    void SetAutocal(uint32_t durationMs, uint32_t passed);
    void SetDataMode(SimDataMode mode, TimePoint now);
    void SetFifoCapacity(uint32_t words, TimePoint now);

    const BoardSettings& Settings() const { return settings_; }
    uint64_t SamplesGenerated() const { return samplesGenerated_; }
    uint64_t SamplesDropped() const { return samplesDropped_; }

  private:
    // The register file in one place: what a write does and what a read returns, per register.
    uint32_t AccessRegister(uint32_t offset, const uint32_t* written, TimePoint now);
    uint32_t& Register(uint32_t offset) { return registers_[offset / 4]; }
    uint32_t Register(uint32_t offset) const { return registers_[offset / 4]; }
    uint32_t SourceSelect(uint32_t group) const;
    void SetRequestFlag(uint32_t group);
    void OccurSource(uint32_t group, uint32_t sourceCode);
    uint32_t ChannelCount() const;

    void WriteBoardControl(uint32_t value, TimePoint now);
    void WriteInterruptControl(uint32_t value);
    void PowerUp();
    void AdvanceSampleClock(TimePoint now);
    bool Sampling() const;
    // When the sample clock has made samples more samples from its last advance.
    TimePoint TimeAfterSamples(uint64_t samples) const;
    void Produce(uint64_t samples);
    // Writes the deferred samples into the input FIFO, before anything that would change
    // the words they become.
    void MaterializeDeferred();
    void DropInput();
    // The index a sample is made from: the pattern counts every sample, a waveform's
    // interleave counts from the last clearing of the input (or change of the channels).
    uint64_t GeneratorIndex(uint64_t sampleIndex) const;
    void FinishCalibrationIfDue(TimePoint now);

    uint32_t tag_ = 0;
    BoardSettings settings_;
    uint32_t registers_[kRegisterCount] = {};
    WordFifo input_;
    WordFifo output_;
    // The newest words of the input FIFO, stored as the sample indices they will be: a
    // sample's word depends only on its index and the settings, so it is made when it
    // leaves the FIFO, straight into the reader's memory. A board that is never read then
    // costs nothing but the count. They follow input_'s words, numbered consecutively.
    uint64_t deferredFirst_ = 0;
    uint32_t deferredCount_ = 0;

    // Sample clock: samples due are counted from the epoch, so rounding never accumulates.
    TimePoint clockEpoch_;
    uint64_t samplesSinceEpoch_ = 0;
    uint64_t samplesGenerated_ = 0;  // also the next sample's index
    uint64_t samplesDropped_ = 0;
    uint64_t channelOrigin_ = 0;  // the sample that is channel 0 of the waveforms' first frame

    bool calibrating_ = false;
    TimePoint calibrationEnd_;

    bool thresholdArmed_ = true;
    uint64_t generatedAtLastInterrupt_ = 0;
    uint32_t pendingLocalInterrupts_ = 0;
};

}  // namespace zreb::sim
