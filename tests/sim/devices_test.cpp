// Discovery, opening and closing device objects, and the refusal of objects that are not open.
#include <cstring>
#include <functional>

#include "sim_fixture.h"

namespace simtest {
namespace {

// Joins two key bytes with the low byte first: 0x31 followed by 0x2F gives 0x2F31. The caller must
// keep at + 1 inside the key.
uint16_t KeyWord(const DeviceKey& key, std::size_t at) {
    return static_cast<uint16_t>(key.bytes[at] | (key.bytes[at + 1] << 8));
}

// One expected device, where index is the position handed to the search.
struct RigCase {
    uint32_t index;
    uint16_t vendorId;
    uint16_t deviceId;
    uint8_t bus;
    uint8_t slot;
    uint16_t subsystemId;
};

using Discovery = SimulatorTest;

TEST_F(Discovery, FindsTheDefaultRigInOrder) {
    // Devices 0 and 2 share vendor and device id, so only bus, slot and subsystem tell them apart.
    // A search that returned the same board twice would fail on those fields.
    const RigCase rig[] = {{0, 0x10B5, 0x2F31, 0x1A, 0x0F, 0x3A11},
                           {1, 0x8086, 0x7A10, 0x00, 0x1F, 0x7270},
                           {2, 0x10B5, 0x2F31, 0x1B, 0x04, 0x51E1}};
    for (const RigCase& expected : rig) {
        const DeviceKey key = FindKey(expected.index);
        EXPECT_EQ(key.bytes[kKeyBus], expected.bus) << "index " << expected.index;
        EXPECT_EQ(key.bytes[kKeySlot], expected.slot) << "index " << expected.index;
        EXPECT_EQ(KeyWord(key, kKeyVendorId), expected.vendorId) << "index " << expected.index;
        EXPECT_EQ(KeyWord(key, 10), expected.deviceId) << "index " << expected.index;
        EXPECT_EQ(KeyWord(key, kKeySubsystemId), expected.subsystemId)
            << "index " << expected.index;
    }
    EXPECT_EQ(Sim_DeviceCount(), 3);
}

TEST_F(Discovery, PastTheLastDeviceLeavesTheKeyAlone) {
    DeviceKey key;
    // A fill of 0xFF makes any byte written by the failed search visible.
    std::memset(key.bytes, 0xFF, sizeof key.bytes);
    // The default rig has indices 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(PlxPci_DeviceFind(&key, 3), static_cast<uint32_t>(SIM_STATUS_NO_MORE_DEVICES));
    for (uint8_t byte : key.bytes) ASSERT_EQ(byte, 0xFF);
    // Index 0 does exist, so the missing key alone must cause this refusal.
    EXPECT_EQ(PlxPci_DeviceFind(nullptr, 0), static_cast<uint32_t>(SIM_STATUS_INVALID_ARGUMENT));
}

TEST_F(Discovery, ARigOfOwnDevices) {
    // Empties the default rig, so the devices added below are numbered from 0 again.
    Sim_ClearDevices();
    DeviceKey key;
    std::memset(key.bytes, 0xFF, sizeof key.bytes);
    EXPECT_EQ(PlxPci_DeviceFind(&key, 0), static_cast<uint32_t>(SIM_STATUS_NO_MORE_DEVICES));
    // The call returns the new device's index: 0 for the first, 1 for the second. The last
    // argument is the board's pattern tag, here 7, which the end of the test looks for in a data
    // word.
    EXPECT_EQ(Sim_AddDevice(0x10B5, 0x1111, 0x05, 0x06, 0x00AB, 7), 0);
    EXPECT_EQ(Sim_AddDevice(0x1234, 0x2222, 0x07, 0x08, 0x00CD, 8), 1);
    EXPECT_EQ(Sim_DeviceCount(), 2);
    const DeviceKey second = FindKey(1);
    EXPECT_EQ(second.bytes[kKeyBus], 0x07);
    EXPECT_EQ(KeyWord(second, kKeySubsystemId), 0x00CD);

    // The tag marks every pattern word of the board.
    DeviceObject board = Open(0);
    FillThenIdle(board, 0, 1);
    EXPECT_EQ(SimPatternTag(ReadOrZero(board, kInputDataPort)), 7u);
}

using DeviceObjects = SimulatorTest;

TEST_F(DeviceObjects, OpenMatchesBusSlotAndVendor) {
    const DeviceKey found = FindKey(kSecondBoard);
    DeviceObject object{};
    // Opening works on a copy, so the wrong keys below start from exactly what the search
    // returned.
    DeviceKey key = found;
    ASSERT_EQ(PlxPci_DeviceOpen(&key, &object), kApiSuccess);
    EXPECT_EQ(Sim_OpenObjectCount(kSecondBoard), 1);
    EXPECT_EQ(Sim_OpenObjectCount(kFirstBoard), 0);

    const std::size_t fields[] = {kKeyBus, kKeySlot, kKeyVendorId};
    for (std::size_t field : fields) {
        DeviceKey wrong = found;
        // Flipping one bit changes the byte whatever its value, so each key is wrong in a single
        // field while the other two still match. An open that skipped one of the fields would
        // succeed here.
        wrong.bytes[field] ^= 0x40;
        DeviceObject other{};
        EXPECT_EQ(PlxPci_DeviceOpen(&wrong, &other), static_cast<uint32_t>(SIM_STATUS_NO_DEVICE))
            << "key byte " << field;
    }
    // The key and the object are each required, and each is tested as null beside a valid partner.
    EXPECT_EQ(PlxPci_DeviceOpen(nullptr, &object),
              static_cast<uint32_t>(SIM_STATUS_INVALID_ARGUMENT));
    EXPECT_EQ(PlxPci_DeviceOpen(&key, nullptr), static_cast<uint32_t>(SIM_STATUS_INVALID_ARGUMENT));
}

TEST_F(DeviceObjects, OpeningAnOpenObjectAgainKeepsIt) {
    DeviceObject object = Open(kFirstBoard);
    const DmaChannelProperties properties = LibraryDmaProperties();
    DmaChannelProperties copy = properties;
    // The open channel serves as a marker: if opening again closed and reopened the object,
    // channel 0 would be found closed below.
    ASSERT_EQ(PlxPci_DmaChannelOpen(&object, 0, &copy), kApiSuccess);
    DeviceKey key = FindKey(kFirstBoard);
    // Same device, same object: the open count must stay 1 instead of rising to 2.
    ASSERT_EQ(PlxPci_DeviceOpen(&key, &object), kApiSuccess);
    EXPECT_EQ(Sim_OpenObjectCount(kFirstBoard), 1);
    EXPECT_EQ(Sim_DmaChannelIsOpen(kFirstBoard, 0), 1);

    // A second object is a second open of the same device.
    DeviceObject second = Open(kFirstBoard);
    EXPECT_EQ(Sim_OpenObjectCount(kFirstBoard), 2);
    EXPECT_EQ(ReadOrZero(second, kBoardControl), 0x0001u);
}

TEST_F(DeviceObjects, OpeningAnObjectForAnotherDeviceLetsTheFirstGo) {
    DeviceObject object = Open(kFirstBoard);
    DeviceKey key = FindKey(kSecondBoard);
    // The object already stands for the first board. Its open must move over, with the first count
    // falling to 0 and the second rising to 1, or the first board would keep an open that no
    // object can close.
    ASSERT_EQ(PlxPci_DeviceOpen(&key, &object), kApiSuccess);
    EXPECT_EQ(Sim_OpenObjectCount(kFirstBoard), 0);
    EXPECT_EQ(Sim_OpenObjectCount(kSecondBoard), 1);
}

TEST_F(DeviceObjects, CloseReleasesChannelsAndRegistrations) {
    DeviceObject object = Open(kFirstBoard);
    DmaChannelProperties properties = LibraryDmaProperties();
    // The channel and the registration are left in place on purpose, so that only the close of the
    // device can release them.
    ASSERT_EQ(PlxPci_DmaChannelOpen(&object, 1, &properties), kApiSuccess);
    InterruptSelection local = Selection(kLocalInterrupt);
    NotifyObject notify = NotifyFor(NewEvent());
    ASSERT_EQ(ZR_RegisterForNotification(&object, &local, &notify), kApiSuccess);

    ASSERT_EQ(PlxPci_DeviceClose(&object), kApiSuccess);
    EXPECT_EQ(Sim_OpenObjectCount(kFirstBoard), 0);
    EXPECT_EQ(Sim_DmaChannelIsOpen(kFirstBoard, 1), 0);
    EXPECT_EQ(Sim_RegistrationCount(kFirstBoard), 0);
    DeviceObject again = Open(kFirstBoard);
    // A channel still held by the closed object would answer busy here, so success shows that it
    // is free for the next open.
    EXPECT_EQ(PlxPci_DmaChannelOpen(&again, 1, &properties), kApiSuccess);
}

// Every call that takes a device object, with the library's arguments otherwise.
struct ObjectCall {
    const char* name;
    std::function<uint32_t(DeviceObject*)> call;
};

// Each entry builds its arguments in local variables, so the calls share nothing but the object
// under test and can run in any order. A new call that takes a device object needs an entry here
// to be covered.
std::vector<ObjectCall> ObjectCalls() {
    return {
        {"DeviceClose", [](DeviceObject* o) { return PlxPci_DeviceClose(o); }},
        {"BarRead",
         [](DeviceObject* o) {
             uint32_t value = 0;
             return PlxPci_PciBarSpaceRead(o, 2, 0, &value, 4, 2, 0);
         }},
        {"BarWrite",
         [](DeviceObject* o) {
             uint32_t value = 0;
             return PlxPci_PciBarSpaceWrite(o, 2, 0, &value, 4, 2, 0);
         }},
        {"InterruptEnable",
         [](DeviceObject* o) {
             InterruptSelection s = Selection(kHostEnable | kLocalInterrupt);
             return PlxPci_InterruptEnable(o, &s);
         }},
        {"InterruptDisable",
         [](DeviceObject* o) {
             InterruptSelection s = Selection(kLocalInterrupt);
             return PlxPci_InterruptDisable(o, &s);
         }},
        {"RegisterForNotification",
         [](DeviceObject* o) {
             InterruptSelection s = Selection(kLocalInterrupt);
             NotifyObject n{};
             n.eventHandle = 0x1234;  // never set: the call is refused before
             return ZR_RegisterForNotification(o, &s, &n);
         }},
        {"CancelNotification",
         [](DeviceObject* o) {
             NotifyObject n{};
             n.eventHandle = 0x1234;
             return ZR_CancelNotification(o, &n);
         }},
        {"DmaChannelOpen",
         [](DeviceObject* o) {
             DmaChannelProperties p = LibraryDmaProperties();
             return PlxPci_DmaChannelOpen(o, 0, &p);
         }},
        {"DmaTransfer",
         [](DeviceObject* o) {
             // The descriptor stays zeroed, because the test expects the object to be judged
             // before the descriptor's content.
             DmaTransferDescriptor d{};
             return PlxPci_DmaTransferUserBuffer(o, 0, &d, 0);
         }},
        {"DmaChannelClose", [](DeviceObject* o) { return PlxPci_DmaChannelClose(o, 0); }},
    };
}

TEST_F(DeviceObjects, ObjectsThatAreNotOpenAreRefused) {
    DeviceObject closed = Open(kFirstBoard);
    // The object is kept after its close, to be offered again as one whose open has ended.
    ASSERT_EQ(PlxPci_DeviceClose(&closed), kApiSuccess);
    DeviceObject garbage;
    std::memset(garbage.bytes, 0xA5, sizeof garbage.bytes);
    // An open object's bytes with another open id: the magic is right, the open is not.
    DeviceObject forged = Open(kFirstBoard);
    forged.bytes[8] ^= 0x01;
    DeviceObject stale = Open(kSecondBoard);
    // The reset is given no object, so the local copy in stale still has the bytes of an open that
    // no longer exists.
    Sim_Reset();

    // These kinds are combined with each entry of ObjectCalls, so a refusal is checked for each
    // pairing and the message names both.
    const struct {
        const char* what;
        DeviceObject object;
    } objects[] = {
        {"never opened", DeviceObject{}},
        {"closed", closed},
        {"garbage", garbage},
        {"forged", forged},
        {"opened before a reset", stale},
    };
    for (const ObjectCall& entry : ObjectCalls()) {
        for (const auto& kind : objects) {
            // Each call gets a fresh copy, since it takes a pointer it may write through, and the
            // table must stay unchanged for the next call.
            DeviceObject object = kind.object;
            EXPECT_EQ(entry.call(&object), static_cast<uint32_t>(SIM_STATUS_INVALID_OBJECT))
                << entry.name << " with an object " << kind.what;
        }
        // No object at all is an invalid argument, a different status from an object that is
        // present but not open.
        EXPECT_EQ(entry.call(nullptr), static_cast<uint32_t>(SIM_STATUS_INVALID_ARGUMENT))
            << entry.name << " with no object";
    }
}

}  // namespace
}  // namespace simtest
