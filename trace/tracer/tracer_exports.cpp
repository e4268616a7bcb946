// The twelve board-access functions of the tracing library, made from the call table: each
// records its call and forwards it to the real library. And the tracer's one entry of its own,
// ZR_TraceTarget, which names that library.
#include <cstring>
#include <string>
#include <tuple>
#include <utility>

#include "call_trace.h"
#include "crc32.h"
#include "notifications.h"

namespace qvx::trace::tracer {

// Copies the start of the caller's buffer into the record. It tests the status of the finished
// call, so it belongs after Run. After a failed call, or with a null buffer, it leaves the section
// unmarked.
void CallTrace::KeepBarData(const void* buffer, uint32_t byteCount) noexcept {
    if (!tracing_ || buffer == nullptr || record_.fixed.status != kApiSuccess) return;
    CallSections& s = record_.sections;
    // A transfer longer than kBarDataLimit keeps only its first kBarDataLimit bytes and sets the
    // flag; one of exactly the limit is kept whole with the flag clear. The clamp also bounds the
    // memcpy into the record.
    s.barDataBytes = byteCount < kBarDataLimit ? byteCount : kBarDataLimit;
    s.barDataTruncated = byteCount > kBarDataLimit;
    std::memcpy(s.barData, buffer, s.barDataBytes);
    s.Mark(SectionKind::kBarData);
}

// Records what a successful transfer moved in one of two forms: the words themselves in a pooled
// buffer, or a summary when they exceed DmaWordLimit() or no buffer is free. It reads the caller's
// memory at userAddress, so it has to run before the export returns and the caller may reuse that
// memory.
void CallTrace::KeepDmaWords(const DmaTransferDescriptor* descriptor) noexcept {
    if (!tracing_ || descriptor == nullptr || record_.fixed.status != kApiSuccess) return;
    // Only whole 32-bit words count: a byteCount of 10 gives 2 words, and the last 2 bytes enter
    // neither the copy nor the checksum. Fewer than 4 bytes gives 0 and records nothing, which
    // also keeps words[count - 1] below in range.
    const uint32_t count = descriptor->byteCount / 4;
    if (count == 0 || descriptor->userAddress == 0) return;
    const auto* words =
        reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(descriptor->userAddress));
    if (count <= DmaWordLimit()) {
        // The buffer's index goes straight into the record, because the words themselves travel
        // outside it: the record is copied through the queue and carries only the index and the
        // word count.
        uint32_t* kept = TakeDmaBuffer(record_.dmaBuffer);
        if (kept != nullptr) {
            std::memcpy(kept, words, count * 4u);
            record_.dmaWordCount = count;
            record_.sections.Mark(SectionKind::kDmaWords);
            return;
        }
    }
    // Reached when the transfer is over the limit and also when no buffer was free. The checksum
    // covers all the counted words, so two transfers can still be compared without their contents.
    DmaSummary& summary = record_.sections.dmaSummary;
    summary.wordCount = count;
    summary.crc32 = Crc32(words, count * 4u);
    summary.firstWord = words[0];
    summary.lastWord = words[count - 1];
    // The count is tested again to tell the two ways here apart: a transfer within the limit can
    // only have come here because TakeDmaBuffer returned null.
    summary.reason = static_cast<uint32_t>(count <= DmaWordLimit() ? SummaryReason::kNoRoom
                                                                   : SummaryReason::kBeyondLimit);
    record_.sections.Mark(SectionKind::kDmaSummary);
}

}  // namespace qvx::trace::tracer

namespace {

using qvx::trace::SectionAfter;
using qvx::trace::SectionBefore;
using qvx::trace::tracer::ArgumentOf;
using qvx::trace::tracer::CallTrace;

// Keeps the record each record parameter points to, before or after the call: which parameters
// are records, and of which kind, the call table says.
template <ZrebFunction function, std::size_t... place, typename... Arguments>
void KeepRecords(CallTrace& call, bool after, std::index_sequence<place...>,
                 Arguments... arguments) {
    (
        [&] {
            constexpr zreb::CallParameter parameter = zreb::CallOf(function).parameters[place];
            if constexpr (parameter.kind == zreb::ParameterKind::kRecord) {
                call.Keep(after ? SectionAfter(parameter.record) : SectionBefore(parameter.record),
                          arguments);
            }
        }(),
        ...);
}

// The real function, or the tracer's own registration and cancellation, which put an event of
// the tracer's in place of the caller's.
template <ZrebFunction function, typename... Arguments>
uint32_t CallReal(const CallTrace& call, Arguments... arguments) {
    if constexpr (function == ZREB_REGISTER_NOTIFICATION) {
        return qvx::trace::tracer::RegisterTraced(arguments..., call.CallIndex());
    } else if constexpr (function == ZREB_CANCEL_NOTIFICATION) {
        return qvx::trace::tracer::CancelTraced(arguments...);
    } else {
        return call.Api().template Function<function>()(arguments...);
    }
}

// One traced call: numbered, its records kept before and after, the real function timed, and
// what a call of its kind moved kept too (the BAR buffer, the transfer's words).
template <ZrebFunction function, typename... Arguments>
uint32_t Traced(Arguments... arguments) {
    static_assert(sizeof...(Arguments) == zreb::CallOf(function).parameterCount);
    constexpr auto places = std::index_sequence_for<Arguments...>{};
    CallTrace call(function, {ArgumentOf(arguments)...});
    if (!call.CanForward()) return call.FailWithoutTarget();
    KeepRecords<function>(call, false, places, arguments...);
    const uint32_t status = call.Run([&] { return CallReal<function>(call, arguments...); });
    const std::tuple<Arguments...> argument(arguments...);
    if constexpr (function == ZREB_DEVICE_CLOSE) {
        constexpr auto device =
            static_cast<std::size_t>(zreb::PlaceOfRecord(function, zreb::BoardRecord::kDevice));
        if (status == kApiSuccess) {
            qvx::trace::tracer::ForgetRegistrations(std::get<device>(argument));
        }
    }
    KeepRecords<function>(call, true, places, arguments...);
    if constexpr (function == ZREB_BAR_READ || function == ZREB_BAR_WRITE) {
        constexpr auto buffer = static_cast<std::size_t>(zreb::PlaceOfBuffer(function));
        constexpr auto bytes =
            static_cast<std::size_t>(zreb::PlaceOfRole(function, zreb::ValueRole::kByteCount));
        call.KeepBarData(std::get<buffer>(argument), std::get<bytes>(argument));
    } else if constexpr (function == ZREB_DMA_TRANSFER) {
        constexpr auto descriptor =
            static_cast<std::size_t>(zreb::PlaceOfRecord(function, zreb::BoardRecord::kDescriptor));
        call.KeepDmaWords(std::get<descriptor>(argument));
    }
    return call.Finish();
}

}  // namespace

extern "C" {

// The twelve exports, from the call table.
#define QVX_TRACED_EXPORT(id, call, api, shortName, parameters)                                \
    ZREB_API uint32_t ZREB_CALL api(ZREB_EACH_PARAMETER(ZREB_DECLARE_PARAMETER, parameters)) { \
        return Traced<ZREB_##shortName>(ZREB_EACH_PARAMETER(ZREB_PASS_PARAMETER, parameters)); \
    }
ZREB_BOARD_ACCESS_CALLS(QVX_TRACED_EXPORT)
#undef QVX_TRACED_EXPORT

// The tracer's own entry: the module it forwards to.
ZREB_API const char* ZREB_EXTENSION_CALL ZR_TraceTarget(void) {
    const std::string& path = qvx::trace::tracer::Target().path;
    return path.empty() ? nullptr : path.c_str();
}

}  // extern "C"
