// Byte layouts of the records the simulator fills for its callers.
#include "records.h"

#include <cstring>

namespace zreb::sim {
namespace {

// Stores the low byte first on a host of either byte order and at an address of either parity:
// 0x1234 at 8 puts 0x34 in byte 8 and 0x12 in byte 9. Nothing checks the bounds, so the caller
// must leave two bytes from the offset on.
void Put16(uint8_t* bytes, std::size_t at, uint16_t value) {
    bytes[at] = static_cast<uint8_t>(value & 0xFF);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

uint16_t Get16(const uint8_t* bytes, std::size_t at) {
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

void Put32(uint8_t* bytes, std::size_t at, uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Get32(const uint8_t* bytes, std::size_t at) {
    uint32_t value = 0;
    // The cast comes before the shift because a byte promotes to signed int, where 0x80 shifted by
    // 24 would not fit.
    for (std::size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
    return value;
}

}  // namespace

void FillDeviceKey(const DeviceIdentity& identity, DeviceKey* key) {
    // Cleared first, so the bytes not set below read as zero whatever the caller's key held.
    std::memset(key->bytes, 0, sizeof key->bytes);
    key->bytes[kKeyBus] = identity.bus;
    key->bytes[kKeySlot] = identity.slot;
    Put16(key->bytes, kKeyVendorId, identity.vendorId);
    Put16(key->bytes, kKeyDeviceId, identity.deviceId);
    Put16(key->bytes, kKeySubsystemVendorId, identity.vendorId);
    Put16(key->bytes, kKeySubsystemId, identity.subsystemId);
    key->bytes[kKeyRevision] = kRevision;
}

KeyAddress ReadKeyAddress(const DeviceKey& key) {
    return KeyAddress{key.bytes[kKeyBus], key.bytes[kKeySlot], Get16(key.bytes, kKeyVendorId)};
}

void WriteDeviceObject(const ObjectImage& image, const DeviceIdentity& identity,
                       DeviceObject* object) {
    std::memset(object->bytes, 0, sizeof object->bytes);
    Put32(object->bytes, 0, image.magic);
    Put32(object->bytes, 4, image.deviceIndex);
    Put32(object->bytes, 8, image.openId);
    object->bytes[12] = identity.bus;
    object->bytes[13] = identity.slot;
    Put16(object->bytes, 14, identity.vendorId);
}

ObjectImage ReadDeviceObject(const DeviceObject& object) {
    return ObjectImage{Get32(object.bytes, 0), Get32(object.bytes, 4), Get32(object.bytes, 8)};
}

// Replaces the magic alone, so ReadDeviceObject still gets the device index and open id out of a
// closed object.
void MarkDeviceObjectClosed(DeviceObject* object) { Put32(object->bytes, 0, kClosedObjectMagic); }

// Touches the first 16 bytes of the driver's part and leaves the caller's event handle as it was.
void WriteNotifyImage(const NotifyImage& image, NotifyObject* notify) {
    Put32(notify->driverPart, 0, image.magic);
    Put32(notify->driverPart, 4, image.registrationId);
    Put32(notify->driverPart, 8, image.deviceIndex);
    Put32(notify->driverPart, 12, image.openId);
}

NotifyImage ReadNotifyImage(const NotifyObject& notify) {
    return NotifyImage{Get32(notify.driverPart, 0), Get32(notify.driverPart, 4),
                       Get32(notify.driverPart, 8), Get32(notify.driverPart, 12)};
}

// Keeps the low eight bits of the second word: 0x1234 there gives 0x34.
uint8_t SelectionByte(const InterruptSelection& selection) {
    return static_cast<uint8_t>(selection.words[1] & 0xFF);
}

}  // namespace zreb::sim
