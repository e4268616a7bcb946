// QVX_Autocal: the outcome read after the board's interrupt, the calls in their order, the
// clean-up, a missing event, and (once, since it takes the full 10 s) the wait running out.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board_registers.h"
#include "platform/fault_seam.h"
#include "test_support.h"

namespace qvx::test {
namespace {

using board_regs::kBoardControl;
using board_regs::kInterruptControl;

struct OutcomeCase {
    int32_t board;
    int32_t device;
    uint32_t passed;
    int32_t result;
};

class Autocal : public SimTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(Autocal, ReturnsTheCalibrationStatusOnceTheBoardInterrupts) {
    const OutcomeCase& c = GetParam();
    Sim_SetAutocal(c.device, 40, c.passed);
    OpenDefaultBoards();
    TestCluster error;

    EXPECT_EQ(QVX_Autocal(c.board, error), c.result);
    EXPECT_FALSE(error.failed()) << error.text();

    // Every call went to the calibrated board, in this order.
    const std::vector<int32_t> expected = {SIM_BAR_READ,
                                           SIM_BAR_WRITE,
                                           SIM_INTERRUPT_ENABLE,       // enable group 0
                                           SIM_REGISTER_NOTIFICATION,  // register
                                           SIM_BAR_READ,
                                           SIM_BAR_WRITE,  // start
                                           SIM_BAR_READ,
                                           SIM_BAR_WRITE,
                                           SIM_INTERRUPT_DISABLE,  // disable group 0
                                           SIM_CANCEL_NOTIFICATION,
                                           SIM_BAR_READ};  // cancel, outcome
    ASSERT_EQ(Sim_CallLogSize(), expected.size());
    for (uint32_t i = 0; i < expected.size(); ++i) {
        SimCall call = CallAt(i);
        EXPECT_EQ(call.function, expected[i]) << "call " << i;
        EXPECT_EQ(call.device, c.device) << "call " << i;
        EXPECT_EQ(call.status, 512u) << "call " << i;
    }
    EXPECT_EQ(CallAt(0).args[1], kInterruptControl);
    EXPECT_EQ(CallAt(1).args[5] & 0xFu, 0x1u) << "group 0 should select source 1";
    EXPECT_EQ(CallAt(2).args[1], 0x05u) << "local interrupt with HostEnable";
    EXPECT_EQ(CallAt(3).args[1], 0x04u) << "notification of the local interrupt";
    EXPECT_NE(CallAt(3).args[3] | CallAt(3).args[4], 0u) << "no event handle";
    EXPECT_EQ(CallAt(4).args[1], kBoardControl);
    EXPECT_EQ(CallAt(5).args[5], CallAt(4).args[5] | 0x2000u) << std::hex << CallAt(4).args[5];
    EXPECT_EQ(CallAt(7).args[5] & 0xFu, 0x0u) << "group 0 should be cleared";
    EXPECT_EQ(CallAt(8).args[1], 0x04u);
    // Cancellation names the event that was registered.
    EXPECT_EQ(CallAt(9).args[3], CallAt(3).args[3]);
    EXPECT_EQ(CallAt(9).args[4], CallAt(3).args[4]);
    EXPECT_EQ(CallAt(10).args[1], kBoardControl);

    EXPECT_EQ(Sim_RegistrationCount(c.device), 0);
    EXPECT_EQ(Sim_BridgeEnables(c.device), 0u);
    EXPECT_EQ(Sim_PeekRegister(c.device, kInterruptControl) & 0xFu, 0u);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, Autocal,
                         ::testing::Values(OutcomeCase{1, 0, 1, 1}, OutcomeCase{1, 0, 0, 0},
                                           OutcomeCase{2, 2, 1, 1}, OutcomeCase{2, 2, 0, 0}));

class AutocalFailures : public SimTest {};

TEST_F(AutocalFailures, WithoutAnEventNothingReachesTheBoard) {
    OpenDefaultBoards();
    qvx::platform::ArmFault(qvx::platform::FaultPoint::EventCreate, 1, false);
    TestCluster error;
    EXPECT_EQ(QVX_Autocal(1, error), 85);
    EXPECT_TRUE(error.failed());
    EXPECT_EQ(error.code(), 531);
    EXPECT_EQ(error.text(), "Autocal ");
    EXPECT_EQ(Sim_TotalCallCount(), 0u);
}

TEST_F(AutocalFailures, BoardNumbersOutsideOneToTenAreRefused) {
    OpenDefaultBoards();
    for (int32_t board : {0, 11, -1}) {
        TestCluster error;
        EXPECT_EQ(QVX_Autocal(board, error), 170);
        EXPECT_EQ(error.code(), 518);
        EXPECT_EQ(error.text(), "Invalid Board Number ");
    }
    EXPECT_EQ(Sim_TotalCallCount(), 0u);
    EXPECT_EQ(qvx::platform::FaultPointCalls(qvx::platform::FaultPoint::EventCreate), 0u)
        << "a refused call should not create an event";
}

// The one test of the full 10 s wait: every board operation fails, so nothing is enabled or
// registered and no interrupt can end the wait; every step still runs and is reported.
TEST_F(AutocalFailures, WhenEveryBoardCallFailsTheWaitRunsOutAfterTheFullSequence) {
    OpenDefaultBoards();
    for (int32_t function = 0; function < SIM_FUNCTION_COUNT; ++function) {
        Sim_InjectFault(function, 1, 1, 0x300u + static_cast<uint32_t>(function));
    }
    TestCluster error;

    EXPECT_EQ(QVX_Autocal(1, error), 170);

    EXPECT_EQ(error.text(), "Read Local ");
    EXPECT_EQ(error.code(), static_cast<int32_t>(0x300 + SIM_BAR_READ));
    EXPECT_EQ(Sim_CallCount(SIM_BAR_READ), 4u);
    EXPECT_EQ(Sim_CallCount(SIM_BAR_WRITE), 3u);
    EXPECT_EQ(Sim_CallCount(SIM_INTERRUPT_ENABLE), 1u);
    EXPECT_EQ(Sim_CallCount(SIM_REGISTER_NOTIFICATION), 1u);
    // The failed disable leaves group 0 written as 0 (the failed read gave 0): the bridge
    // call is made too.
    EXPECT_EQ(Sim_CallCount(SIM_INTERRUPT_DISABLE), 1u);
    EXPECT_EQ(Sim_CallCount(SIM_CANCEL_NOTIFICATION), 1u);
    EXPECT_EQ(CallAt(Sim_CallLogSize() - 1).function, SIM_BAR_READ) << "outcome read last";
    EXPECT_EQ(Sim_RegistrationCount(0), 0);
}

}  // namespace
}  // namespace qvx::test
