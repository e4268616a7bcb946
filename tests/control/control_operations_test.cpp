// The control operations: register before, arguments, value written and result, from the
// simulator's call log; read and write failures; refused board numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board_registers.h"
#include "test_support.h"

namespace qvx::test {
namespace {

constexpr int32_t kBoard = 1;  // sim device 0 in the default rig
constexpr int32_t kDevice = 0;
// Differs from the write status below so that the code left in a cluster shows which of the two
// injected faults was reported last.
constexpr uint32_t kReadFailure = 0x2C3;
constexpr uint32_t kWriteFailure = 0x2C4;

// Test names from the table's name column.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& param) {
    // gtest accepts only unique names made of letters, digits and underscores here, so the name
    // column has to keep to that. Two rows with the same name would abort the test program at
    // start-up.
    return param.param.name;
}

using ControlCall = int32_t (*)(int32_t board, ErrorCluster* error);

// One row drives a whole test: the register at offset is set to before, call runs, and the single
// write must carry written. The failure tests reuse the rows for their calls and use the name as
// the trace label.
struct ControlCase {
    const char* name;
    uint32_t offset;
    uint32_t before;
    // A plain function pointer, so that Reads() and the failure loops can recognise Initialize by
    // comparing addresses.
    ControlCall call;
    uint32_t written;
};

// Calls with their arguments bound, so one table holds every operation.
int32_t Initialize(int32_t b, ErrorCluster* e) { return QVX_Initialize(b, e); }
int32_t InitiateAutocal(int32_t b, ErrorCluster* e) { return QVX_Initiate_Autocal(b, e); }
// 9 is binary 1001. Only the low three bits reach the register, so 0x107 has its 7 replaced by 1
// and becomes 0x101.
int32_t InputMode9(int32_t b, ErrorCluster* e) { return QVX_Set_Input_Mode(b, e, 9); }
int32_t InputMode5(int32_t b, ErrorCluster* e) { return QVX_Set_Input_Mode(b, e, 5); }
// -1 has every bit set, so the three-bit mask leaves 7 and 0x4100 becomes 0x4107 with no sign bits
// spilling into the rest.
int32_t InputModeMinus1(int32_t b, ErrorCluster* e) { return QVX_Set_Input_Mode(b, e, -1); }
// The rows expect modes 1 and 3 to set bit 0x100 and mode 2 to clear it.
int32_t OutputMode1(int32_t b, ErrorCluster* e) { return QVX_Set_Output_Mode(b, e, 1); }
int32_t OutputMode2(int32_t b, ErrorCluster* e) { return QVX_Set_Output_Mode(b, e, 2); }
int32_t OutputMode3(int32_t b, ErrorCluster* e) { return QVX_Set_Output_Mode(b, e, 3); }
int32_t ClearInput(int32_t b, ErrorCluster* e) { return QVX_Clear_Input_Buffer(b, e); }
int32_t ClearOutput(int32_t b, ErrorCluster* e) { return QVX_Clear_Output_Buffer(b, e); }
// Selection and value are template arguments because a ControlCall has no room for them; each pair
// used in the table becomes its own function.
template <int32_t Selection, int32_t Value>
int32_t Channels(int32_t b, ErrorCluster* e) {
    return QVX_Set_Active_Channels(b, e, Selection, Value);
}

using board_regs::kActiveChannelControl;
using board_regs::kBoardControl;
using board_regs::kInputBufferControl;
using board_regs::kOutputBufferControl;

// The channel rows share one layout. Bits 0 and 1 take the low two bits of the selection (5 acts
// as 1, -1 as 3), and bits 2 to 10 (0x7FC) keep what the register held. Selection 4 also sets bit
// 11 and puts the value in bits 12 to 31; the other selections tested leave those bits zero. For
// Channels<4, 5> over 0xFFFFFFFF this gives 0x7FC + 0x800 + 0x5000 = 0x5FFC. A before value of all
// ones shows which bits are cleared, and one of zero shows which are set.
const ControlCase kCases[] = {
    // Initialize reads nothing: whatever the register held, 0x8000 alone is written.
    {"InitializeWritesBoardInitializeAlone", kBoardControl, 0x107, Initialize, 0x8000},
    {"InitiateAutocalSetsAutocalStart", kBoardControl, 0x107, InitiateAutocal, 0x2107},
    {"InputModeMasksModeToThreeBits", kBoardControl, 0x107, InputMode9, 0x101},
    {"InputModeKeepsTheOtherBits", kBoardControl, 0xFFFF0F00, InputMode5, 0xFFFF0F05},
    {"InputModeNegative", kBoardControl, 0x4100, InputModeMinus1, 0x4107},
    {"OutputMode2ClearsOutputMode", kBoardControl, 0x107, OutputMode2, 0x007},
    {"OutputMode3SetsOutputMode", kBoardControl, 0x007, OutputMode3, 0x107},
    {"OutputModeKeepsTheOtherBits", kBoardControl, 0xFFFFFEFF, OutputMode1, 0xFFFFFFFF},
    {"ClearInputKeepsTheThreshold", kInputBufferControl, 0x3FF, ClearInput, 0x83FF},
    {"ClearOutputKeepsTheRest", kOutputBufferControl, 0xABCD1234, ClearOutput, 0xABCD9234},
    {"ChannelsValue5", kActiveChannelControl, 0xFFFFFFFF, Channels<4, 5>, 0x5FFC},
    {"ChannelsValue1", kActiveChannelControl, 0xFFFFFFFF, Channels<4, 1>, 0x1FFC},
    // Bit 20 of the channel value would land beyond bit 31: it is written nowhere.
    {"ChannelsValueBit20Lost", kActiveChannelControl, 0xFFFFFFFF, Channels<4, 1 + (1 << 20)>,
     0x1FFC},
    {"ChannelsValueAllTwentyBits", kActiveChannelControl, 0, Channels<4, 0xFFFFF>, 0xFFFFF800},
    {"ChannelsSelection2", kActiveChannelControl, 0xFFFFFFFF, Channels<2, 0>, 0x7FE},
    {"ChannelsSelection5ActsAs1", kActiveChannelControl, 0xFFFFFFFF, Channels<5, 0>, 0x7FD},
    {"ChannelsSelection1", kActiveChannelControl, 0xFFFFFFFF, Channels<1, 0>, 0x7FD},
    {"ChannelsSelection0IgnoresValue", kActiveChannelControl, 0xFFFFFFFF, Channels<0, 77>, 0x7FC},
    {"ChannelsSelectionMinus1", kActiveChannelControl, 0x000, Channels<-1, 9>, 0x003},
};

class ControlOperation : public SimTest, public ::testing::WithParamInterface<ControlCase> {
  protected:
    // Initialize is the one operation that writes without reading first, so the expected number of
    // reads, and with it the total number of calls, depends on this.
    static bool Reads(const ControlCase& c) { return c.call != Initialize; }
};

TEST_P(ControlOperation, WritesTheChangedRegisterOnce) {
    const ControlCase& c = GetParam();
    OpenDefaultBoards();
    // The known value is placed after the boards are opened and before the log is cleared, so the
    // counts below cover the operation alone.
    Sim_PokeRegister(kDevice, c.offset, c.before);
    Sim_ClearCallLog();
    // A report the caller passed in must survive a call that succeeds.
    TestCluster error;
    error.preset(1, 77, "Caller ");

    EXPECT_EQ(c.call(kBoard, error), 512);

    std::vector<SimCall> reads = CallsOf(SIM_BAR_READ);
    // An assertion that stops the test, because the next check indexes the first read.
    ASSERT_EQ(reads.size(), Reads(c) ? 1u : 0u);
    if (Reads(c)) {
        EXPECT_EQ(reads[0].args[1], c.offset);
    }
    std::vector<SimCall> writes = CallsOf(SIM_BAR_WRITE);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].args[1], c.offset);
    // Compares the whole register, so a disturbed neighbouring bit fails the row just as a missing
    // one does.
    EXPECT_EQ(writes[0].args[5], c.written)
        << std::hex << std::showbase << "before " << c.before << ", written " << writes[0].args[5]
        << ", expected " << c.written;
    // With the read and the write already counted, this total rules out a call of some other kind.
    EXPECT_EQ(Sim_TotalCallCount(), Reads(c) ? 2u : 1u);
    EXPECT_EQ(error.code(), 77);
    EXPECT_EQ(error.text(), "Caller ");
}

// Each row becomes a test of its own, such as
// Table/ControlOperation.WritesTheChangedRegisterOnce/InputModeNegative, and can be run alone with
// a filter.
INSTANTIATE_TEST_SUITE_P(Table, ControlOperation, ::testing::ValuesIn(kCases),
                         CaseName<ControlCase>);

class ControlFailures : public SimTest {};

TEST_F(ControlFailures, FailedReadIsStillFollowedByTheWrite) {
    OpenDefaultBoards();
    for (const ControlCase& c : kCases) {
        // Initialize makes no read, so the injected read fault would not fire during its call.
        if (c.call == Initialize) continue;
        SCOPED_TRACE(c.name);
        // The write count below is taken for each row; without clearing, the second row would
        // already count two writes.
        Sim_ClearCallLog();
        TestCluster error;
        // The fault hits the first read after this line and no later one, so each row has to arm
        // it again.
        Sim_InjectFault(SIM_BAR_READ, 1, 0, kReadFailure);
        // Only the read failed: the result is the write's, and the cluster shows the read.
        EXPECT_EQ(c.call(kBoard, error), 512);
        EXPECT_EQ(Sim_CallCount(SIM_BAR_WRITE), 1u);
        EXPECT_EQ(error.text(), "Read Local ");
        EXPECT_EQ(error.code(), static_cast<int32_t>(kReadFailure));
    }
}

// Both faults fire within one call. The write comes second and its report replaces the read's, so
// the cluster ends with 0x2C4 and not 0x2C3.
TEST_F(ControlFailures, WhenReadAndWriteFailTheWriteIsReported) {
    OpenDefaultBoards();
    for (const ControlCase& c : kCases) {
        if (c.call == Initialize) continue;
        SCOPED_TRACE(c.name);
        // A fresh cluster for each row, so that the report of the previous row cannot satisfy the
        // checks.
        TestCluster error;
        Sim_InjectFault(SIM_BAR_READ, 1, 0, kReadFailure);
        Sim_InjectFault(SIM_BAR_WRITE, 1, 0, kWriteFailure);
        EXPECT_NE(c.call(kBoard, error), 512);
        EXPECT_EQ(error.text(), "Write Local ");
        EXPECT_EQ(error.code(), static_cast<int32_t>(kWriteFailure));
    }
}

// Initialize is left out of the two loops above, so its failure path is checked here, including
// that it still makes no read.
TEST_F(ControlFailures, FailedInitializeReportsTheWrite) {
    OpenDefaultBoards();
    TestCluster error;
    Sim_InjectFault(SIM_BAR_WRITE, 1, 0, kWriteFailure);
    EXPECT_NE(QVX_Initialize(kBoard, error), 512);
    EXPECT_EQ(error.text(), "Write Local ");
    EXPECT_EQ(error.code(), static_cast<int32_t>(kWriteFailure));
    EXPECT_EQ(Sim_CallCount(SIM_BAR_READ), 0u);
}

TEST_F(ControlFailures, BoardNumbersOutsideOneToTenAreRefused) {
    OpenDefaultBoards();
    // 0 and 11 are the nearest values on either side of the valid range, and INT32_MIN is the one
    // for which board - 1 would overflow.
    for (int32_t board : {0, 11, -1, INT32_MIN}) {
        for (const ControlCase& c : kCases) {
            SCOPED_TRACE(std::string(c.name) + " on board " + std::to_string(board));
            TestCluster error;
            EXPECT_NE(c.call(board, error), 512);
            EXPECT_EQ(error.code(), 518);
            EXPECT_EQ(error.text(), "Invalid Board Number ");
        }
    }
    // One check after the loops covers every row on all four numbers, since the log is not cleared
    // in between.
    EXPECT_EQ(Sim_TotalCallCount(), 0u) << "a refused board number reached the board";
}

TEST_F(ControlFailures, UnopenedBoardReportsTheBoardAccessStatus) {
    char report[1024];
    // Discovery alone gives board 1 a valid number but opens nothing, so the call passes the
    // number check and fails at the register access. The read fails as well; the write's report is
    // the one that stays.
    ASSERT_EQ(QVX_FindBoards(report), 2);
    TestCluster error;
    EXPECT_NE(QVX_Clear_Input_Buffer(kBoard, error), 512);
    EXPECT_EQ(error.text(), "Write Local ");
    EXPECT_EQ(error.code(), SIM_STATUS_INVALID_OBJECT);
}

}  // namespace
}  // namespace qvx::test
