// Several callers at once against the running clock: registers, transfers, notifications
// and inspection on two boards. Meant for ThreadSanitizer; every loop is counted.
#include <atomic>
#include <thread>
#include <vector>

#include "pattern_check.h"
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
    qvx::tools::StreamChecker secondStream;  // the transfer thread's alone until it is joined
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
        for (uint32_t i = 0; i < 100; ++i) {
            expectSuccess(TransferIn(second, 0, block.data(), 512, kLongWaitMs));
            secondStream.Check(qvx::tools::WordPosition{i, 0, 0}, block.data(), 512);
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
    const qvx::tools::StreamStats& stats = secondStream.Stats();
    EXPECT_EQ(stats.words, 100u * 512u);
    EXPECT_TRUE(stats.Clean()) << stats.gaps << " gaps, " << stats.repeatedWords << " repeated, "
                               << stats.reorderedWords << " reordered, " << stats.foreignWords
                               << " foreign words in the second board's transfers";
}

}  // namespace
}  // namespace simtest
