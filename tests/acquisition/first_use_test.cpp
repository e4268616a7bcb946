// The engine before any set-up and the creation of its two events, which happens once per
// process: this program runs its steps in order, from a freshly loaded library.
#include <gtest/gtest.h>

#include <vector>

#include "acquisition_fixture.h"
#include "platform/fault_seam.h"

namespace qvx::test {
namespace {

using platform::FaultPoint;

class FirstUse : public AcquisitionTest {};

TEST_F(FirstUse, BeforeAnySetUpWaitsFailAndTransfersAskForItAtOnce) {
    EXPECT_EQ(QVX_Wait_For_Interrupt(kBoard1, 0), 0);
    EXPECT_EQ(QVX_Wait_For_Interrupt(kBoard1, kBoard2), 0);
    std::vector<uint32_t> data(2 * kBlockWords);
    for (int32_t boardB : {0, kBoard2}) {
        SCOPED_TRACE(::testing::Message() << "board B " << boardB);
        TestCluster error;
        EXPECT_EQ(QVX_Wait_And_Transfer(kBoard1, boardB, 0, 0, kBlockWords, kBlockWords,
                                        data.data(), error),
                  0u);
        EXPECT_EQ(error.code(), 513);
        EXPECT_EQ(error.text(), "Must Run Setup Interrupts First ");
    }
    EXPECT_EQ(Sim_TotalCallCount(), 0u);
}

TEST_F(FirstUse, EventAThatCannotBeCreatedFailsTheSetUpBeforeTheBoard) {
    platform::ArmFault(FaultPoint::EventCreate, 1, false);
    TestCluster error;
    EXPECT_EQ(QVX_Setup_Interrupts(kBoard1, 0, 0, error), 1);
    EXPECT_EQ(error.code(), 531);
    EXPECT_EQ(error.text(), "Setup Interrupts ");
    EXPECT_EQ(Sim_TotalCallCount(), 0u);
}

TEST_F(FirstUse, EventBThatCannotBeCreatedUndoesBoardAAndClosesEventA) {
    // Event A is created first, event B's creation fails.
    platform::ArmFault(FaultPoint::EventCreate, 2, false);
    TestCluster error;
    EXPECT_EQ(QVX_Setup_Interrupts(kBoard1, kBoard2, 0, error), 1);
    EXPECT_EQ(error.code(), 531);
    EXPECT_EQ(error.text(), "Setup Interrupts ");
    EXPECT_EQ(platform::FaultPointCalls(FaultPoint::EventCreate), 2u);
    EXPECT_EQ(Sim_CallCount(SIM_INTERRUPT_DISABLE), 1u);
    EXPECT_EQ(Sim_CallCount(SIM_CANCEL_NOTIFICATION), 1u);
    EXPECT_EQ(Sim_RegistrationCount(kDeviceOfBoard1), 0);
    for (const SimCall& call : CallsOf(SIM_REGISTER_NOTIFICATION)) {
        EXPECT_EQ(call.device, kDeviceOfBoard1) << "board B was registered";
    }
    platform::DisarmFaults();

    // Both events are created now, and kept for later set-ups.
    ASSERT_EQ(SetUpCapture(kBoard2), 0);
    EXPECT_EQ(platform::FaultPointCalls(FaultPoint::EventCreate), 2u);
    ASSERT_EQ(SetUpCapture(kBoard2), 0);
    ASSERT_EQ(SetUpCapture(0), 0);
    EXPECT_EQ(platform::FaultPointCalls(FaultPoint::EventCreate), 2u);
    Capture capture(kBoard2, kBlockWords, kBlockWords);
    EXPECT_TRUE(capture.Run(5));
}

}  // namespace
}  // namespace qvx::test
