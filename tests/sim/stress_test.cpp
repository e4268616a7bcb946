// Several callers at once against the running clock: registers, transfers, notifications
// and inspection on two boards. Meant for ThreadSanitizer; every loop is counted.
#include <atomic>
#include <thread>
#include <vector>

#include "sim_fixture.h"

namespace simtest {
namespace {

using StressTest = SimulatorTest;

TEST_F(StressTest, CallersAndClockShareTheSimulator) {
    DeviceObject first = Open(kFirstBoard);
    DeviceObject second = Open(kSecondBoard);
    DmaChannelProperties properties = LibraryDmaProperties();
    ASSERT_EQ(PlxPci_DmaChannelOpen(&second, 0, &properties), kApiSuccess);
    Sim_SetSampleRate(kSecondBoard, 200000);
    const NotifyObject notifyTemplate = NotifyFor(NewEvent());
    std::atomic<int> failures{0};
    auto expectSuccess = [&failures](uint32_t status) {
        if (status != kApiSuccess) failures.fetch_add(1);
    };

    std::vector<std::thread> callers;
    callers.emplace_back([&] {  // register traffic on the first board
        for (uint32_t i = 0; i < 2000; ++i) {
            expectSuccess(WriteRegister(first, 0x40, i));
            uint32_t value = 0;
            expectSuccess(ReadRegister(first, 0x40, &value));
        }
    });
    callers.emplace_back([&] {  // transfers on the second board; the pattern must hold
        std::vector<uint32_t> block(512);
        uint32_t expected = 0;
        bool started = false;
        for (int i = 0; i < 100; ++i) {
            expectSuccess(TransferIn(second, 0, block.data(), 512, kLongWaitMs));
            for (uint32_t word : block) {
                if (started && SimPatternIndex(word) != expected) failures.fetch_add(1);
                expected = SimPatternIndex(word) + 1;
                started = true;
            }
        }
    });
    callers.emplace_back([&] {  // registrations coming and going while the source fires
        InterruptSelection local = Selection(kLocalInterrupt);
        InterruptSelection enable = Selection(kHostEnable | kLocalInterrupt);
        expectSuccess(PlxPci_InterruptEnable(&first, &enable));
        Sim_PokeRegister(kFirstBoard, kInterruptControl, 0x100);
        for (int i = 0; i < 300; ++i) {
            NotifyObject notify = notifyTemplate;
            expectSuccess(ZR_RegisterForNotification(&first, &local, &notify));
            Sim_RaiseSource(kFirstBoard, 2);
            expectSuccess(ZR_CancelNotification(&first, &notify));
        }
    });
    callers.emplace_back([&] {  // inspection
        for (int i = 0; i < 2000; ++i) {
            Sim_InputFifoCount(kSecondBoard);
            Sim_PeekRegister(kFirstBoard, kBoardControl);
            Sim_CallCount(SIM_BAR_READ);
            Sim_NotificationsDelivered(kFirstBoard);
        }
    });
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace simtest
