// The handoff fields, zero or null at load except the free flags: no buffer is handed then.
#include "acquisition/handoff.h"

#include "platform/os_services.h"

namespace qvx::acquisition {

std::atomic<uint32_t*> BufferA{nullptr};
std::atomic<uint32_t*> BufferB{nullptr};
std::atomic<uint32_t*> StagingBuffer{nullptr};

std::atomic<uint32_t> ReadyCountA{0};
std::atomic<uint32_t> ReadyCountB{0};
std::atomic<uint32_t> HandoffNumberA{0};
std::atomic<uint32_t> HandoffNumberB{0};
std::atomic<uint32_t> FreeFlagA{1};
std::atomic<uint32_t> FreeFlagB{1};

std::atomic<uint8_t> WriterRunFlag{0};
std::atomic<uint8_t> WriterAliveFlag{0};
std::atomic<uint32_t> WriterStartGeneration{0};

BufferSide SideA() { return {BufferA, ReadyCountA, HandoffNumberA, FreeFlagA}; }
BufferSide SideB() { return {BufferB, ReadyCountB, HandoffNumberB, FreeFlagB}; }

void StopWriterAndWait() {
    constexpr uint32_t kPollMs = 1;
    WriterRunFlag.store(0, std::memory_order_release);
    while (WriterAliveFlag.load(std::memory_order_acquire) != 0) platform::SleepMs(kPollMs);
}

}  // namespace qvx::acquisition
