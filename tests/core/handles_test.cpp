// Handles and raw register access: the calls made, their arguments, results and reports.
#include <gtest/gtest.h>

#include "test_support.h"

namespace qvx::test {
namespace {

constexpr uint32_t kInjected = 0x2C1;  // a status of the board-access library's own

class Handles : public SimTest {};

TEST_F(Handles, BoardNumbersOutsideOneToTenAreRefusedEverywhere) {
    OpenDefaultBoards();
    for (int32_t board : {0, 11, -1, INT32_MIN}) {
        // One cluster for each call, so that every function has to write its own report and cannot
        // pass on one left by another.
        TestCluster getError, closeError, readError, writeError;
        // Each function signals refusal in its own way: -1 for the handle, 0 for the read, and
        // anything but 512 for the close and the write. As 0 can also be a genuine register value,
        // only the cluster tells a refused read apart.
        EXPECT_EQ(QVX_Get_Handle(getError, board), -1);
        EXPECT_NE(QVX_Close_Handle(board, closeError), 512);
        EXPECT_EQ(QVX_Read_Local32(board, readError, 0), 0u);
        EXPECT_NE(QVX_Write_Local32(board, writeError, 0, 1), 512);
        for (TestCluster* error : {&getError, &closeError, &readError, &writeError}) {
            EXPECT_TRUE(error->failed());
            EXPECT_EQ(error->code(), 518);
            EXPECT_EQ(error->text(), "Invalid Board Number ");
        }
    }
    EXPECT_EQ(Sim_TotalCallCount(), 0u) << "a refused board number reached the board";
}

TEST_F(Handles, OpenUsesTheRecordsKeyAndReturnsTheBoardCount) {
    // Three boards that differ in bus and slot, so opening board 2 with the key of a neighbour
    // would show in the arguments.
    Sim_ClearDevices();
    Sim_AddDevice(0x10B5, 0x9056, 0x10, 0x01, 0x51E0, 1);
    Sim_AddDevice(0x10B5, 0x9056, 0x20, 0x02, 0x51E0, 2);
    Sim_AddDevice(0x10B5, 0x9056, 0x30, 0x03, 0x51E0, 3);
    char report[1024];
    ASSERT_EQ(QVX_FindBoards(report), 3);
    Sim_ClearCallLog();

    TestCluster error;
    // The result is the number of boards found, not the number asked for: opening board 2 of three
    // gives 3.
    EXPECT_EQ(QVX_Get_Handle(error, 2), 3);
    std::vector<SimCall> opens = CallsOf(SIM_DEVICE_OPEN);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].args[0], 0x20u);
    EXPECT_EQ(opens[0].args[1], 0x02u);
    EXPECT_EQ(opens[0].status, 512u);
    // Board 2 is sim device 1 here, because the sim counts from 0 and no foreign device lies
    // between the boards.
    EXPECT_EQ(Sim_OpenObjectCount(1), 1);

    // A number no discovered board carries opens nothing and reports nothing.
    EXPECT_EQ(QVX_Get_Handle(error, 5), 3);
    EXPECT_EQ(Sim_CallCount(SIM_DEVICE_OPEN), 1u);
    EXPECT_FALSE(error.failed());
}

TEST_F(Handles, OpenBeforeAnyBoardWasFoundReturnsZero) {
    Sim_ClearDevices();
    // Enough for this case only: the text for an empty bus takes 22 bytes with its terminator.
    // Tests that find boards use 1024.
    char report[64];
    ASSERT_EQ(QVX_FindBoards(report), 0);
    TestCluster error;
    // 0 is the board count and not a failure; a refused number or a failed open returns -1.
    EXPECT_EQ(QVX_Get_Handle(error, 1), 0);
    EXPECT_FALSE(error.failed());
}

TEST_F(Handles, FailedOpenAndCloseReportTheStatus) {
    char report[1024];
    ASSERT_EQ(QVX_FindBoards(report), 2);
    TestCluster openError;
    // The fault is used up by the first open, so the second open further down succeeds and returns
    // the count of 2.
    Sim_InjectFault(SIM_DEVICE_OPEN, 1, 0, kInjected);
    EXPECT_EQ(QVX_Get_Handle(openError, 1), -1);
    EXPECT_EQ(openError.code(), static_cast<int32_t>(kInjected));
    EXPECT_EQ(openError.text(), "Get Handle ");

    TestCluster closeError;
    // The close needs an open board, so the test stops here if the open did not succeed.
    ASSERT_EQ(QVX_Get_Handle(closeError, 1), 2);
    Sim_InjectFault(SIM_DEVICE_CLOSE, 1, 0, kInjected);
    EXPECT_NE(QVX_Close_Handle(1, closeError), 512);
    EXPECT_EQ(closeError.text(), "Close Handle ");
    EXPECT_EQ(closeError.code(), static_cast<int32_t>(kInjected));
    // The second attempt succeeds, which shows that the failed close left the board open and its
    // handle usable.
    EXPECT_EQ(QVX_Close_Handle(1, closeError), 512);
}

TEST_F(Handles, ClosingAClosedBoardReportsTheBoardAccessStatus) {
    OpenDefaultBoards();
    TestCluster error;
    EXPECT_EQ(QVX_Close_Handle(1, error), 512);
    EXPECT_FALSE(error.failed());
    // Board 1 is still a valid number, so the second close gets past the range check and the
    // status comes from the board-access library, not the fixed 518.
    EXPECT_NE(QVX_Close_Handle(1, error), 512);
    EXPECT_EQ(error.code(), SIM_STATUS_INVALID_OBJECT);
    EXPECT_EQ(error.text(), "Close Handle ");
}

TEST_F(Handles, RegisterAccessPassesTheSevenArgumentsAndAllBits) {
    OpenDefaultBoards();
    // Both test values have bit 31 set, so a value cut short or changed by a signed conversion on
    // the way would not match.
    Sim_PokeRegister(0, 0x40, 0xDEADBEEF);
    TestCluster error;
    error.preset(1, 77, "left by the caller");
    EXPECT_EQ(QVX_Read_Local32(1, error, 0x40), 0xDEADBEEFu);
    EXPECT_EQ(QVX_Write_Local32(1, error, 0x44, 0x80000001u), 512);
    EXPECT_EQ(Sim_PeekRegister(0, 0x44), 0x80000001u);
    // Success leaves the cluster exactly as the caller passed it.
    EXPECT_EQ(error.code(), 77);
    EXPECT_EQ(error.text(), "left by the caller");

    // Exactly two entries: each access makes one library call, with no extra read around the
    // write. The loop below relies on this size.
    ASSERT_EQ(Sim_CallLogSize(), 2u);
    const SimFunction functions[] = {SIM_BAR_READ, SIM_BAR_WRITE};
    const uint32_t offsets[] = {0x40, 0x44};
    const uint32_t values[] = {0xDEADBEEF, 0x80000001u};
    for (uint32_t i = 0; i < 2; ++i) {
        SimCall call = CallAt(i);
        EXPECT_EQ(call.function, functions[i]);
        EXPECT_EQ(call.device, 0);
        EXPECT_EQ(call.args[0], 2u) << "space";
        EXPECT_EQ(call.args[1], offsets[i]) << "offset";
        EXPECT_EQ(call.args[2], 4u) << "byte count";
        EXPECT_EQ(call.args[3], 2u) << "access code";
        EXPECT_EQ(call.args[4], 0u) << "final flag";
        // This slot holds the data in both directions: the value returned by the read and the
        // value passed to the write.
        EXPECT_EQ(call.args[5], values[i]);
    }
}

TEST_F(Handles, FailedRegisterAccessReportsItsSourceAndStatus) {
    OpenDefaultBoards();
    TestCluster readError, writeError;
    Sim_InjectFault(SIM_BAR_READ, 1, 0, kInjected);
    // The returned value is not checked; the failure is judged by the cluster alone.
    QVX_Read_Local32(2, readError, 0);
    EXPECT_EQ(readError.text(), "Read Local ");
    EXPECT_EQ(readError.code(), static_cast<int32_t>(kInjected));

    Sim_InjectFault(SIM_BAR_WRITE, 1, 0, kInjected);
    EXPECT_NE(QVX_Write_Local32(2, writeError, 0, 5), 512);
    EXPECT_EQ(writeError.text(), "Write Local ");
    EXPECT_EQ(writeError.code(), static_cast<int32_t>(kInjected));
}

TEST_F(Handles, AccessToABoardThatWasNeverOpenedGetsTheLibrarysStatus) {
    OpenDefaultBoards();
    TestCluster error;
    // 7 lies within 1 to 10 but the rig has only two boards. The number check lets it through and
    // the library refuses the access, so the report is the read's own and not the one for an
    // invalid number.
    QVX_Read_Local32(7, error, 0);
    EXPECT_EQ(error.text(), "Read Local ");
    EXPECT_EQ(error.code(), SIM_STATUS_INVALID_OBJECT);
}

}  // namespace
}  // namespace qvx::test
