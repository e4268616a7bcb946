// What the simulator writes into the caller's records: device keys, device objects and the
// driver's part of a NotifyObject. Read and written bytewise, never through stored pointers.
#pragma once

#include <cstdint>

#include "board_access.h"

namespace zreb::sim {

// One simulated device as the rig describes it.
struct DeviceIdentity {
    uint16_t vendorId;
    uint16_t deviceId;
    uint8_t bus;
    uint8_t slot;
    uint16_t subsystemId;
    uint32_t tag;  // pattern tag, bits 28-31 of each pattern word
};

// Key bytes beyond the ones the library reads: 0-3 PCI domain (0), 6 function (0),
// 10-11 device ID, 12-13 subsystem vendor ID (the vendor), 16 revision; the rest zero.
constexpr std::size_t kKeyDeviceId = 10;
constexpr std::size_t kKeySubsystemVendorId = 12;
constexpr std::size_t kKeyRevision = 16;
constexpr uint8_t kRevision = 0x01;

void FillDeviceKey(const DeviceIdentity& identity, DeviceKey* key);

struct KeyAddress {
    uint8_t bus;
    uint8_t slot;
    uint16_t vendorId;
};
KeyAddress ReadKeyAddress(const DeviceKey& key);

// Device object: bytes 0-3 magic, 4-7 device index, 8-11 open id, 12 bus, 13 slot,
// 14-15 vendor ID; the rest zero. A closed object keeps its bytes under another magic.
constexpr uint32_t kOpenObjectMagic = 0x4F44525A;    // "ZRDO"
constexpr uint32_t kClosedObjectMagic = 0x4344525A;  // "ZRDC"

struct ObjectImage {
    uint32_t magic;
    uint32_t deviceIndex;
    uint32_t openId;
};
void WriteDeviceObject(const ObjectImage& image, const DeviceIdentity& identity,
                       DeviceObject* object);
ObjectImage ReadDeviceObject(const DeviceObject& object);
void MarkDeviceObjectClosed(DeviceObject* object);

// NotifyObject bytes 0-15 after a registration: magic, registration id, device index, open id.
constexpr uint32_t kNotifyMagic = 0x4E4E525A;  // "ZRNN"

struct NotifyImage {
    uint32_t magic;
    uint32_t registrationId;
    uint32_t deviceIndex;
    uint32_t openId;
};
void WriteNotifyImage(const NotifyImage& image, NotifyObject* notify);
NotifyImage ReadNotifyImage(const NotifyObject& notify);

// Byte 4 of an InterruptSelection.
uint8_t SelectionByte(const InterruptSelection& selection);

}  // namespace zreb::sim
