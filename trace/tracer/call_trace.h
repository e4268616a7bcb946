// One traced call on the calling thread: numbers it, copies the records before and after,
// times the real function and hands the record to the queue. No lock, no allocation.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "trace_session.h"
#include "tracer_platform.h"

namespace qvx::trace::tracer {

// A parameter as a call record keeps it: addresses as their value, integers zero-extended.
template <typename T>
uint64_t ArgumentOf(T* pointer) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
}
template <typename T>
requires std::is_unsigned_v<T> uint64_t ArgumentOf(T value) { return static_cast<uint64_t>(value); }

class CallTrace {
  public:
    CallTrace(ZrebFunction function, std::initializer_list<uint64_t> arguments) noexcept
        : api_(Target()), tracing_(Tracing()) {
        record_.fixed.callIndex = BeginCall();
        record_.fixed.function = static_cast<uint16_t>(function);
        record_.fixed.threadId = CurrentThreadId();
        uint32_t i = 0;
        for (const uint64_t argument : arguments) record_.fixed.args[i++] = argument;
    }

    const TargetApi& Api() const noexcept { return api_; }
    // False when the real library is missing: the export returns FailWithoutTarget().
    bool CanForward() const noexcept { return api_.complete; }
    uint64_t CallIndex() const noexcept { return record_.fixed.callIndex; }

    template <typename T>
    void Keep(SectionKind kind, const T* value) noexcept {
        if (!tracing_ || value == nullptr) return;
        const SectionField field = record_.sections.Field(kind);
        std::memcpy(field.bytes, value, field.size);
        record_.sections.Mark(kind);
    }

    template <typename Function>
    uint32_t Run(Function&& call) noexcept {
        record_.fixed.startNs = TraceNs();
        const uint32_t status = call();
        record_.fixed.durationNs = TraceNs() - record_.fixed.startNs;
        record_.fixed.status = status;
        return status;
    }
    // No real library: the call fails with kStatusNoTarget, and is traced so.
    uint32_t FailWithoutTarget() noexcept {
        record_.fixed.startNs = TraceNs();
        record_.fixed.status = kStatusNoTarget;
        return Finish();
    }

    // The BAR buffer after a successful call.
    void KeepBarData(const void* buffer, uint32_t byteCount) noexcept;
    // The words a successful transfer moved: all of them up to the limit, else a summary.
    void KeepDmaWords(const DmaTransferDescriptor* descriptor) noexcept;

    uint32_t Finish() noexcept {
        if (tracing_) Submit(record_);
        return record_.fixed.status;
    }

  private:
    const TargetApi& api_;
    const bool tracing_;
    PendingRecord record_;
};

}  // namespace qvx::trace::tracer
