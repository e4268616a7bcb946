// Helpers shared by the simulator's tests.
#include "sim_fixture.h"

#include <cstring>
#include <thread>

namespace simtest {

// Wraps the board-access calls in short helpers and implements the fixture that resets the
// simulator around each test. Register and transfer helpers return the status for the caller to
// judge, while those that return something else, such as FindKey and ReadOrZero, record a failure
// themselves and carry on. MakeIdle and FillThenIdle combine the register helpers with WaitUntil
// to bring the input FIFO to a known state.
DeviceKey FindKey(uint32_t index) {
    DeviceKey key;
    std::memset(key.bytes, 0xFF, sizeof key.bytes);
    EXPECT_EQ(PlxPci_DeviceFind(&key, index), kApiSuccess) << "no device " << index;
    return key;
}

InterruptSelection Selection(uint8_t byte4) {
    InterruptSelection selection{};
    selection.words[1] = byte4;
    return selection;
}

DmaChannelProperties LibraryDmaProperties() { return DmaChannelProperties{{0x13, 0x60, 0, 0}}; }

uint32_t ReadRegister(DeviceObject& object, uint32_t offset, uint32_t* value) {
    return PlxPci_PciBarSpaceRead(&object, kRegisterSpace, offset, value, kRegisterBytes,
                                  kRegisterAccessCode, kRegisterFinalFlag);
}

uint32_t WriteRegister(DeviceObject& object, uint32_t offset, uint32_t value) {
    return PlxPci_PciBarSpaceWrite(&object, kRegisterSpace, offset, &value, kRegisterBytes,
                                   kRegisterAccessCode, kRegisterFinalFlag);
}

uint32_t ReadOrZero(DeviceObject& object, uint32_t offset) {
    // Zero is preset because a failed read may leave the value unwritten.
    uint32_t value = 0;
    EXPECT_EQ(ReadRegister(object, offset, &value), kApiSuccess) << "offset " << offset;
    return value;
}

uint32_t TransferIn(DeviceObject& object, uint32_t channel, uint32_t* words, uint32_t count,
                    uint64_t timeoutMs) {
    DmaTransferDescriptor descriptor{};
    descriptor.userAddress = reinterpret_cast<uintptr_t>(words);
    descriptor.localAddress = kInputDataPort;
    // The count is in 32-bit words but the descriptor takes bytes: 512 words become 2048.
    descriptor.byteCount = count * 4;
    descriptor.direction = kDirectionFromBoard;
    return PlxPci_DmaTransferUserBuffer(&object, channel, &descriptor, timeoutMs);
}

uint32_t TransferOut(DeviceObject& object, uint32_t channel, const uint32_t* words,
                     uint32_t count) {
    DmaTransferDescriptor descriptor{};
    descriptor.userAddress = reinterpret_cast<uintptr_t>(words);
    descriptor.localAddress = kOutputDataPort;
    descriptor.byteCount = count * 4;
    descriptor.direction = kDirectionToBoard;
    return PlxPci_DmaTransferUserBuffer(&object, channel, &descriptor, kDmaTimeoutMs);
}

bool WaitUntil(const std::function<bool()>& condition, uint32_t boundMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!condition()) {
        // Tests once more at the deadline, so a condition that came true since the last check
        // still counts.
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Clears what earlier calls in the same process left behind, such as a loaded settings file.
void SimulatorTest::SetUp() { Sim_Reset(); }

void SimulatorTest::TearDown() {
    Sim_Reset();
    for (qvx::platform::EventHandle event : events_) qvx::platform::CloseEvent(event);
}

DeviceObject SimulatorTest::Open(int32_t device) {
    DeviceObject object{};
    DeviceKey key = FindKey(static_cast<uint32_t>(device));
    EXPECT_EQ(PlxPci_DeviceOpen(&key, &object), kApiSuccess) << "device " << device;
    return object;
}

void SimulatorTest::MakeIdle(DeviceObject& object) {
    // The clock stops before the FIFO is cleared; otherwise new words could arrive after the
    // clear.
    EXPECT_EQ(WriteRegister(object, kBoardControl, 0), kApiSuccess);
    const uint32_t control = ReadOrZero(object, kInputBufferControl);
    // Writes back the value just read with the clear bit added, which keeps the register's other
    // settings.
    EXPECT_EQ(WriteRegister(object, kInputBufferControl, control | kInputBufferClear), kApiSuccess);
}

void SimulatorTest::FillThenIdle(DeviceObject& object, int32_t device, uint32_t count) {
    // Starts from an empty FIFO, so older words do not count towards the total.
    MakeIdle(object);
    ASSERT_EQ(WriteRegister(object, kBoardControl, 1), kApiSuccess);
    // The clock runs on until the write below, so the FIFO may end up with more than count words.
    // A failed ASSERT leaves only this helper, not the calling test.
    ASSERT_TRUE(WaitUntil([&] { return Sim_InputFifoCount(device) >= count; }));
    ASSERT_EQ(WriteRegister(object, kBoardControl, 0), kApiSuccess);
}

qvx::platform::EventHandle SimulatorTest::NewEvent() {
    qvx::platform::EventHandle event = qvx::platform::CreateAutoResetEvent();
    EXPECT_NE(event, nullptr);
    // TearDown closes the events recorded here, so a test must not close them itself.
    events_.push_back(event);
    return event;
}

NotifyObject SimulatorTest::NotifyFor(qvx::platform::EventHandle event) {
    NotifyObject notify{};
    notify.eventHandle = qvx::platform::EventHandleToNotifyValue(event);
    return notify;
}

}  // namespace simtest
