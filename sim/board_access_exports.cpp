// The twelve exported board-access functions: each hands its arguments to the driver model, or
// to the replay of a trace while one runs. Nothing thrown inside gets past them.
#include "board_access.h"
#include "simulator.h"
#include "zreb_sim.h"

// The simulator's control header spells the interface's success status in C.
static_assert(SIM_STATUS_SUCCESS == kApiSuccess);

namespace {

using zreb::sim::Simulator;
using zreb::sim::replay::LiveCall;

// Common path of the exported functions below. The caller supplies the call twice: as a record,
// which a replay consumes, and as a callable, which runs the driver model. Exactly one of them is
// used, and its status goes back unchanged. The callable runs before this returns, so the lambdas
// can capture the export's parameters by reference.
template <class Work>
uint32_t Guarded(const LiveCall& live, Work work) {
    try {
        // Inside the try, so that an exception while the simulator is being obtained becomes a
        // status as well.
        Simulator& sim = Simulator::Instance();
        // Checked before the work runs: during a replay the model's own function is not called,
        // and the answer comes from ReplayCall.
        if (sim.Replaying()) return sim.ReplayCall(live);
        return work(sim);
    } catch (...) {
        // Any exception, whatever its type, ends as this one status. The exports have C linkage
        // and their callers expect a status code, not C++ unwinding.
        return SIM_STATUS_OUT_OF_RESOURCES;
    }
}

// Builds the record for both BAR exports, which differ only in the function code. Pointers are
// stored as given, so the record refers to the caller's buffer and holds no copy of its bytes.
// Members not set here keep their default initialisers or are zeroed.
LiveCall BarCall(SimFunction function, DeviceObject* device, uint32_t space, uint32_t offset,
                 void* buffer, uint32_t byteCount, uint32_t accessCode, uint32_t finalFlag) {
    LiveCall live{.function = function, .object = device};
    live.space = space;
    live.offset = offset;
    live.buffer = buffer;
    live.byteCount = byteCount;
    live.accessCode = accessCode;
    live.finalFlag = finalFlag;
    return live;
}

}  // namespace

extern "C" {

ZREB_API uint32_t ZREB_CALL PlxPci_DeviceFind(DeviceKey* key, uint32_t deviceIndex) {
    // Designated initialisers must follow the order in which LiveCall declares its members, here
    // deviceIndex before key, although the parameters come the other way round. Keep to that order
    // when adding a field.
    return Guarded(LiveCall{.function = SIM_DEVICE_FIND, .deviceIndex = deviceIndex, .key = key},
                   [&](Simulator& sim) { return sim.DeviceFind(key, deviceIndex); });
}

ZREB_API uint32_t ZREB_CALL PlxPci_DeviceOpen(DeviceKey* key, DeviceObject* device) {
    // Both pointers go into the record as well as to the model, so a replay has the same two
    // caller objects at hand as a live open.
    return Guarded(LiveCall{.function = SIM_DEVICE_OPEN, .key = key, .object = device},
                   [&](Simulator& sim) { return sim.DeviceOpen(key, device); });
}

ZREB_API uint32_t ZREB_CALL PlxPci_DeviceClose(DeviceObject* device) {
    return Guarded(LiveCall{.function = SIM_DEVICE_CLOSE, .object = device},
                   [&](Simulator& sim) { return sim.DeviceClose(device); });
}

ZREB_API uint32_t ZREB_CALL PlxPci_PciBarSpaceRead(DeviceObject* device, uint32_t barIndex,
                                                   uint32_t offset, void* buffer,
                                                   uint32_t byteCount, uint32_t accessType,
                                                   uint32_t localAddressFlag) {
    // The function code appears twice, in the record and in the BarAccess call. The two must
    // agree, or a replayed call would be taken for a different operation than a live one.
    return Guarded(BarCall(SIM_BAR_READ, device, barIndex, offset, buffer, byteCount, accessType,
                           localAddressFlag),
                   [&](Simulator& sim) {
                       return sim.BarAccess(SIM_BAR_READ, device, barIndex, offset, buffer,
                                            byteCount, accessType, localAddressFlag);
                   });
}

ZREB_API uint32_t ZREB_CALL PlxPci_PciBarSpaceWrite(DeviceObject* device, uint32_t barIndex,
                                                    uint32_t offset, void* buffer,
                                                    uint32_t byteCount, uint32_t accessType,
                                                    uint32_t localAddressFlag) {
    // Shares BarAccess with the read, so SIM_BAR_WRITE alone tells the model the direction; the
    // buffer parameter has the same non-const type in both.
    return Guarded(BarCall(SIM_BAR_WRITE, device, barIndex, offset, buffer, byteCount, accessType,
                           localAddressFlag),
                   [&](Simulator& sim) {
                       return sim.BarAccess(SIM_BAR_WRITE, device, barIndex, offset, buffer,
                                            byteCount, accessType, localAddressFlag);
                   });
}

ZREB_API uint32_t ZREB_CALL PlxPci_InterruptEnable(DeviceObject* device,
                                                   InterruptSelection* selection) {
    // Enabling and disabling go to the same InterruptSwitch, and the function code is what
    // separates them. A copy of this block with the wrong code would compile and switch the other
    // way.
    return Guarded(
        LiveCall{.function = SIM_INTERRUPT_ENABLE, .object = device, .selection = selection},
        [&](Simulator& sim) {
            return sim.InterruptSwitch(SIM_INTERRUPT_ENABLE, device, selection);
        });
}

ZREB_API uint32_t ZREB_CALL PlxPci_InterruptDisable(DeviceObject* device,
                                                    InterruptSelection* selection) {
    return Guarded(
        LiveCall{.function = SIM_INTERRUPT_DISABLE, .object = device, .selection = selection},
        [&](Simulator& sim) {
            return sim.InterruptSwitch(SIM_INTERRUPT_DISABLE, device, selection);
        });
}

ZREB_API uint32_t ZREB_CALL ZR_RegisterForNotification(DeviceObject* device,
                                                       InterruptSelection* selection,
                                                       NotifyObject* notify) {
    // The notification record stays the caller's. Only its address is passed on, to the model or
    // to the replay.
    return Guarded(
        LiveCall{.function = SIM_REGISTER_NOTIFICATION,
                 .object = device,
                 .selection = selection,
                 .notify = notify},
        [&](Simulator& sim) { return sim.RegisterNotification(device, selection, notify); });
}

ZREB_API uint32_t ZREB_CALL ZR_CancelNotification(DeviceObject* device, NotifyObject* notify) {
    // No selection is passed when cancelling, so that member of the record stays at its default,
    // and the model gets just the device and the notification record.
    return Guarded(
        LiveCall{.function = SIM_CANCEL_NOTIFICATION, .object = device, .notify = notify},
        [&](Simulator& sim) { return sim.CancelNotification(device, notify); });
}

ZREB_API uint32_t ZREB_CALL PlxPci_DmaChannelOpen(DeviceObject* device, uint32_t channel,
                                                  DmaChannelProperties* properties) {
    // The properties pointer is handed over unread; nothing here checks it or the channel number,
    // so the status for a bad value is up to the model or the replay.
    return Guarded(LiveCall{.function = SIM_DMA_CHANNEL_OPEN,
                            .object = device,
                            .channel = channel,
                            .properties = properties},
                   [&](Simulator& sim) { return sim.DmaChannelOpen(device, channel, properties); });
}

ZREB_API uint32_t ZREB_CALL PlxPci_DmaTransferUserBuffer(DeviceObject* device, uint32_t channel,
                                                         DmaTransferDescriptor* descriptor,
                                                         uint64_t timeoutMs) {
    // The timeout stays 64 bits wide all the way through. No waiting is done here: the export
    // returns when DmaTransfer or the replay does.
    return Guarded(
        LiveCall{.function = SIM_DMA_TRANSFER,
                 .object = device,
                 .channel = channel,
                 .descriptor = descriptor,
                 .timeoutMs = timeoutMs},
        [&](Simulator& sim) { return sim.DmaTransfer(device, channel, descriptor, timeoutMs); });
}

ZREB_API uint32_t ZREB_CALL PlxPci_DmaChannelClose(DeviceObject* device, uint32_t channel) {
    // Device and channel number together name what to close; the properties given at opening are
    // not needed again.
    return Guarded(
        LiveCall{.function = SIM_DMA_CHANNEL_CLOSE, .object = device, .channel = channel},
        [&](Simulator& sim) { return sim.DmaChannelClose(device, channel); });
}

}  // extern "C"
