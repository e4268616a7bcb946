// Board-access calls for discovery, device objects, register access and interrupts: each
// checks what a caller can get wrong, then acts on the board or the bridge.
#include <cstring>

#include "call_arguments.h"
#include "call_scope.h"

namespace zreb::sim {
namespace {

// Each call opens a CallScope, finds the device index behind the caller's object or key, and logs
// its arguments before an injected status or a check can end it, so refused calls are logged too.
// DeviceOpen writes an open id into the caller's object, and later calls get it back through
// ValidDevice. Registrations carry that id, and ReleaseOpen takes it. The interrupt calls share
// BridgeBits, which keeps just the local and two DMA sources of a selection, so a selection naming
// none of them yields 0.
uint32_t BridgeBits(const InterruptSelection& selection) {
    const uint8_t byte = SelectionByte(selection);
    uint32_t bits = 0;
    if ((byte & kLocalInterrupt) != 0) bits |= kBridgeLocal;
    if ((byte & kDma0Interrupt) != 0) bits |= kBridgeDma0;
    if ((byte & kDma1Interrupt) != 0) bits |= kBridgeDma1;
    return bits;
}

}  // namespace

// A caller lists the boards by counting up from 0 until SIM_STATUS_NO_MORE_DEVICES: with two
// devices, indexes 0 and 1 succeed and 2 ends the list. The key is purely output and is filled on
// success alone.
uint32_t Simulator::DeviceFind(DeviceKey* key, uint32_t deviceIndex) {
    CallScope call(*this, SIM_DEVICE_FIND);
    SimCall& log = call.Log();
    const bool exists = deviceIndex < devices_.size();
    log.device = exists ? static_cast<int32_t>(deviceIndex) : -1;
    log.args[0] = deviceIndex;
    // Stays in the log unless the call succeeds, when the vendor id replaces it.
    log.args[1] = 0xFFFF;
    uint32_t status = 0;
    if (call.Injected(&status)) return call.Finish(status);
    if (key == nullptr) return call.Finish(SIM_STATUS_INVALID_ARGUMENT);
    if (!exists) return call.Finish(SIM_STATUS_NO_MORE_DEVICES);
    const DeviceIdentity& identity = devices_[deviceIndex]->identity;
    FillDeviceKey(identity, key);
    log.args[1] = identity.vendorId;
    return call.Finish(SIM_STATUS_SUCCESS);
}

uint32_t Simulator::DeviceOpen(DeviceKey* key, DeviceObject* object) {
    CallScope call(*this, SIM_DEVICE_OPEN);
    SimCall& log = call.Log();
    // The lookup runs ahead of the argument checks so that the log can name the device, hence its
    // own null test.
    const int32_t device = key != nullptr ? FindDeviceByKey(*key) : -1;
    LogKeyAddress(key, log);
    log.device = device;
    uint32_t status = 0;
    if (call.Injected(&status)) return call.Finish(status);
    if (key == nullptr || object == nullptr) return call.Finish(SIM_STATUS_INVALID_ARGUMENT);
    if (device < 0) return call.Finish(SIM_STATUS_NO_DEVICE);
    uint32_t previousOpen = 0;
    // The device index is 0 or more by now, so an object that is not open, which gives a negative
    // index, cannot equal it and goes on to a new open.
    const int32_t openedAs = ValidDevice(object, &previousOpen);
    // The same object opened again for its own device stays open as it is; opened for
    // another device, it lets the old one go first.
    if (openedAs == device) return call.Finish(SIM_STATUS_SUCCESS);
    if (openedAs >= 0) ReleaseOpen(previousOpen);
    // A fresh id for each new open lets registrations and DMA channels belong to one open rather
    // than to the whole device.
    const uint32_t openId = nextOpenId_++;
    opens_[openId] = OpenRecord{device};
    WriteDeviceObject(ObjectImage{kOpenObjectMagic, static_cast<uint32_t>(device), openId},
                      devices_[static_cast<std::size_t>(device)]->identity, object);
    return call.Finish(SIM_STATUS_SUCCESS);
}

uint32_t Simulator::DeviceClose(DeviceObject* object) {
    CallScope call(*this, SIM_DEVICE_CLOSE);
    uint32_t openId = 0;
    const int32_t device = ValidDevice(object, &openId);
    call.Log().device = device;
    uint32_t status = 0;
    // An injected status returns before anything is released, so the object stays open.
    if (call.Injected(&status)) return call.Finish(status);
    if (object == nullptr) return call.Finish(SIM_STATUS_INVALID_ARGUMENT);
    if (device < 0) return call.Finish(SIM_STATUS_INVALID_OBJECT);
    ReleaseOpen(openId);
    MarkDeviceObjectClosed(object);
    return call.Finish(SIM_STATUS_SUCCESS);
}

// Reads or writes a single register. Any function other than SIM_BAR_WRITE is treated as a read.
uint32_t Simulator::BarAccess(SimFunction function, DeviceObject* object, uint32_t space,
                              uint32_t offset, void* buffer, uint32_t byteCount,
                              uint32_t accessCode, uint32_t finalFlag) {
    CallScope call(*this, function);
    SimCall& log = call.Log();
    const bool write = function == SIM_BAR_WRITE;
    const int32_t device = ValidDevice(object, nullptr);
    log.device = device;
    // For a write this is the word stored in the register below; a read overwrites it with the
    // register's content.
    uint32_t value =
        LogBarArguments(write, space, offset, buffer, byteCount, accessCode, finalFlag, log);
    uint32_t status = 0;
    if (call.Injected(&status)) return call.Finish(status);
    if (object == nullptr) return call.Finish(SIM_STATUS_INVALID_ARGUMENT);
    if (device < 0) return call.Finish(SIM_STATUS_INVALID_OBJECT);
    if (space != kRegisterSpace || byteCount != kRegisterBytes ||
        accessCode != kRegisterAccessCode || finalFlag != kRegisterFinalFlag || buffer == nullptr) {
        return call.Finish(SIM_STATUS_INVALID_ARGUMENT);
    }
    // Offsets are in bytes and must fall on a 32-bit word: 8 passes the first test, while 6 leaves
    // a remainder of 2 and is refused.
    if (offset % 4 != 0 || offset >= kRegisterFileBytes) {
        return call.Finish(SIM_STATUS_INVALID_ADDRESS);
    }
    BoardModel& board = devices_[static_cast<std::size_t>(device)]->board;
    if (write) {
        board.WriteRegister(offset, value, Now());
    } else {
        value = board.ReadRegister(offset, Now());
        // Copied bytewise because the caller's buffer need not be aligned for a 32-bit word.
        std::memcpy(buffer, &value, sizeof value);
        log.args[5] = value;
    }
    // A write or a read may make an interrupt due: the call's end lets the clock see to it.
    return call.Finish(SIM_STATUS_SUCCESS);
}

// Enabling sets the selected bits and disabling clears them, leaving the others alone: with local
// and DMA 0 on, disabling DMA 0 keeps local. The bits belong to the device, so all its opens share
// them. A selection without a known source succeeds and changes nothing.
uint32_t Simulator::InterruptSwitch(SimFunction function, DeviceObject* object,
                                    InterruptSelection* selection) {
    CallScope call(*this, function);
    SimCall& log = call.Log();
    const int32_t device = ValidDevice(object, nullptr);
    log.device = device;
    LogSelection(selection, log);
    uint32_t status = 0;
    if (call.Injected(&status)) return call.Finish(status);
    if (object == nullptr || selection == nullptr) {
        return call.Finish(SIM_STATUS_INVALID_ARGUMENT);
    }
    if (device < 0) return call.Finish(SIM_STATUS_INVALID_OBJECT);
    // HostEnable, the master bit the library adds to enables, needs no state of its own.
    uint32_t& enables = devices_[static_cast<std::size_t>(device)]->bridgeEnables;
    if (function == SIM_INTERRUPT_ENABLE) {
        enables |= BridgeBits(*selection);
    } else {
        enables &= ~BridgeBits(*selection);
    }
    return call.Finish(SIM_STATUS_SUCCESS);
}

// Ties an event to interrupt sources of one device. This does not switch the sources on; that is
// left to InterruptSwitch.
uint32_t Simulator::RegisterNotification(DeviceObject* object, InterruptSelection* selection,
                                         NotifyObject* notify) {
    CallScope call(*this, SIM_REGISTER_NOTIFICATION);
    SimCall& log = call.Log();
    uint32_t openId = 0;
    const int32_t device = ValidDevice(object, &openId);
    log.device = device;
    LogSelection(selection, log);
    LogEventHandle(notify, log);
    uint32_t status = 0;
    if (call.Injected(&status)) return call.Finish(status);
    if (object == nullptr || selection == nullptr || notify == nullptr) {
        return call.Finish(SIM_STATUS_INVALID_ARGUMENT);
    }
    if (device < 0) return call.Finish(SIM_STATUS_INVALID_OBJECT);
    const uint32_t sources = BridgeBits(*selection);
    // Tested before an id is taken, so a refused request uses up no id and leaves the caller's
    // record unwritten.
    if (sources == 0 || notify->eventHandle == 0) return call.Finish(SIM_STATUS_INVALID_ARGUMENT);
    // Every registration stands alone: the same event registered twice is set twice per
    // interrupt and needs two cancellations.
    const uint32_t id = nextRegistrationId_++;
    registrations_.push_back(Registration{id, device, openId, sources, notify->eventHandle});
    // Puts the id into the caller's record, so that CancelNotification can end exactly this
    // registration even when its event is registered more than once.
    WriteNotifyImage(NotifyImage{kNotifyMagic, id, static_cast<uint32_t>(device), openId}, notify);
    return call.Finish(SIM_STATUS_SUCCESS);
}

// Ends at most one registration per call. If an event is registered as ids 7 and 8, the record
// holding 7 ends 7, while a wiped record ends 8. The match is by device, not by open, so another
// open of the same device can cancel it.
uint32_t Simulator::CancelNotification(DeviceObject* object, NotifyObject* notify) {
    CallScope call(*this, SIM_CANCEL_NOTIFICATION);
    SimCall& log = call.Log();
    const int32_t device = ValidDevice(object, nullptr);
    log.device = device;
    LogEventHandle(notify, log);
    uint32_t status = 0;
    if (call.Injected(&status)) return call.Finish(status);
    if (object == nullptr || notify == nullptr) return call.Finish(SIM_STATUS_INVALID_ARGUMENT);
    if (device < 0) return call.Finish(SIM_STATUS_INVALID_OBJECT);
    // A record that registration filled names its registration; one whose driver part was
    // wiped ends the newest registration of its event on this device.
    const NotifyImage image = ReadNotifyImage(*notify);
    const bool named = image.magic == kNotifyMagic;
    // New registrations are appended, so walking backwards meets the newest first.
    for (auto entry = registrations_.rbegin(); entry != registrations_.rend(); ++entry) {
        if (entry->device != device || entry->eventHandle != notify->eventHandle) continue;
        // A record whose own registration is already gone must not end another one of the same
        // event; it falls through to SIM_STATUS_NOT_REGISTERED.
        if (named && entry->id != image.registrationId) continue;
        // A reverse iterator's base lies one past its element, so the step is needed to erase the
        // right one: for the element at index 2, base is 3 and the next entry's base is 2. Erasing
        // invalidates the iterator, so the loop must not go on.
        registrations_.erase(std::next(entry).base());
        NoteRegistrationsRemoved();
        return call.Finish(SIM_STATUS_SUCCESS);
    }
    return call.Finish(SIM_STATUS_NOT_REGISTERED);
}

}  // namespace zreb::sim
