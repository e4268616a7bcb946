// The tracing session of one process: the real library, the record queue, the word buffers
// for transfers, the writer thread and the trace file. Started at the first call.
#pragma once

#include <cstdint>

#include "call_sections.h"
#include "target_api.h"
#include "trace_format.h"

namespace qvx::trace::tracer {

// What every export returns when no real library could be loaded: not success, and not a
// status of the board-access library or the simulator.
inline constexpr uint32_t kStatusNoTarget = 0xFFFFFFFFu;

// One record on its way from a calling thread to the writer. Plain data: it is copied into
// and out of the queue's cells.
struct PendingRecord {
    RecordKind kind = RecordKind::kCall;
    CallFixed fixed{};
    CallSections sections;
    int32_t dmaBuffer = -1;  // the word buffer that holds the kDmaWords section, or -1
    uint32_t dmaWordCount = 0;
    NotificationPayload notification{};
};

// The real library (loading it and starting the session at the first call of any thread).
const TargetApi& Target() noexcept;
// False when the trace could not be set up (no file, no memory): calls are forwarded only.
bool Tracing() noexcept;

// Numbers a call as it begins.
uint64_t BeginCall() noexcept;
// The index of the last call begun, or kNoCall.
uint64_t LastCallBegun() noexcept;
// Nanoseconds since the trace began (monotonic).
uint64_t TraceNs() noexcept;

uint32_t DmaWordLimit() noexcept;
// A free word buffer of DmaWordLimit() words, or null when all are in use.
uint32_t* TakeDmaBuffer(int32_t& index) noexcept;

// Hands a record to the writer; when the queue is full the record is dropped and counted.
void Submit(const PendingRecord& record) noexcept;

}  // namespace qvx::trace::tracer
