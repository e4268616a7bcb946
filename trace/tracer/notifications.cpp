// The registration table of the tracer's own events. Slots change hands by compare-exchange
// on their state; a slot's fields are written only while its state is kClaimed.
#include "notifications.h"

#include <atomic>
#include <cstring>

#include "trace_session.h"
#include "tracer_platform.h"

namespace qvx::trace::tracer {
namespace {

// Puts a tracer-owned event between the library and the caller's event. RegisterTraced claims a
// slot and gives the library the traced handle; when that event is set, OnTracedEventSet wakes the
// caller and submits a record. CancelTraced finds the slot again from what the caller passes and
// swaps the traced handle back in, while ForgetRegistrations clears slots whose registrations the
// library ended itself. A slot goes from kFree through kClaimed to kActive and passes through
// kClaimed again on its way back, so one thread at a time may change it.
enum SlotState : uint32_t { kFree, kClaimed, kActive };

// The fields read while an event is being delivered are atomic because OnTracedEventSet does not
// claim the slot, and may run while another thread still holds it.
struct Registration {
    std::atomic<uint32_t> state{kFree};
    // Written while kClaimed, published by the release store of kActive; the library's
    // setting of the event follows the registration call that carried the handle.
    std::atomic<int64_t> callerHandle{0};
    std::atomic<int64_t> tracedHandle{0};
    // Serves two ends: it links event records to their registration call, and it orders
    // registrations by age, since call indexes only count up.
    std::atomic<uint64_t> registrationCall{0};
    std::atomic<const DeviceObject*> device{nullptr};
    std::atomic<uint32_t> setCount{0};
    uint8_t driverPart[16] = {};  // what the library wrote, to match a cancellation
};

Registration g_registrations[kRegistrationSlots];

// The strong exchange matters: a weak one may fail for no reason, and the scans would then pass
// over a slot that could have been taken.
bool Claim(Registration& registration, uint32_t from) {
    uint32_t expected = from;
    return registration.state.compare_exchange_strong(expected, kClaimed,
                                                      std::memory_order_acq_rel);
}

// The caller must hold the slot as kClaimed. The event is destroyed before the slot becomes free;
// in the other order, a new owner could create its event under the same index and lose it to this
// call.
void Release(uint32_t slot) {
    DestroyTracedEvent(slot);
    g_registrations[slot].state.store(kFree, std::memory_order_release);
}

// The caller's event, set as the library would have set it: through the library's own way
// when it offers one (its host may have installed a setter of its own), else the system's.
void PassOn(int64_t callerHandle) {
    const TargetApi& api = Target();
    if (api.setEvent != nullptr) {
        api.setEvent(callerHandle);
    } else {
        SetCallerEvent(callerHandle);
    }
}

// The active registration a cancellation names: same event and driver bytes, else (bytes
// wiped) the newest of that event on that device. Claimed on return.
int32_t FindForCancel(const DeviceObject* device, const NotifyObject& notify) {
    int32_t newest = -1;
    for (uint32_t pass = 0; pass < 2; ++pass) {
        for (uint32_t slot = 0; slot < kRegistrationSlots; ++slot) {
            Registration& r = g_registrations[slot];
            if (r.state.load(std::memory_order_acquire) != kActive ||
                r.callerHandle.load(std::memory_order_relaxed) != notify.eventHandle) {
                continue;
            }
            if (pass == 0) {
                // A match whose claim fails has been taken by another thread, so the scan simply
                // goes on.
                if (std::memcmp(r.driverPart, notify.driverPart, sizeof r.driverPart) == 0 &&
                    Claim(r, kActive)) {
                    return static_cast<int32_t>(slot);
                }
            } else if (r.device.load(std::memory_order_relaxed) == device &&
                       (newest < 0 || r.registrationCall.load(std::memory_order_relaxed) >
                                          g_registrations[newest].registrationCall.load(
                                              std::memory_order_relaxed))) {
                // If slots 2 and 5 both fit, with registration calls 10 and 40, slot 5 is kept.
                // Nothing is claimed until the scan is over, so a slot that is later outdone needs
                // no undoing.
                newest = static_cast<int32_t>(slot);
            }
        }
    }
    if (newest >= 0 && Claim(g_registrations[newest], kActive)) return newest;
    return -1;
}

}  // namespace

void OnTracedEventSet(uint32_t slot) noexcept {
    Registration& r = g_registrations[slot];
    const uint64_t timeNs = TraceNs();
    // Read before the caller is woken: the woken thread may begin a call at once, and the record
    // would then name a call that came after the event.
    const uint64_t lastCall = LastCallBegun();
    const int64_t callerHandle = r.callerHandle.load(std::memory_order_acquire);
    // The caller's event first: recording must not delay the wake-up it waits for.
    PassOn(callerHandle);
    PendingRecord record;
    record.kind = RecordKind::kNotification;
    record.notification.timeNs = timeNs;
    record.notification.lastCallBegun = lastCall;
    record.notification.registrationCall = r.registrationCall.load(std::memory_order_relaxed);
    record.notification.callerEventHandle = callerHandle;
    // fetch_add returns the old count, so the first set after a registration is recorded as 1.
    record.notification.setCount = r.setCount.fetch_add(1, std::memory_order_relaxed) + 1;
    Submit(record);
}

uint32_t RegisterTraced(DeviceObject* device, InterruptSelection* selection, NotifyObject* notify,
                        uint64_t callIndex) noexcept {
    const TargetApi& api = Target();
    if (notify == nullptr || notify->eventHandle == 0 || !Tracing()) {
        return api.Function<ZREB_REGISTER_NOTIFICATION>()(device, selection, notify);
    }
    int32_t slot = -1;
    for (uint32_t s = 0; s < kRegistrationSlots && slot < 0; ++s) {
        if (Claim(g_registrations[s], kFree)) slot = static_cast<int32_t>(s);
    }
    if (slot < 0) return api.Function<ZREB_REGISTER_NOTIFICATION>()(device, selection, notify);
    const auto index = static_cast<uint32_t>(slot);
    Registration& r = g_registrations[index];
    r.callerHandle.store(notify->eventHandle, std::memory_order_relaxed);
    r.registrationCall.store(callIndex, std::memory_order_relaxed);
    r.device.store(device, std::memory_order_relaxed);
    r.setCount.store(0, std::memory_order_relaxed);
    const int64_t traced = CreateTracedEvent(index);
    if (traced == 0) {
        r.state.store(kFree, std::memory_order_release);
        return api.Function<ZREB_REGISTER_NOTIFICATION>()(device, selection, notify);
    }
    r.tracedHandle.store(traced, std::memory_order_relaxed);
    // The slot stays kClaimed through the call: the thread the library sets the event on
    // reads only the atomic fields above.
    NotifyObject substitute = *notify;
    substitute.eventHandle = traced;
    const uint32_t status =
        api.Function<ZREB_REGISTER_NOTIFICATION>()(device, selection, &substitute);
    std::memcpy(notify->driverPart, substitute.driverPart, sizeof notify->driverPart);
    if (status != kApiSuccess) {
        Release(index);
        return status;
    }
    std::memcpy(r.driverPart, substitute.driverPart, sizeof r.driverPart);
    // Release: publishes driverPart to a cancellation on another thread.
    r.state.store(kActive, std::memory_order_release);
    return status;
}

uint32_t CancelTraced(DeviceObject* device, NotifyObject* notify) noexcept {
    const TargetApi& api = Target();
    const int32_t slot = notify == nullptr ? -1 : FindForCancel(device, *notify);
    if (slot < 0) return api.Function<ZREB_CANCEL_NOTIFICATION>()(device, notify);
    const auto index = static_cast<uint32_t>(slot);
    Registration& r = g_registrations[index];
    NotifyObject substitute = *notify;
    substitute.eventHandle = r.tracedHandle.load(std::memory_order_relaxed);
    const uint32_t status = api.Function<ZREB_CANCEL_NOTIFICATION>()(device, &substitute);
    std::memcpy(notify->driverPart, substitute.driverPart, sizeof notify->driverPart);
    if (status == kApiSuccess) {
        Release(index);
    } else {
        r.state.store(kActive, std::memory_order_release);
    }
    return status;
}

void ForgetRegistrations(const DeviceObject* device) noexcept {
    for (uint32_t slot = 0; slot < kRegistrationSlots; ++slot) {
        Registration& r = g_registrations[slot];
        if (r.state.load(std::memory_order_acquire) != kActive) continue;
        if (device != nullptr && r.device.load(std::memory_order_relaxed) != device) continue;
        // A lost claim means another thread is already dealing with this slot, and freeing it is
        // left to that thread.
        if (Claim(r, kActive)) Release(slot);
    }
}

}  // namespace qvx::trace::tracer
