// Helpers for the simulator's tests: a fixture that resets the rig around each test, calls of
// the board-access functions with the library's usual arguments, and real events.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "board_access.h"
#include "board_registers.h"
#include "platform/os_services.h"
#include "zreb_sim.h"

namespace simtest {

// Devices of the default rig.
constexpr int32_t kFirstBoard = 0;
constexpr int32_t kOtherVendor = 1;
constexpr int32_t kSecondBoard = 2;

// Register offsets and bits, as the board's data sheet gives them.
using namespace ::board_regs;

constexpr uint32_t kLongWaitMs = 3000;  // for something that must happen
constexpr uint32_t kShortWaitMs = 120;  // for something that must not

DeviceKey FindKey(uint32_t index);
InterruptSelection Selection(uint8_t byte4);
DmaChannelProperties LibraryDmaProperties();

uint32_t ReadRegister(DeviceObject& object, uint32_t offset, uint32_t* value);
uint32_t WriteRegister(DeviceObject& object, uint32_t offset, uint32_t value);
uint32_t ReadOrZero(DeviceObject& object, uint32_t offset);

uint32_t TransferIn(DeviceObject& object, uint32_t channel, uint32_t* words, uint32_t count,
                    uint64_t timeoutMs);
uint32_t TransferOut(DeviceObject& object, uint32_t channel, const uint32_t* words, uint32_t count);

// Polls until the condition holds or the bound runs out; returns the condition's last value.
bool WaitUntil(const std::function<bool()>& condition, uint32_t boundMs = kLongWaitMs);

class SimulatorTest : public ::testing::Test {
  protected:
    void SetUp() override;
    // Drops every registration first, so no closed event can be set afterwards.
    void TearDown() override;

    // Opens a device of the rig; fails the test when it cannot.
    DeviceObject Open(int32_t device);
    // Stops the board's sample clock and empties its input FIFO.
    void MakeIdle(DeviceObject& object);
    // Lets the sample clock run until the input FIFO holds at least count words, then stops it.
    void FillThenIdle(DeviceObject& object, int32_t device, uint32_t count);

    // An auto-reset event that lives until the end of the test.
    qvx::platform::EventHandle NewEvent();
    static NotifyObject NotifyFor(qvx::platform::EventHandle event);

  private:
    std::vector<qvx::platform::EventHandle> events_;
};

}  // namespace simtest
