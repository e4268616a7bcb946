// The twelve board-access functions of the tracing library: each records its call and
// forwards it to the real library; and the simulator's control functions, passed through.
#include <cstring>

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

// The result of a pass-through function that the real library doesn't offer: a value-initialized
// Result, so 0 for a number and null for a pointer.
template <typename Result>
Result Missing() {
    return Result{};
}
// With nothing to return, this specialization lets the pass-through macro write "return
// Missing<result>();" for void functions too.
template <>
void Missing<void>() {}

// After a reset the simulator holds no registration: neither does the tracer.
void AfterSimulatorCall(const char* name) {
    // The comparison is by exact exported name, as the macro below spells it with #name. A further
    // control function that drops registrations has to be added here, or the tracer would keep
    // entries the simulator no longer has.
    if (std::strcmp(name, "Sim_Reset") == 0 || std::strcmp(name, "Sim_ClearDevices") == 0 ||
        std::strcmp(name, "Sim_StartReplay") == 0) {
        qvx::trace::tracer::ForgetRegistrations(nullptr);
    }
}

}  // namespace

using qvx::trace::SectionKind;
using qvx::trace::TraceFunction;
using qvx::trace::tracer::ArgumentOf;
using qvx::trace::tracer::CallTrace;

extern "C" {

// Shows the order the traced exports share: number and describe the call, stop if there is no
// target, copy the pointed-to structures, run the real function, copy them again, finish. The
// arguments are listed in parameter order.
ZREB_API uint32_t ZREB_CALL PlxPci_DeviceFind(DeviceKey* key, uint32_t deviceIndex) {
    CallTrace call(TraceFunction::kDeviceFind, {ArgumentOf(key), deviceIndex});
    if (!call.CanForward()) return call.FailWithoutTarget();
    // The copy has to be taken before Run, since the real function receives the same pointer and
    // may overwrite the key.
    call.Keep(SectionKind::kKeyBefore, key);
    call.Run([&] { return call.Api().DeviceFind(key, deviceIndex); });
    call.Keep(SectionKind::kKeyAfter, key);
    return call.Finish();
}

ZREB_API uint32_t ZREB_CALL PlxPci_DeviceOpen(DeviceKey* key, DeviceObject* device) {
    CallTrace call(TraceFunction::kDeviceOpen, {ArgumentOf(key), ArgumentOf(device)});
    if (!call.CanForward()) return call.FailWithoutTarget();
    call.Keep(SectionKind::kKeyBefore, key);
    call.Keep(SectionKind::kDeviceBefore, device);
    call.Run([&] { return call.Api().DeviceOpen(key, device); });
    call.Keep(SectionKind::kKeyAfter, key);
    call.Keep(SectionKind::kDeviceAfter, device);
    return call.Finish();
}

ZREB_API uint32_t ZREB_CALL PlxPci_DeviceClose(DeviceObject* device) {
    CallTrace call(TraceFunction::kDeviceClose, {ArgumentOf(device)});
    if (!call.CanForward()) return call.FailWithoutTarget();
    call.Keep(SectionKind::kDeviceBefore, device);
    // The status is needed here, ahead of Finish: registrations are forgotten only when the close
    // succeeded. After a failed close the device may still have live ones, whose notifications
    // must stay traceable.
    const uint32_t status = call.Run([&] { return call.Api().DeviceClose(device); });
    if (status == kApiSuccess) qvx::trace::tracer::ForgetRegistrations(device);
    call.Keep(SectionKind::kDeviceAfter, device);
    return call.Finish();
}

namespace {

// Shared body of the BAR read and write exports, which have the same parameters; function both
// labels the record and picks the real entry point.
uint32_t BarAccess(TraceFunction function, DeviceObject* device, uint32_t barIndex, uint32_t offset,
                   void* buffer, uint32_t byteCount, uint32_t accessType,
                   uint32_t localAddressFlag) {
    CallTrace call(function, {ArgumentOf(device), barIndex, offset, ArgumentOf(buffer), byteCount,
                              accessType, localAddressFlag});
    if (!call.CanForward()) return call.FailWithoutTarget();
    call.Keep(SectionKind::kDeviceBefore, device);
    // Anything other than kBarSpaceRead is forwarded as a write, so callers may pass only the two
    // BAR functions. The pointer is fetched after CanForward has confirmed a target.
    const auto real = function == TraceFunction::kBarSpaceRead ? call.Api().BarSpaceRead
                                                               : call.Api().BarSpaceWrite;
    call.Run([&] {
        return real(device, barIndex, offset, buffer, byteCount, accessType, localAddressFlag);
    });
    call.Keep(SectionKind::kDeviceAfter, device);
    // The data is taken after the call for both directions: a read has filled the buffer only by
    // now, and this function also needs the status.
    call.KeepBarData(buffer, byteCount);
    return call.Finish();
}

// Shared body of interrupt enable and disable. Both structures are copied on either side of the
// call, so the trace shows whatever the library changed in them.
uint32_t InterruptSwitch(TraceFunction function, DeviceObject* device,
                         InterruptSelection* selection) {
    CallTrace call(function, {ArgumentOf(device), ArgumentOf(selection)});
    if (!call.CanForward()) return call.FailWithoutTarget();
    call.Keep(SectionKind::kDeviceBefore, device);
    call.Keep(SectionKind::kSelectionBefore, selection);
    // As in BarAccess, the choice has two outcomes: every value except kInterruptEnable disables.
    const auto real = function == TraceFunction::kInterruptEnable ? call.Api().InterruptEnable
                                                                  : call.Api().InterruptDisable;
    call.Run([&] { return real(device, selection); });
    call.Keep(SectionKind::kDeviceAfter, device);
    call.Keep(SectionKind::kSelectionAfter, selection);
    return call.Finish();
}

}  // namespace

ZREB_API uint32_t ZREB_CALL PlxPci_PciBarSpaceRead(DeviceObject* device, uint32_t barIndex,
                                                   uint32_t offset, void* buffer,
                                                   uint32_t byteCount, uint32_t accessType,
                                                   uint32_t localAddressFlag) {
    return BarAccess(TraceFunction::kBarSpaceRead, device, barIndex, offset, buffer, byteCount,
                     accessType, localAddressFlag);
}

ZREB_API uint32_t ZREB_CALL PlxPci_PciBarSpaceWrite(DeviceObject* device, uint32_t barIndex,
                                                    uint32_t offset, void* buffer,
                                                    uint32_t byteCount, uint32_t accessType,
                                                    uint32_t localAddressFlag) {
    return BarAccess(TraceFunction::kBarSpaceWrite, device, barIndex, offset, buffer, byteCount,
                     accessType, localAddressFlag);
}

ZREB_API uint32_t ZREB_CALL PlxPci_InterruptEnable(DeviceObject* device,
                                                   InterruptSelection* selection) {
    return InterruptSwitch(TraceFunction::kInterruptEnable, device, selection);
}

ZREB_API uint32_t ZREB_CALL PlxPci_InterruptDisable(DeviceObject* device,
                                                    InterruptSelection* selection) {
    return InterruptSwitch(TraceFunction::kInterruptDisable, device, selection);
}

ZREB_API uint32_t ZREB_CALL ZR_RegisterForNotification(DeviceObject* device,
                                                       InterruptSelection* selection,
                                                       NotifyObject* notify) {
    CallTrace call(TraceFunction::kRegisterForNotification,
                   {ArgumentOf(device), ArgumentOf(selection), ArgumentOf(notify)});
    if (!call.CanForward()) return call.FailWithoutTarget();
    call.Keep(SectionKind::kDeviceBefore, device);
    call.Keep(SectionKind::kSelectionBefore, selection);
    call.Keep(SectionKind::kNotifyBefore, notify);
    call.Run([&] {
        // Registration goes through the notification code instead of directly to call.Api(), so
        // that the tracer's own event can stand between the library and the caller's. The call
        // index lets that code refer to this call.
        return qvx::trace::tracer::RegisterTraced(device, selection, notify, call.CallIndex());
    });
    call.Keep(SectionKind::kDeviceAfter, device);
    call.Keep(SectionKind::kSelectionAfter, selection);
    call.Keep(SectionKind::kNotifyAfter, notify);
    return call.Finish();
}

ZREB_API uint32_t ZREB_CALL ZR_CancelNotification(DeviceObject* device, NotifyObject* notify) {
    CallTrace call(TraceFunction::kCancelNotification, {ArgumentOf(device), ArgumentOf(notify)});
    if (!call.CanForward()) return call.FailWithoutTarget();
    call.Keep(SectionKind::kDeviceBefore, device);
    call.Keep(SectionKind::kNotifyBefore, notify);
    // Cancellation has to take the same route as registration, because the notification code holds
    // the slot that belongs to the caller's notify object.
    call.Run([&] { return qvx::trace::tracer::CancelTraced(device, notify); });
    call.Keep(SectionKind::kDeviceAfter, device);
    call.Keep(SectionKind::kNotifyAfter, notify);
    return call.Finish();
}

ZREB_API uint32_t ZREB_CALL PlxPci_DmaChannelOpen(DeviceObject* device, uint32_t channel,
                                                  DmaChannelProperties* properties) {
    CallTrace call(TraceFunction::kDmaChannelOpen,
                   {ArgumentOf(device), channel, ArgumentOf(properties)});
    if (!call.CanForward()) return call.FailWithoutTarget();
    call.Keep(SectionKind::kDeviceBefore, device);
    call.Keep(SectionKind::kPropertiesBefore, properties);
    call.Run([&] { return call.Api().DmaChannelOpen(device, channel, properties); });
    call.Keep(SectionKind::kDeviceAfter, device);
    call.Keep(SectionKind::kPropertiesAfter, properties);
    return call.Finish();
}

// The descriptor is copied before and after like the other structures, but the words it points to
// are recorded once, after the transfer, whichever way they moved.
ZREB_API uint32_t ZREB_CALL PlxPci_DmaTransferUserBuffer(DeviceObject* device, uint32_t channel,
                                                         DmaTransferDescriptor* descriptor,
                                                         uint64_t timeoutMs) {
    CallTrace call(TraceFunction::kDmaTransferUserBuffer,
                   {ArgumentOf(device), channel, ArgumentOf(descriptor), timeoutMs});
    if (!call.CanForward()) return call.FailWithoutTarget();
    call.Keep(SectionKind::kDeviceBefore, device);
    call.Keep(SectionKind::kDescriptorBefore, descriptor);
    call.Run(
        [&] { return call.Api().DmaTransferUserBuffer(device, channel, descriptor, timeoutMs); });
    call.Keep(SectionKind::kDeviceAfter, device);
    call.Keep(SectionKind::kDescriptorAfter, descriptor);
    // Works from the descriptor as the library left it, so a byteCount changed during the call is
    // the one that decides how many words are recorded.
    call.KeepDmaWords(descriptor);
    return call.Finish();
}

ZREB_API uint32_t ZREB_CALL PlxPci_DmaChannelClose(DeviceObject* device, uint32_t channel) {
    CallTrace call(TraceFunction::kDmaChannelClose, {ArgumentOf(device), channel});
    if (!call.CanForward()) return call.FailWithoutTarget();
    call.Keep(SectionKind::kDeviceBefore, device);
    call.Run([&] { return call.Api().DmaChannelClose(device, channel); });
    call.Keep(SectionKind::kDeviceAfter, device);
    return call.Finish();
}

// ---- The simulator's control functions, untraced ----------------------------------------

SIM_API void SIM_CALL Sim_SetEventSetter(SimEventSetter setEvent) {
    // The setter goes to the notification code, not straight to the real library: events the
    // tracer created for its registrations have handles that the caller's setter doesn't know.
    qvx::trace::tracer::InstallCallerEventSetter(setEvent);
}

// Defines one exported function per list entry. The parameters and arguments arrive with their
// parentheses, so "api.name arguments" becomes a complete call. AfterCall's destructor runs once
// the real function has returned, which gives void and non-void functions the same code and leaves
// the result untouched. When the function is missing, the early return comes before that object
// exists, so no registrations are forgotten.
#define QVX_TRACER_PASS_THROUGH(result, name, parameters, arguments) \
    SIM_API result SIM_CALL name parameters {                        \
        const auto& api = qvx::trace::tracer::Target();              \
        if (api.name == nullptr) return Missing<result>();           \
        struct AfterCall {                                           \
            ~AfterCall() { AfterSimulatorCall(#name); }              \
        } after;                                                     \
        return api.name arguments;                                   \
    }
// Sim_SetEventSetter must stay out of this list, as it is defined by hand above and would
// otherwise be defined twice.
QVX_TRACER_SIM_FUNCTIONS(QVX_TRACER_PASS_THROUGH)
#undef QVX_TRACER_PASS_THROUGH

}  // extern "C"
