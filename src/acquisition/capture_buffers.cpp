// The ring of capture buffers and the staging buffer: allocated together by a set-up, kept
// across set-ups that fit them, freed by the close of the log files.
#include "acquisition/capture.h"
#include "acquisition/capture_state.h"
#include "acquisition/log_writer.h"
#include "acquisition/status.h"
#include "core/error_report.h"

namespace qvx::acquisition {
namespace {

bool BuffersExist() { return SlotAt(0).words.load(std::memory_order_relaxed) != nullptr; }

// The ring buffers and the staging buffer of one allocation, freed in reverse order unless
// they were installed.
class NewBuffers {
  public:
    NewBuffers() = default;
    NewBuffers(const NewBuffers&) = delete;
    NewBuffers& operator=(const NewBuffers&) = delete;
    ~NewBuffers() {
        while (count_ > 0) platform::FreeMemory(buffers_[--count_]);
    }
    // Ring buffers first, in ring order, then the staging buffer.
    bool Allocate(int32_t ringSize, uint32_t words) {
        for (int32_t i = 0; i <= ringSize; ++i) {
            void* buffer = platform::AllocateZeroed(words, sizeof(uint32_t));
            if (buffer == nullptr) return false;
            buffers_[count_++] = static_cast<uint32_t*>(buffer);
        }
        return true;
    }
    // No buffer is handed yet, so a running writer cannot reach these before a handoff's
    // release store publishes them; it reads the ring size only to look for handoffs.
    void Install() {
        const int32_t ringSize = count_ - 1;
        for (int32_t i = 0; i < ringSize; ++i) {
            SlotAt(i).words.store(buffers_[i], std::memory_order_relaxed);
        }
        Handoff.ringSize.store(ringSize, std::memory_order_relaxed);
        Handoff.staging.store(buffers_[ringSize], std::memory_order_relaxed);
        Status.Set(StatusIndex::RingBuffers, static_cast<uint64_t>(ringSize));
        count_ = 0;
    }

  private:
    uint32_t* buffers_[kMaxRingBuffers + 1] = {};
    int32_t count_ = 0;
};

// Buffers are replaced when they are too small or the ring's depth was changed, but never
// under a running writer: it may be reading them. A new depth then waits for a later set-up.
bool ReplaceBuffersIfNeeded(ErrorCluster* error) {
    if (!BuffersExist()) return true;
    const bool tooSmall = Caller.requiredWords > Caller.allocatedWords;
    const bool newDepth = RingSize() != Caller.logDepth;
    if (!tooSmall && !newDepth) return true;
    if (WriterActive()) {
        if (!tooSmall) return true;
        core::Report(error, core::ReportId::SetupMemAllocation);
        return false;
    }
    FreeCaptureBuffers();
    return true;
}

}  // namespace

// The buffers exist together or not at all.
bool ProvideBuffers(ErrorCluster* error) {
    if (!ReplaceBuffersIfNeeded(error)) return false;
    if (BuffersExist()) return true;
    NewBuffers buffers;
    if (!buffers.Allocate(Caller.logDepth, Caller.requiredWords)) {
        core::Report(error, core::ReportId::SetupMemAllocation);
        return false;
    }
    buffers.Install();
    Caller.allocatedWords = Caller.requiredWords;
    return true;
}

// Capture restarts at position 0 in the first ring buffer that the writer does not still
// hold, so a set-up never makes capture overwrite what the writer has not taken.
void RestartCapture() {
    Caller.captureSlot = 0;
    for (int32_t i = 0; i < RingSize(); ++i) {
        if (!SlotHanded(i)) {
            Caller.captureSlot = i;
            break;
        }
    }
    Caller.fillPosition = 0;
    Caller.captureWords = Caller.requiredWords;
}

void ReplaceStaging() {
    if (!BuffersExist()) return;
    void* staging = platform::AllocateZeroed(Caller.allocatedWords, sizeof(uint32_t));
    if (staging == nullptr) {
        FreeCaptureBuffers();
        return;
    }
    Handoff.staging.store(static_cast<uint32_t*>(staging), std::memory_order_relaxed);
}

void FreeCaptureBuffers() {
    for (int32_t i = 0; i < kMaxRingBuffers; ++i) {
        platform::FreeMemory(SlotAt(i).words.exchange(nullptr, std::memory_order_relaxed));
    }
    platform::FreeMemory(Handoff.staging.exchange(nullptr, std::memory_order_relaxed));
    Status.Set(StatusIndex::RingBuffers, 0);
    Caller.allocatedWords = 0;
    Caller.captureSlot = kNotSetUp;
    Caller.fillPosition = 0;
}

int32_t SetLogDepth(int32_t buffers, ErrorCluster* error) {
    if (buffers < kMinRingBuffers || buffers > kMaxRingBuffers || WriterActive()) {
        core::Report(error, core::ReportId::SetLogDepth);
        return Caller.logDepth;
    }
    Caller.logDepth = buffers;
    Status.Set(StatusIndex::LogDepth, static_cast<uint64_t>(buffers));
    return Caller.logDepth;
}

void ForgetEngineSettings() {
    Caller.logDepth = kMinRingBuffers;
    Caller.logging = LoggingState::Off;
    Caller.requiredWords = 0;
    Caller.captureWords = 0;
}

}  // namespace qvx::acquisition
