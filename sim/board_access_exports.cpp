// The twelve exported board-access functions: each hands its arguments to the driver model.
// Nothing thrown inside gets past them.
#include "board_access.h"
#include "simulator.h"
#include "zreb_sim.h"

// The simulator's control header spells the interface's success status in C.
static_assert(SIM_STATUS_SUCCESS == kApiSuccess);

namespace {

using zreb::sim::Simulator;

template <class Work>
uint32_t Guarded(Work work) {
    try {
        return work(Simulator::Instance());
    } catch (...) {
        return SIM_STATUS_OUT_OF_RESOURCES;
    }
}

}  // namespace

extern "C" {

ZREB_API uint32_t ZREB_CALL PlxPci_DeviceFind(DeviceKey* key, uint32_t deviceIndex) {
    return Guarded([&](Simulator& sim) { return sim.DeviceFind(key, deviceIndex); });
}

ZREB_API uint32_t ZREB_CALL PlxPci_DeviceOpen(DeviceKey* key, DeviceObject* device) {
    return Guarded([&](Simulator& sim) { return sim.DeviceOpen(key, device); });
}

ZREB_API uint32_t ZREB_CALL PlxPci_DeviceClose(DeviceObject* device) {
    return Guarded([&](Simulator& sim) { return sim.DeviceClose(device); });
}

ZREB_API uint32_t ZREB_CALL PlxPci_PciBarSpaceRead(DeviceObject* device, uint32_t barIndex,
                                                   uint32_t offset, void* buffer,
                                                   uint32_t byteCount, uint32_t accessType,
                                                   uint32_t localAddressFlag) {
    return Guarded([&](Simulator& sim) {
        return sim.BarAccess(SIM_BAR_READ, device, barIndex, offset, buffer, byteCount, accessType,
                             localAddressFlag);
    });
}

ZREB_API uint32_t ZREB_CALL PlxPci_PciBarSpaceWrite(DeviceObject* device, uint32_t barIndex,
                                                    uint32_t offset, void* buffer,
                                                    uint32_t byteCount, uint32_t accessType,
                                                    uint32_t localAddressFlag) {
    return Guarded([&](Simulator& sim) {
        return sim.BarAccess(SIM_BAR_WRITE, device, barIndex, offset, buffer, byteCount, accessType,
                             localAddressFlag);
    });
}

ZREB_API uint32_t ZREB_CALL PlxPci_InterruptEnable(DeviceObject* device,
                                                   InterruptSelection* selection) {
    return Guarded([&](Simulator& sim) {
        return sim.InterruptSwitch(SIM_INTERRUPT_ENABLE, device, selection);
    });
}

ZREB_API uint32_t ZREB_CALL PlxPci_InterruptDisable(DeviceObject* device,
                                                    InterruptSelection* selection) {
    return Guarded([&](Simulator& sim) {
        return sim.InterruptSwitch(SIM_INTERRUPT_DISABLE, device, selection);
    });
}

ZREB_API uint32_t ZREB_CALL ZR_RegisterForNotification(DeviceObject* device,
                                                       InterruptSelection* selection,
                                                       NotifyObject* notify) {
    return Guarded(
        [&](Simulator& sim) { return sim.RegisterNotification(device, selection, notify); });
}

ZREB_API uint32_t ZREB_CALL ZR_CancelNotification(DeviceObject* device, NotifyObject* notify) {
    return Guarded([&](Simulator& sim) { return sim.CancelNotification(device, notify); });
}

ZREB_API uint32_t ZREB_CALL PlxPci_DmaChannelOpen(DeviceObject* device, uint32_t channel,
                                                  DmaChannelProperties* properties) {
    return Guarded([&](Simulator& sim) { return sim.DmaChannelOpen(device, channel, properties); });
}

ZREB_API uint32_t ZREB_CALL PlxPci_DmaTransferUserBuffer(DeviceObject* device, uint32_t channel,
                                                         DmaTransferDescriptor* descriptor,
                                                         uint64_t timeoutMs) {
    return Guarded(
        [&](Simulator& sim) { return sim.DmaTransfer(device, channel, descriptor, timeoutMs); });
}

ZREB_API uint32_t ZREB_CALL PlxPci_DmaChannelClose(DeviceObject* device, uint32_t channel) {
    return Guarded([&](Simulator& sim) { return sim.DmaChannelClose(device, channel); });
}

}  // extern "C"
