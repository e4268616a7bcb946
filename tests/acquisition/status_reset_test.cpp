// The status counters, repeated set-ups and their registrations, transfers that find no
// set-up, and QVX_Reset: after an abandoned writer, after a too-slow stop, in the middle of a
// run, and with a step that fails.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "acquisition/log_writer.h"
#include "acquisition_fixture.h"
#include "board_registers.h"
#include "platform/fault_seam.h"
#include "platform/os_services.h"

namespace qvx::test {
namespace {

using std::chrono::milliseconds;

using board_regs::kInterruptControl;

// Fixture for the tests below: a scratch folder for log files, helpers to open a log and to
// transfer until an error is reported, and a teardown that keeps a stalled writer from reaching
// into the next test.
class EngineStatus : public AcquisitionTest {
  protected:
    // The order matters: a stall no write has used up is cancelled before the base teardown runs,
    // and the wait for abandoned writers comes last, so their count is back at zero when the next
    // test reads the counters.
    void TearDown() override {
        platform::StallNextLogWrite(0);
        AcquisitionTest::TearDown();
        WaitForAbandonedWriters();
    }
    // Polls at most 1000 times, 20 ms apart, so about 20 s, well above the 6000 ms stall used
    // below. It gives up silently at the limit and fails no test.
    static void WaitForAbandonedWriters() {
        for (int i = 0; i < 1000 && StatusValues()[kAbandonedWritersInWrite] != 0; ++i) {
            SleepFor(milliseconds(20));
        }
    }
    // A reported error is a non-fatal failure here, so callers also assert on the returned count,
    // which is 1 for the first file of a run.
    int32_t Open(const std::string& name) {
        TestCluster error;
        const int32_t count = QVX_Open_Log_File(dir_.File(name).c_str(), error);
        EXPECT_FALSE(error.failed()) << error.text();
        return count;
    }
    // Transfers (at most 40, each delivering its record) until one reports.
    static ::testing::AssertionResult TransferUntilReported(Capture& capture) {
        // Each transfer gets its own error cluster, so a report seen here belongs to that
        // transfer. A transfer that does not deliver its record ends the loop with its own
        // failure, which keeps lost data apart from a missing report.
        for (int i = 0; i < 40; ++i) {
            TestCluster error;
            if (::testing::AssertionResult delivered = capture.Transfer(error); !delivered) {
                return delivered;
            }
            if (error.failed()) return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "40 transfers and no report";
    }
    ScratchFolder dir_{"acquisition"};
};

TEST_F(EngineStatus, ANullArrayOrACountBelowOneGetsOnlyTheNumberOfValues) {
    EXPECT_EQ(QVX_Get_Status(nullptr, 5), kStatusValueCount);
    // The sevens are markers: a slot that still holds 7 was not written.
    uint64_t values[4] = {7, 7, 7, 7};
    for (int32_t count : {0, -1}) EXPECT_EQ(QVX_Get_Status(values, count), kStatusValueCount);
    EXPECT_EQ(values[0], 7u) << "a count below one wrote a value";
    // A short array gets its first values only.
    EXPECT_EQ(QVX_Get_Status(values, 3), kStatusValueCount);
    EXPECT_EQ(values[3], 7u);
    // This slot held 7 before the call with count 3, so the 0 shows that the values in range
    // really were written.
    EXPECT_EQ(values[kWaitsFailed], 0u);
}

// The public enum's names, as the run description gives them, through the export; the
// buffer of QVX_STATUS_NAME_SIZE holds each one.
TEST_F(EngineStatus, EveryStatusValueHasItsNameAndEachNameFitsTheDocumentedBuffer) {
    const struct {
        int32_t index;
        const char* name;
    } anchors[] = {
        {QVX_STATUS_TRANSFERS_COMPLETED, "transfers_completed"},
        {QVX_STATUS_CURRENT_FILE_WORDS, "current_file_words"},
        {QVX_STATUS_BUFFERS_WAITING, "buffers_waiting"},
        {QVX_STATUS_RUN_DESCRIPTION_WRITE_FAILURES, "run_description_write_failures"},
    };
    // A set drops duplicates, so its size equals QVX_STATUS_COUNT exactly when no two indices
    // share a name.
    std::set<std::string> names;
    for (int32_t index = 0; index < QVX_STATUS_COUNT; ++index) {
        char name[QVX_STATUS_NAME_SIZE];
        TestCluster error;
        // Fatal on purpose: after a refusal the buffer may hold no name, and the strlen below
        // would read it.
        ASSERT_EQ(QVX_Get_Status_Name(index, name, sizeof name, error), 512) << index;
        EXPECT_FALSE(error.failed()) << error.text();
        ASSERT_NE(std::strlen(name), 0u) << index;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(QVX_STATUS_COUNT)) << "a name given twice";
    // Ties the public enum's count to the number of values the export itself reports.
    EXPECT_EQ(QVX_Get_Status(nullptr, 0), QVX_STATUS_COUNT);
    for (const auto& anchor : anchors) {
        char name[QVX_STATUS_NAME_SIZE];
        TestCluster error;
        QVX_Get_Status_Name(anchor.index, name, sizeof name, error);
        EXPECT_STREQ(name, anchor.name);
    }
}

TEST_F(EngineStatus, AStatusNameOutOfRangeOrTooLongForTheBufferIsRefusedWith513) {
    // The name has 30 characters, so a size of 31 is the smallest that is accepted and 30 must be
    // refused.
    const int32_t longest = static_cast<int32_t>(std::strlen("run_description_write_failures"));
    const int32_t last = QVX_STATUS_RUN_DESCRIPTION_WRITE_FAILURES;
    const struct {
        const char* label;
        int32_t index;
        bool buffer;
        int32_t size;
        const char* report;  // null: given
    } cases[] = {
        {"exactly the name and its zero", last, true, longest + 1, nullptr},
        {"no room for the zero", last, true, longest, "Get Status Name - Buffer too Small "},
        {"a size of 1", 0, true, 1, "Get Status Name - Buffer too Small "},
        {"a size of 0", 0, true, 0, "Get Status Name - Buffer too Small "},
        {"a negative size", 0, true, -1, "Get Status Name - Buffer too Small "},
        {"no buffer", 0, false, 64, "Get Status Name - Buffer too Small "},
        {"index -1", -1, true, 64, "Get Status Name - Invalid Index "},
        {"the count itself", QVX_STATUS_COUNT, true, 64, "Get Status Name - Invalid Index "},
        {"the lowest index", INT32_MIN, true, 64, "Get Status Name - Invalid Index "},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        // The byte beyond QVX_STATUS_NAME_SIZE keeps name[longest + 1] inside the array even if
        // the documented size were exactly 31.
        char name[QVX_STATUS_NAME_SIZE + 1];
        std::memset(name, 'x', sizeof name);
        TestCluster error;
        const int32_t result =
            QVX_Get_Status_Name(row.index, row.buffer ? name : nullptr, row.size, error);
        // A null report marks the row that must succeed. It is checked in full here and skips the
        // refusal checks below.
        if (row.report == nullptr) {
            EXPECT_EQ(result, 512);
            EXPECT_FALSE(error.failed()) << error.text();
            EXPECT_STREQ(name, "run_description_write_failures");
            EXPECT_EQ(name[longest + 1], 'x') << "a byte past the name was written";
            continue;
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(error.code(), 513);
        EXPECT_EQ(error.text(), row.report);
        // A buffer of at least a byte is left empty; nothing beyond the size is touched.
        EXPECT_EQ(name[0], row.buffer && row.size >= 1 ? '\0' : 'x');
        // Holds for the row with size 30 too: a name that does not fit is refused whole, not
        // copied in part.
        EXPECT_EQ(name[1], 'x');
    }
}

// Four transfers fill a buffer, so 13 transfers make three full buffers and one holding a single
// block. Delivered, handed and written words must then all come to 13 * kBlockWords.
TEST_F(EngineStatus, ALoggedRunIsCountedFromTheFirstTransferToTheLastWrite) {
    std::vector<uint64_t> status = StatusValues();
    EXPECT_EQ(status[kLogDepth], 2u) << "the default depth is the double buffer";
    EXPECT_EQ(status[kRingBuffers], 0u);
    ASSERT_EQ(SetUpCapture(0), 0);
    ASSERT_EQ(Open("counted.log"), 1);
    EXPECT_EQ(StatusValues()[kWriterState], kWriterRunning);
    Capture capture(0, kBlockWords, 0);
    ASSERT_TRUE(capture.Run(4 * 3 + 1));
    QVX_Close_Log_File();

    // Read again after the close, because the partial fourth buffer is handed over and written
    // only then.
    status = StatusValues();
    EXPECT_EQ(status[kTransfersCompleted], 13u);
    EXPECT_EQ(status[kWordsDelivered], 13u * kBlockWords);
    EXPECT_EQ(status[kBuffersHanded], 4u) << "three full buffers and the partial one";
    EXPECT_EQ(status[kWordsHanded], 13u * kBlockWords);
    EXPECT_EQ(status[kBuffersWritten], 4u);
    EXPECT_EQ(status[kWordsWritten], 13u * kBlockWords);
    EXPECT_EQ(status[kLogFilesListed], 0u) << "the close empties the list";
    EXPECT_EQ(status[kWordsInCurrentFile], 13u * kBlockWords);
    EXPECT_EQ(status[kSetupsCompleted], 1u);
    EXPECT_EQ(status[kWriterState], kWriterNone);
    // The counters are unsigned, so a sum of zero checks all three at once.
    EXPECT_EQ(status[kWaitsFailed] + status[kBlocksRefused] + status[kDmaWordsLost], 0u);
    // Only a lower bound: how many buffers wait together depends on how quickly the writer thread
    // drains them.
    EXPECT_GE(status[kMostBuffersHanded], 1u);
    EXPECT_TRUE(CountersBalance(status));
}

// The transfer still returns the full kBlockWords although the DMA failed, so the return value
// does not show the loss; kDmaWordsLost does.
TEST_F(EngineStatus, AFailedDmaCountsTheWordsItDidNotDeliver) {
    ASSERT_EQ(SetUpCapture(0), 0);
    Sim_InjectFault(SIM_DMA_TRANSFER, 1, 0, 0x2F0);
    std::vector<uint32_t> data(kBlockWords);
    TestCluster error;
    EXPECT_EQ(QVX_Wait_And_Transfer(kBoard1, 0, 0, 0, kBlockWords, 0, data.data(), error),
              kBlockWords);
    EXPECT_EQ(StatusValues()[kDmaWordsLost], kBlockWords);
}

// Each sequence of set-ups ends with one registration per board it named, however often.
struct RegistrationCase {
    const char* name;
    std::vector<int32_t> boardBs;  // board B of each set-up in turn (0 = single board)
    int32_t board1Registrations;
    int32_t board2Registrations;
};

// Joins the fixture with the parameter, so each sequence runs as a test of its own with the same
// teardown.
class RepeatedSetUps : public EngineStatus,
                       public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P(RepeatedSetUps, LeaveOneRegistrationPerBoard) {
    // Set-ups add a registration where a board has none and take none away: after kBoard2, 0, 0
    // the second board still counts 1, though the last two set-ups were for a single board.
    for (int32_t boardB : GetParam().boardBs) ASSERT_EQ(SetUpCapture(boardB), 0);
    EXPECT_EQ(Sim_RegistrationCount(kDeviceOfBoard1), GetParam().board1Registrations);
    EXPECT_EQ(Sim_RegistrationCount(kDeviceOfBoard2), GetParam().board2Registrations);
    QVX_Close_Log_File();
    EXPECT_EQ(Sim_RegistrationCount(kDeviceOfBoard1), GetParam().board1Registrations)
        << "the close leaves the registrations alone";
    // Each board's interrupt still reaches the engine once per block.
    Capture capture(GetParam().boardBs.back(), kBlockWords, kBlockWords);
    // The close ended the run, so a new set-up comes before the transfers. It uses the last board
    // B of the sequence, the same one the capture was built for.
    ASSERT_EQ(SetUpCapture(GetParam().boardBs.back()), 0);
    EXPECT_TRUE(capture.Run(8));
}

// The last argument turns each case's name into the test's suffix, so names must be unique and
// made of letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Sequences, RepeatedSetUps,
    ::testing::Values(RegistrationCase{"single_three_times", {0, 0, 0}, 1, 0},
                      RegistrationCase{"two_boards_twice", {kBoard2, kBoard2}, 1, 1},
                      RegistrationCase{"two_then_single", {kBoard2, 0, 0}, 1, 1},
                      RegistrationCase{"single_then_two", {0, kBoard2, 0, kBoard2}, 1, 1}),
    [](const ::testing::TestParamInfo<RegistrationCase>& param) { return param.param.name; });

TEST_F(EngineStatus, ATwoBoardTransferAfterOneBoardSetUpsAsksForTheSetUpAtOnce) {
    ASSERT_EQ(SetUpCapture(0), 0);
    // Cleared after the set-up, so the DMA count checked below covers this one transfer.
    Sim_ClearCallLog();
    std::vector<uint32_t> data(2 * kBlockWords);
    TestCluster error;
    const auto start = LibraryClock::now();
    EXPECT_EQ(
        QVX_Wait_And_Transfer(kBoard1, kBoard2, 0, 0, kBlockWords, kBlockWords, data.data(), error),
        0u);
    // The time limit tells an immediate refusal from one that comes after waiting for the second
    // board's interrupt.
    EXPECT_LT(LibraryClock::now() - start, milliseconds(2500))
        << "it waited for an interrupt that cannot come";
    EXPECT_EQ(error.code(), 513);
    EXPECT_EQ(error.text(), "Must Run Setup Interrupts First ");
    EXPECT_EQ(Sim_CallCount(SIM_DMA_TRANSFER), 0u);
    EXPECT_EQ(StatusValues()[kSetupRefusedTransfers], 1u);
}

// What a fresh load looks like to the simulator and to the host.
void ExpectFreshLibrary() {
    for (int32_t device : {kDeviceOfBoard1, kDeviceOfBoard2}) {
        SCOPED_TRACE(::testing::Message() << "device " << device);
        EXPECT_EQ(Sim_RegistrationCount(device), 0);
        EXPECT_EQ(Sim_BridgeEnables(device), 0u);
        EXPECT_EQ(Sim_PeekRegister(device, kInterruptControl) & 0x777u, 0u);
        EXPECT_EQ(Sim_DmaChannelIsOpen(device, 0), 0);
        EXPECT_EQ(Sim_OpenObjectCount(device), 0);
    }
    // Taken before the transfer at the end of this function: that transfer is refused and would
    // itself raise kSetupRefusedTransfers, which must be zero here.
    const std::vector<uint64_t> status = StatusValues();
    for (int32_t i = 0; i < kStatusValueCount; ++i) {
        // Two values may differ from zero after a reset: the log depth returns to its default of
        // 2, checked below, and a writer abandoned earlier may still be inside its stalled write.
        if (i == kLogDepth || i == kAbandonedWritersInWrite) continue;
        EXPECT_EQ(status[i], 0u) << "status value " << i;
    }
    EXPECT_EQ(status[kLogDepth], 2u);
    // No event is armed any more: a transfer asks for the set-up at once.
    std::vector<uint32_t> data(kBlockWords);
    TestCluster error;
    EXPECT_EQ(QVX_Wait_And_Transfer(kBoard1, 0, 0, 0, kBlockWords, 0, data.data(), error), 0u);
    EXPECT_EQ(error.text(), "Must Run Setup Interrupts First ");
}

// The host's whole run after a reset, as an aborted VI run again does it.
void ExpectRunAgain(const std::string& log) {
    // The assertions in this helper return from the helper alone; the calling test is marked
    // failed but goes on.
    TestCluster error;
    ASSERT_EQ(QVX_Get_Handle(error, kBoard1), 2);
    ASSERT_EQ(QVX_Open_DMA_Channel(kBoard1, 0, error), 512) << "the channel is still busy";
    ASSERT_EQ(QVX_Setup_Interrupts(kBoard1, 0, 0, error), 0) << error.text();
    ASSERT_EQ(QVX_Open_Log_File(log.c_str(), error), 1) << "the old file list survived";
    Capture capture(0, kBlockWords, 0);
    // Nine transfers give two full buffers and one block more. That last block reaches the file at
    // the close, so the log is compared after it.
    ASSERT_TRUE(capture.Run(4 * 2 + 1));
    QVX_Close_Log_File();
    EXPECT_TRUE(SameWords(ReadLog(log), capture.words()));
}

TEST_F(EngineStatus, ResetInTheMiddleOfARunLeavesAFreshLibrary) {
    TestCluster error;
    // A depth other than the default, so that ExpectFreshLibrary can see the reset put it back to
    // 2.
    ASSERT_EQ(QVX_Set_Log_Depth(8, error), 8);
    ASSERT_EQ(SetUpCapture(kBoard2), 0);
    ASSERT_EQ(Open("first.log"), 1);
    Capture capture(kBoard2, kBlockWords, kBlockWords);
    ASSERT_TRUE(capture.Run(6));
    // Reset runs with the log still open and both boards set up; no close comes first.
    EXPECT_EQ(QVX_Reset(error), 512);
    EXPECT_FALSE(error.failed()) << error.text();
    ExpectFreshLibrary();
    ExpectRunAgain(dir_.File("again.log"));
}

TEST_F(EngineStatus, ResetAfterATooSlowStop) {
    // Each write is slowed but does finish, so the writer falls behind and ends as kWriterStopped,
    // not as kWriterAbandoned.
    platform::SlowLogWrites(600);
    ASSERT_EQ(SetUpCapture(0), 0);
    ASSERT_EQ(Open("behind.log"), 1);
    Capture capture(0, kBlockWords, 0);
    ASSERT_TRUE(TransferUntilReported(capture));
    EXPECT_EQ(StatusValues()[kWriterState], kWriterStopped);
    // Back to full speed before the reset, so the run that follows does not fall behind as well.
    platform::SlowLogWrites(0);
    TestCluster error;
    EXPECT_EQ(QVX_Reset(error), 512);
    ExpectFreshLibrary();
    ExpectRunAgain(dir_.File("again.log"));
}

TEST_F(EngineStatus, ResetAfterAnAbandonedWriter) {
    ASSERT_EQ(SetUpCapture(0), 0);
    ASSERT_EQ(Open("stalled.log"), 1);
    // One write blocks for 6000 ms, longer than the library waits for its writer, so the writer is
    // given up while still in that write. The run after the reset may therefore overlap it, and
    // uses another file.
    platform::StallNextLogWrite(6000);
    Capture capture(0, kBlockWords, 0);
    ASSERT_TRUE(TransferUntilReported(capture));
    ASSERT_EQ(StatusValues()[kWriterState], kWriterAbandoned);
    TestCluster error;
    EXPECT_EQ(QVX_Reset(error), 512);
    ExpectFreshLibrary();
    ExpectRunAgain(dir_.File("again.log"));
}

TEST_F(EngineStatus, ResetAfterTheHostClosedItsHandlesHasNothingLeftToFail) {
    ASSERT_EQ(SetUpCapture(kBoard2), 0);
    TestCluster error;
    // The handles are closed behind the set-up's back; a reset that finds them gone must still
    // return 512 and report nothing.
    for (int32_t board : {kBoard1, kBoard2}) ASSERT_EQ(QVX_Close_Handle(board, error), 512);
    EXPECT_EQ(QVX_Reset(error), 512) << error.text();
    EXPECT_FALSE(error.failed()) << error.text();
}

TEST_F(EngineStatus, TheFineTimerLastsFromTheFirstSetUpToTheCloseOrTheReset) {
    EXPECT_FALSE(platform::FineTimerResolutionRaised());
    TestCluster error;
    // The failing registration makes the set-up return 1, and a set-up that failed must not leave
    // the timer raised.
    Sim_InjectFault(SIM_REGISTER_NOTIFICATION, 1, 0, 0x2F1);
    ASSERT_EQ(QVX_Setup_Interrupts(kBoard1, 0, 0, error), 1);
    EXPECT_FALSE(platform::FineTimerResolutionRaised()) << "raised by a failed set-up";
    // Two set-ups are followed by a single close, which must lower the timer again: the raise is
    // not counted once per set-up.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(SetUpCapture(0), 0);
    EXPECT_TRUE(platform::FineTimerResolutionRaised());
    QVX_Close_Log_File();
    EXPECT_FALSE(platform::FineTimerResolutionRaised());
    ASSERT_EQ(SetUpCapture(0), 0);
    // The reset path on its own, with no close before it.
    EXPECT_EQ(QVX_Reset(error), 512);
    EXPECT_FALSE(platform::FineTimerResolutionRaised());
}

TEST_F(EngineStatus, AResetStepThatFailsIsReportedAndTheLaterStepsStillRun) {
    ASSERT_EQ(SetUpCapture(0), 0);
    Sim_InjectFault(SIM_DMA_CHANNEL_CLOSE, 1, 0, 0x2E1);
    // Two steps fail with different codes, so the result shows which is kept: the reset returns
    // 0x2E1 from the channel close, and 0x2E2 from the device close does not replace it.
    Sim_InjectFault(SIM_DEVICE_CLOSE, 1, 0, 0x2E2);
    TestCluster error;
    EXPECT_EQ(QVX_Reset(error), 0x2E1);
    EXPECT_EQ(error.code(), 0x2E1);
    EXPECT_EQ(error.text(), "Close DMA ");
    // The second board's channel and handle were closed all the same.
    EXPECT_EQ(Sim_DmaChannelIsOpen(kDeviceOfBoard2, 0), 0);
    EXPECT_EQ(Sim_OpenObjectCount(kDeviceOfBoard2), 0);
    // The registration is gone too, although both injected failures hit other steps of the same
    // reset.
    EXPECT_EQ(Sim_RegistrationCount(kDeviceOfBoard1), 0);
}

}  // namespace
}  // namespace qvx::test
