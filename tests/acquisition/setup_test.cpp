// Acquisition set-up: board numbers, what it arms on the boards, its failure and undo paths,
// and the buffer sizes it derives from the input thresholds.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "acquisition_fixture.h"
#include "core/register_map.h"
#include "platform/fault_seam.h"

namespace qvx::test {
namespace {

using platform::FaultPoint;

// Checks the interrupt set-up from outside, through what reaches the simulated board-access
// library: its call log, register contents and registration counts. A wait or a transfer after the
// set-up then shows whether events and buffers are really there. Faults strike the n-th call of a
// function, so the tests rest on the order of the steps: enable and register for board A, the same
// for board B, then the threshold reads, then the allocations. A failure while arming undoes the
// boards; a later one leaves them armed but without buffers.
constexpr uint32_t kInjected = 0x2C7;  // a status of the board-access library's own
// The bits expected in the second argument of the interrupt enable. The registration is given 0x04
// alone, so the two calls are checked against different values.
constexpr uint32_t kEnableLocalBits = 0x05;
constexpr uint32_t kLocalBits = 0x04;

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class InterruptSetup : public AcquisitionTest {};

// Calls of one function on one simulated device.
std::vector<SimCall> CallsOn(SimFunction function, int32_t device) {
    // Keeps the order of the log, so the first element is the first such call on that device.
    std::vector<SimCall> calls;
    for (const SimCall& call : CallsOf(function)) {
        if (call.device == device) calls.push_back(call);
    }
    return calls;
}

TEST_F(InterruptSetup, BoardNumbersOutsideTheirRangeAreRefusedBeforeAnything) {
    struct Case {
        int32_t boardA;
        int32_t boardB;
    };
    // 0 and 11 lie just outside the range for board A. For board B 0 means that there is none, so
    // its lower edge is tried with -1. In each pair one bad number must be enough, whichever board
    // it belongs to.
    const Case cases[] = {{0, 0}, {11, 0}, {-1, 0}, {INT32_MIN, 2}, {1, 11}, {1, -1}, {2, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "boards " << c.boardA << ", " << c.boardB);
        // One cluster for each call, so the error of the set-up cannot pass for that of the
        // transfer. The plain wait takes no cluster and can only answer 0.
        TestCluster setupError, transferError;
        uint32_t data[kBlockWords] = {};
        EXPECT_EQ(QVX_Setup_Interrupts(c.boardA, c.boardB, 0, setupError), 1);
        EXPECT_EQ(QVX_Wait_And_Transfer(c.boardA, c.boardB, 0, 0, kBlockWords, kBlockWords, data,
                                        transferError),
                  0u);
        EXPECT_EQ(QVX_Wait_For_Interrupt(c.boardA, c.boardB), 0);
        for (TestCluster* error : {&setupError, &transferError}) {
            EXPECT_EQ(error->code(), 518);
            EXPECT_EQ(error->text(), "Invalid Board Number ");
        }
    }
    EXPECT_EQ(Sim_TotalCallCount(), 0u) << "a refused board number reached the board";
}

TEST_F(InterruptSetup, SingleBoardArmsTheThresholdInterruptOfBoardAOnly) {
    ASSERT_EQ(SetUpCapture(0), 0);
    const std::vector<SimCall> enables = CallsOf(SIM_INTERRUPT_ENABLE);
    const std::vector<SimCall> registrations = CallsOf(SIM_REGISTER_NOTIFICATION);
    ASSERT_EQ(enables.size(), 1u);
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(enables[0].device, kDeviceOfBoard1);
    EXPECT_EQ(enables[0].args[1], kEnableLocalBits);
    EXPECT_EQ(registrations[0].args[1], kLocalBits);
    // The handle may lie in either of the two words, so one that is not zero is enough.
    EXPECT_TRUE(registrations[0].args[3] != 0 || registrations[0].args[4] != 0)
        << "no event handle in the notify object";
    const uint32_t control = Sim_PeekRegister(kDeviceOfBoard1, regs::kInterruptControl);
    // The mask keeps bits 4 to 6 of the register, and of these only bit 4 may be set.
    EXPECT_EQ(control & 0x70u, 0x10u) << "InterruptControl 0x" << std::hex << control;
    EXPECT_EQ(Sim_BridgeEnables(kDeviceOfBoard1) & 1u, 1u);
    EXPECT_EQ(Sim_RegistrationCount(kDeviceOfBoard1), 1);
    EXPECT_EQ(Sim_RegistrationCount(kDeviceOfBoard2), 0);
    EXPECT_EQ(Sim_CallCount(SIM_INTERRUPT_DISABLE), 0u);
}

TEST_F(InterruptSetup, TwoBoardsArmBothWithTheirOwnEvents) {
    ASSERT_EQ(SetUpCapture(kBoard2), 0);
    const std::vector<SimCall> registrations = CallsOf(SIM_REGISTER_NOTIFICATION);
    ASSERT_EQ(registrations.size(), 2u);
    EXPECT_EQ(registrations[0].device, kDeviceOfBoard1);
    EXPECT_EQ(registrations[1].device, kDeviceOfBoard2);
    // Both words must match for the events to be the same. With a shared event, a wait could not
    // tell an interrupt of one board from that of the other.
    EXPECT_FALSE(registrations[0].args[3] == registrations[1].args[3] &&
                 registrations[0].args[4] == registrations[1].args[4])
        << "both boards set the same event";
    EXPECT_EQ(Sim_RegistrationCount(kDeviceOfBoard2), 1);
    EXPECT_EQ(QVX_Wait_For_Interrupt(kBoard1, kBoard2), 1);
}

TEST_F(InterruptSetup, BoardBEqualToBoardAIsSingleBoard) {
    TestCluster error;
    ASSERT_EQ(QVX_Setup_Interrupts(kBoard1, kBoard1, 0, error), 0);
    // Naming a board twice must not register it twice; the wait below accepts the same pair of
    // numbers.
    EXPECT_EQ(Sim_CallCount(SIM_REGISTER_NOTIFICATION), 1u);
    EXPECT_EQ(QVX_Wait_For_Interrupt(kBoard1, kBoard1), 1);
}

TEST_F(InterruptSetup, AStatusAlreadySetUndoesBoardA) {
    TestCluster error;
    // An error is already in the cluster before the call. The set-up arms board A, finds the error
    // and takes the arming back without going on to board B, and the caller's own code and text
    // must survive that.
    error.preset(1, 42, "earlier ");
    EXPECT_EQ(QVX_Setup_Interrupts(kBoard1, kBoard2, 0, error), 1);
    std::vector<int32_t> order;
    for (uint32_t i = 0; i < Sim_CallLogSize(); ++i) {
        const SimCall call = CallAt(i);
        // Register reads and writes are left out, which leaves the four library calls whose order
        // matters here: enable, register, disable, cancel.
        if (call.function != SIM_BAR_READ && call.function != SIM_BAR_WRITE) {
            order.push_back(call.function);
            EXPECT_EQ(call.device, kDeviceOfBoard1) << "board B was touched";
        }
    }
    const std::vector<int32_t> expected = {SIM_INTERRUPT_ENABLE, SIM_REGISTER_NOTIFICATION,
                                           SIM_INTERRUPT_DISABLE, SIM_CANCEL_NOTIFICATION};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(Sim_RegistrationCount(kDeviceOfBoard1), 0);
    EXPECT_EQ(error.code(), 42);
    EXPECT_EQ(error.text(), "earlier ");
}

TEST_F(InterruptSetup, FailedRegistrationOfBoardAUndoesItAndKeepsTheLastReport) {
    Sim_InjectFault(SIM_REGISTER_NOTIFICATION, 1, 0, kInjected);
    TestCluster error;
    EXPECT_EQ(QVX_Setup_Interrupts(kBoard1, 0, 0, error), 1);
    EXPECT_EQ(CallsOn(SIM_INTERRUPT_DISABLE, kDeviceOfBoard1).size(), 1u);
    ASSERT_EQ(CallsOn(SIM_CANCEL_NOTIFICATION, kDeviceOfBoard1).size(), 1u);
    // The cancel of a registration that never took fails in turn, and that is reported last.
    const SimCall cancel = CallsOn(SIM_CANCEL_NOTIFICATION, kDeviceOfBoard1)[0];
    // Either outcome is accepted: if the simulator lets the cancel pass (512), the registration's
    // error stands, otherwise the later error of the cancel has replaced it.
    if (cancel.status == 512) {
        EXPECT_EQ(error.code(), static_cast<int32_t>(kInjected));
        EXPECT_EQ(error.text(), "Register Notify ");
    } else {
        EXPECT_EQ(error.code(), static_cast<int32_t>(cancel.status));
        EXPECT_EQ(error.text(), "Cancel Notify ");
    }
    EXPECT_EQ(Sim_BridgeEnables(kDeviceOfBoard1) & 1u, 0u) << "local interrupt left enabled";
}

TEST_F(InterruptSetup, FailedBoardBUndoesBothBoardsAndRenewsEventA) {
    ASSERT_EQ(SetUpCapture(kBoard2), 0);  // both events exist from here on
    // From here on the log holds only the second set-up, so the calls counted per device below are
    // its own.
    Sim_ClearCallLog();
    const uint32_t createdBefore = platform::FaultPointCalls(FaultPoint::EventCreate);

    // The second registration is that of board B, so board A is already armed when the failure
    // comes and has to be undone as well.
    Sim_InjectFault(SIM_REGISTER_NOTIFICATION, 2, 0, kInjected);
    TestCluster error;
    EXPECT_EQ(QVX_Setup_Interrupts(kBoard1, kBoard2, 0, error), 1);
    EXPECT_TRUE(error.failed());
    for (int32_t device : {kDeviceOfBoard1, kDeviceOfBoard2}) {
        SCOPED_TRACE(::testing::Message() << "device " << device);
        EXPECT_EQ(CallsOn(SIM_INTERRUPT_DISABLE, device).size(), 1u);
        // The first set-up's registration is cancelled before the board registers again,
        // then the undo cancels the new one: nothing stays registered.
        EXPECT_EQ(CallsOn(SIM_CANCEL_NOTIFICATION, device).size(), 2u);
        EXPECT_EQ(Sim_RegistrationCount(device), 0);
    }
    EXPECT_EQ(platform::FaultPointCalls(FaultPoint::EventCreate), createdBefore)
        << "event B exists and must not be created again";
    // Event A was closed: the pair no longer names it, so the two-board wait fails.
    EXPECT_EQ(QVX_Wait_For_Interrupt(kBoard1, kBoard2), 0);

    EXPECT_EQ(SetUpCapture(kBoard2), 0);
    // One creation more, for event A, which the undo had closed. A second one would mean that
    // event B had been replaced too.
    EXPECT_EQ(platform::FaultPointCalls(FaultPoint::EventCreate), createdBefore + 1)
        << "event A is created afresh, event B kept";
    EXPECT_EQ(QVX_Wait_For_Interrupt(kBoard1, kBoard2), 1);
}

TEST_F(InterruptSetup, FailedThresholdReadLeavesTheInterruptsArmed) {
    // The enable reads InterruptControl first; the second read is board A's threshold.
    Sim_InjectFault(SIM_BAR_READ, 2, 0, kInjected);
    TestCluster error;
    EXPECT_EQ(QVX_Setup_Interrupts(kBoard1, 0, 0, error), 1);
    EXPECT_EQ(error.code(), static_cast<int32_t>(kInjected));
    EXPECT_EQ(error.text(), "Read Local ");
    EXPECT_EQ(Sim_CallCount(SIM_INTERRUPT_DISABLE), 0u);
    EXPECT_EQ(Sim_CallCount(SIM_CANCEL_NOTIFICATION), 0u);
    // The undo covers failures while arming; a threshold that cannot be read comes after that, so
    // the registration stays in place.
    EXPECT_EQ(Sim_RegistrationCount(kDeviceOfBoard1), 1);

    // No buffers were provided: the interrupt arrives, the transfer refuses.
    TestCluster transferError;
    uint32_t data[kBlockWords];
    EXPECT_EQ(QVX_Wait_And_Transfer(kBoard1, 0, 0, 0, kBlockWords, 0, data, transferError), 0u);
    EXPECT_EQ(transferError.code(), 513);
    EXPECT_EQ(transferError.text(), "Must Run Setup Interrupts First ");
}

TEST_F(InterruptSetup, EachFailedAllocationReportsAndLeavesNoBuffer) {
    // Each of the three allocations fails once. The count checked below must equal the number of
    // the failing one: the set-up stops there and does not try the rest.
    for (uint32_t failing = 1; failing <= 3; ++failing) {
        SCOPED_TRACE(::testing::Message() << "allocation " << failing << " fails");
        platform::ArmFault(FaultPoint::Allocate, failing, false);
        TestCluster error;
        EXPECT_EQ(QVX_Setup_Interrupts(kBoard1, 0, 0, error), 1);
        EXPECT_EQ(platform::FaultPointCalls(FaultPoint::Allocate), failing);
        EXPECT_EQ(error.code(), 531);
        EXPECT_EQ(error.text(), "Setup Interrupts - Mem Allocation ");
        EXPECT_EQ(Sim_CallCount(SIM_INTERRUPT_DISABLE), 0u) << "the interrupts are not undone";

        TestCluster transferError;
        uint32_t data[kBlockWords];
        EXPECT_EQ(QVX_Wait_And_Transfer(kBoard1, 0, 0, 0, kBlockWords, 0, data, transferError), 0u);
        EXPECT_EQ(transferError.text(), "Must Run Setup Interrupts First ");
        // The missing buffers are noticed before any DMA is started.
        EXPECT_EQ(Sim_CallCount(SIM_DMA_TRANSFER), 0u);
        platform::DisarmFaults();
    }
    ASSERT_EQ(SetUpCapture(0), 0);
    // A set-up that succeeds makes exactly three allocations, so the loop above has covered them.
    // One more allocation in the set-up would need one more pass there.
    EXPECT_EQ(platform::FaultPointCalls(FaultPoint::Allocate), 3u);
    Capture capture(0, kBlockWords, 0);
    // Four blocks fill a buffer, so the fifth also shows that the move on to another buffer works.
    EXPECT_TRUE(capture.Run(5));
}

TEST_F(InterruptSetup, BufferCapacityIsFourBlocksPerBoard) {
    struct Case {
        uint32_t thresholdA;
        uint32_t thresholdB;
        int32_t boardB;
        uint32_t wordsA;  // one board's share of a buffer that is exactly full
        uint32_t wordsB;
    };
    // The share of a board is 4 * (threshold + 1) words: 0 gives 4, 0x1F gives 128, 0x3F gives 256
    // and 0x7FFF gives 4 * 32,768 = 131,072. The third row has unequal thresholds, so a size taken
    // from one board for both would show.
    const Case cases[] = {
        {0x0000, 0, 0, 4, 0},
        {0x3F, 0, 0, 256, 0},
        {0x3F, 0x1F, kBoard2, 256, 128},
        {0x7FFF, 0x7FFF, kBoard2, 131072, 131072},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "thresholds 0x" << std::hex << c.thresholdA << ", 0x" << c.thresholdB);
        QVX_Close_Log_File();  // the buffers are sized afresh
        for (int32_t device : {kDeviceOfBoard1, kDeviceOfBoard2}) {
            Sim_SetSampleRate(device, 20000000);
            // 1,048,576, well above the largest share of 131,072 words, so that the FIFO is not
            // what limits the transfer.
            Sim_SetFifoCapacity(device, 1u << 20);
        }
        SetThreshold(kDeviceOfBoard1, c.thresholdA);
        SetThreshold(kDeviceOfBoard2, c.thresholdB);
        ASSERT_EQ(SetUpCapture(c.boardB), 0);
        Sim_ClearCallLog();

        // One word more than the buffer holds is refused, the whole buffer is taken.
        std::vector<uint32_t> data(c.wordsA + c.wordsB + 1);
        TestCluster tooLarge;
        EXPECT_EQ(QVX_Wait_And_Transfer(kBoard1, c.boardB, 0, 0, c.wordsA + 1, c.wordsB,
                                        data.data(), tooLarge),
                  0u);
        EXPECT_EQ(tooLarge.text(), "Wait & Xfer - Block too Large ");
        EXPECT_EQ(Sim_CallCount(SIM_DMA_TRANSFER), 0u);
        // The refused call has had its interrupt, so each board in use is armed again before the
        // next transfer waits for one.
        Rearm(kBoard1);
        if (c.boardB != 0) Rearm(kBoard2);

        TestCluster fits;
        EXPECT_EQ(
            QVX_Wait_And_Transfer(kBoard1, c.boardB, 0, 0, c.wordsA, c.wordsB, data.data(), fits),
            c.wordsA + c.wordsB);
        EXPECT_FALSE(fits.failed()) << fits.text();
        // Each board's share comes in a single DMA transfer, so two boards make two.
        EXPECT_EQ(Sim_CallCount(SIM_DMA_TRANSFER), c.boardB != 0 ? 2u : 1u);
    }
}

TEST_F(InterruptSetup, ALargerThresholdWithNoWriterGetsLargerBuffers) {
    SetThreshold(kDeviceOfBoard1, 0x0F);
    ASSERT_EQ(SetUpCapture(0), 0);
    Capture small(0, 16, 0);
    ASSERT_TRUE(small.Run(2));

    SetThreshold(kDeviceOfBoard1, kThreshold);
    // Set up again without a close in between, so the set-up itself has to notice that the buffers
    // are too small. No log is open, hence no writer is using them.
    ASSERT_EQ(SetUpCapture(0), 0);
    // Four blocks of 64 words now fit one buffer; the old one held 64 words in all.
    Capture large(0, kBlockWords, 0);
    // Nine blocks are 576 words: two buffers of 256 words filled and a third begun.
    EXPECT_TRUE(large.Run(9));
}

}  // namespace
}  // namespace qvx::test
