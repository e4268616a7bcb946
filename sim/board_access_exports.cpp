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

// Puts a C boundary in front of the simulator. Each export packs its function code and arguments
// into a LiveCall and adds a lambda that makes the same call on the model; Guarded then runs one
// of the two and returns its status unchanged. The exports check no argument themselves, so null
// pointers and odd indexes reach the replay or the model as passed. The function code, the packed
// arguments and the lambda must agree, or a replayed call would differ from a live one.
template <class Work>
uint32_t Guarded(const LiveCall& live, Work work) {
    // Instance() is inside the try as well, so a failure to get the simulator also comes back as a
    // status. An exception must not leave an extern "C" function whose callers expect only a
    // return value.
    try {
        Simulator& sim = Simulator::Instance();
        // Asked anew on each call, so a replay can start or end between two calls. While it runs,
        // work is not called and the replay alone gives the answer.
        if (sim.Replaying()) return sim.ReplayCall(live);
        // The lambdas hold the export's parameters by reference. That is sound because work runs
        // before the export returns; it must not be stored for later.
        return work(sim);
    } catch (...) {
        // The kind of exception is lost here: the caller sees one failure status, whatever was
        // thrown.
        return SIM_STATUS_OUT_OF_RESOURCES;
    }
}

// Takes pointers and integers alike, by value: Live copies a pointer, not the structure behind it.
template <typename... Arguments>
LiveCall Live(SimFunction function, Arguments... arguments) {
    return LiveCall(zreb::CallArguments::Of(function, arguments...));
}

}  // namespace

extern "C" {

ZREB_API uint32_t ZREB_CALL PlxPci_DeviceFind(DeviceKey* key, uint32_t deviceIndex) {
    return Guarded(Live(SIM_DEVICE_FIND, key, deviceIndex),
                   [&](Simulator& sim) { return sim.DeviceFind(key, deviceIndex); });
}

ZREB_API uint32_t ZREB_CALL PlxPci_DeviceOpen(DeviceKey* key, DeviceObject* device) {
    return Guarded(Live(SIM_DEVICE_OPEN, key, device),
                   [&](Simulator& sim) { return sim.DeviceOpen(key, device); });
}

ZREB_API uint32_t ZREB_CALL PlxPci_DeviceClose(DeviceObject* device) {
    return Guarded(Live(SIM_DEVICE_CLOSE, device),
                   [&](Simulator& sim) { return sim.DeviceClose(device); });
}

ZREB_API uint32_t ZREB_CALL PlxPci_PciBarSpaceRead(DeviceObject* device, uint32_t barIndex,
                                                   uint32_t offset, void* buffer,
                                                   uint32_t byteCount, uint32_t accessType,
                                                   uint32_t localAddressFlag) {
    return Guarded(Live(SIM_BAR_READ, device, barIndex, offset, buffer, byteCount, accessType,
                        localAddressFlag),
                   [&](Simulator& sim) {
                       // Reads and writes share BarAccess and differ only in this code, which must
                       // match the one given to Live above.
                       return sim.BarAccess(SIM_BAR_READ, device, barIndex, offset, buffer,
                                            byteCount, accessType, localAddressFlag);
                   });
}

ZREB_API uint32_t ZREB_CALL PlxPci_PciBarSpaceWrite(DeviceObject* device, uint32_t barIndex,
                                                    uint32_t offset, void* buffer,
                                                    uint32_t byteCount, uint32_t accessType,
                                                    uint32_t localAddressFlag) {
    return Guarded(Live(SIM_BAR_WRITE, device, barIndex, offset, buffer, byteCount, accessType,
                        localAddressFlag),
                   [&](Simulator& sim) {
                       return sim.BarAccess(SIM_BAR_WRITE, device, barIndex, offset, buffer,
                                            byteCount, accessType, localAddressFlag);
                   });
}

ZREB_API uint32_t ZREB_CALL PlxPci_InterruptEnable(DeviceObject* device,
                                                   InterruptSelection* selection) {
    return Guarded(Live(SIM_INTERRUPT_ENABLE, device, selection), [&](Simulator& sim) {
        // Enabling and disabling also share one model method; the code passed here alone sets the
        // direction.
        return sim.InterruptSwitch(SIM_INTERRUPT_ENABLE, device, selection);
    });
}

ZREB_API uint32_t ZREB_CALL PlxPci_InterruptDisable(DeviceObject* device,
                                                    InterruptSelection* selection) {
    return Guarded(Live(SIM_INTERRUPT_DISABLE, device, selection), [&](Simulator& sim) {
        return sim.InterruptSwitch(SIM_INTERRUPT_DISABLE, device, selection);
    });
}

ZREB_API uint32_t ZREB_CALL ZR_RegisterForNotification(DeviceObject* device,
                                                       InterruptSelection* selection,
                                                       NotifyObject* notify) {
    return Guarded(Live(SIM_REGISTER_NOTIFICATION, device, selection, notify), [&](Simulator& sim) {
        return sim.RegisterNotification(device, selection, notify);
    });
}

// Takes no selection, unlike the registration: the device and the notify record are all there is
// to find it by.
ZREB_API uint32_t ZREB_CALL ZR_CancelNotification(DeviceObject* device, NotifyObject* notify) {
    return Guarded(Live(SIM_CANCEL_NOTIFICATION, device, notify),
                   [&](Simulator& sim) { return sim.CancelNotification(device, notify); });
}

ZREB_API uint32_t ZREB_CALL PlxPci_DmaChannelOpen(DeviceObject* device, uint32_t channel,
                                                  DmaChannelProperties* properties) {
    return Guarded(Live(SIM_DMA_CHANNEL_OPEN, device, channel, properties),
                   [&](Simulator& sim) { return sim.DmaChannelOpen(device, channel, properties); });
}

ZREB_API uint32_t ZREB_CALL PlxPci_DmaTransferUserBuffer(DeviceObject* device, uint32_t channel,
                                                         DmaTransferDescriptor* descriptor,
                                                         uint64_t timeoutMs) {
    // Guarded takes no lock, so a transfer that waits here does not by itself hold up exports
    // called from other threads. The 64-bit time-out is passed on at full width.
    return Guarded(
        Live(SIM_DMA_TRANSFER, device, channel, descriptor, timeoutMs),
        [&](Simulator& sim) { return sim.DmaTransfer(device, channel, descriptor, timeoutMs); });
}

ZREB_API uint32_t ZREB_CALL PlxPci_DmaChannelClose(DeviceObject* device, uint32_t channel) {
    return Guarded(Live(SIM_DMA_CHANNEL_CLOSE, device, channel),
                   [&](Simulator& sim) { return sim.DmaChannelClose(device, channel); });
}

}  // extern "C"
