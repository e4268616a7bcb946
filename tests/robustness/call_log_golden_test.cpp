// Every board-access call and every report of a few whole scenarios, compared line by line
// with a recorded trace, so a change inside the library cannot alter what reaches the board
// or the caller. Set QVX_PRINT_TRACE=1 to print the traces a build produces.
#include "call_log_golden.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "board_registers.h"
#include "platform/fault_seam.h"
#include "test_support.h"

namespace qvx::test {
namespace {

// Simulator device indexes, not the board numbers the exports take: board 2 appears as dev 2,
// board 1 as dev 0.
constexpr int32_t kDeviceOfBoard1 = 0;
constexpr int32_t kDeviceOfBoard2 = 2;
using board_regs::kInputBufferControl;
constexpr uint32_t kThreshold = 0x3F;
// The field counts from zero: 63 means blocks of 64 words.
constexpr uint32_t kBlockWords = kThreshold + 1;

// Writes the calls logged since the last step, then the step's result and the cluster.
class Trace {
  public:
    void Step(const char* name, long long result, TestCluster& error) {
        // The export has already run when Step is entered, so its calls are in the log and come
        // out above its result line.
        Calls();
        out_ << name << " -> " << result << " | " << int(error.get()->status) << ' ' << error.code()
             << " '" << error.text() << "'\n";
    }
    void Calls() {
        // Only calls from next_ on are written. The position is not reset when the call log is
        // cleared, so a test must clear the log before its first step.
        const uint32_t size = Sim_CallLogSize();
        for (; next_ < size; ++next_) Line(CallAt(next_));
    }
    std::string text() const { return out_.str(); }

  private:
    // Event handles and buffer addresses differ from run to run: they are left out.
    void Line(const SimCall& call) {
        out_ << "  call " << call.function << " dev " << call.device << " status " << call.status;
        // Arguments that vary are printed as an asterisk, so the line keeps its ten columns and
        // the other arguments are still compared exactly.
        for (int i = 0; i < 10; ++i) {
            const bool varies =
                (call.function == SIM_REGISTER_NOTIFICATION && (i == 3 || i == 4)) ||
                (call.function == SIM_CANCEL_NOTIFICATION && (i == 3 || i == 4)) ||
                (call.function == SIM_DMA_TRANSFER && (i == 1 || i == 2));
            out_ << ' ' << (varies ? std::string("*") : std::to_string(call.args[i]));
        }
        out_ << '\n';
    }

    std::ostringstream out_;
    // Call log index of the first call not yet written.
    uint32_t next_ = 0;
};

// The traces as lines, so a difference names its first line.
::testing::AssertionResult SameTrace(const std::string& actual, const char* expected) {
    // Printing comes before the comparison, so a trace that does not match is printed in full too.
    if (std::getenv("QVX_PRINT_TRACE") != nullptr) {
        std::printf("=== trace ===\n%s=== end ===\n", actual.c_str());
    }
    std::istringstream a(actual), e(expected);
    std::string lineA, lineE;
    for (int line = 1;; ++line) {
        // Both streams advance in each round, even when one has ended; a trace that merely stops
        // early or runs on then fails at the first line without a partner.
        const bool moreA = static_cast<bool>(std::getline(a, lineA));
        const bool moreE = static_cast<bool>(std::getline(e, lineE));
        if (!moreA && !moreE) return ::testing::AssertionSuccess();
        if (moreA != moreE || lineA != lineE) {
            return ::testing::AssertionFailure()
                   << "line " << line << ": expected '" << (moreE ? lineE : "<end>") << "', got '"
                   << (moreA ? lineA : "<end>") << "'";
        }
    }
}

class CallLogGolden : public SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        // The registers are set before the boards are opened. At 12800 words per second, a block
        // of 64 words fills in 5 ms.
        for (int32_t device : {kDeviceOfBoard1, kDeviceOfBoard2}) {
            Sim_PokeRegister(device, kInputBufferControl, kThreshold);
            Sim_SetSampleRate(device, 12800);
        }
        OpenDefaultBoards();
    }
    void TearDown() override {
        // Runs after each test, whether it opened no log or closed its own, and before the base
        // class tears down the rig.
        QVX_Close_Log_File();
        SimTest::TearDown();
    }
    Trace trace_;
};

TEST_F(CallLogGolden, AutocalibrationThatPassesAndOneWhoseEveryCallFails) {
    TestCluster error;
    trace_.Step("autocal", QVX_Autocal(1, error), error);
    // Each function fails on every call with a status that names it: 0x300 + 3 is 771 in the
    // trace.
    for (int32_t function = 0; function < SIM_FUNCTION_COUNT; ++function) {
        Sim_InjectFault(function, 1, 1, 0x300u + static_cast<uint32_t>(function));
    }
    trace_.Step("autocal failing", QVX_Autocal(2, error), error);
    EXPECT_TRUE(SameTrace(trace_.text(), kAutocalTrace));
}

TEST_F(CallLogGolden, TwoBoardLoggedAcquisition) {
    const std::string log = ::testing::TempDir() + "qvx_golden_two_board.raw";
    TestCluster error;
    trace_.Step("open dma 1", QVX_Open_DMA_Channel(1, 0, error), error);
    trace_.Step("open dma 2", QVX_Open_DMA_Channel(2, 1, error), error);
    trace_.Step("setup", QVX_Setup_Interrupts(1, 2, 0, error), error);
    trace_.Step("open log", QVX_Open_Log_File(log.c_str(), error), error);
    // Room for one block from each board: 2 * 64 = 128 words.
    std::vector<uint32_t> record(2 * kBlockWords);
    for (int i = 0; i < 9; ++i) {
        trace_.Step(
            "transfer",
            QVX_Wait_And_Transfer(1, 2, 0, 1, kBlockWords, kBlockWords, record.data(), error),
            error);
    }
    QVX_Close_Log_File();
    // The close yields neither result nor cluster, so 0 is a fixed value; the step is there to
    // show any board call the close makes.
    trace_.Step("close log", 0, error);
    trace_.Step("transfer after close",
                QVX_Wait_And_Transfer(1, 2, 0, 1, kBlockWords, kBlockWords, record.data(), error),
                error);
    trace_.Step("close dma 1", QVX_Close_DMA_Channel(1, 0, error), error);
    trace_.Step("close dma 2", QVX_Close_DMA_Channel(2, 1, error), error);
    std::remove(log.c_str());
    // The run's side file, named after the log, is removed as well.
    std::remove((log + ".run.json").c_str());
    EXPECT_TRUE(SameTrace(trace_.text(), kTwoBoardTrace));
}

TEST_F(CallLogGolden, SetUpFailuresUnwindInTheirOrder) {
    // With empty FIFOs and no samples no RequestFlag is raised, so every register read is
    // the same in every run.
    for (int32_t device : {kDeviceOfBoard1, kDeviceOfBoard2}) Sim_SetSampleRate(device, 0);
    TestCluster clearing;
    ASSERT_EQ(QVX_Clear_Input_Buffer(1, clearing), 512);
    ASSERT_EQ(QVX_Clear_Input_Buffer(2, clearing), 512);
    // The clearing calls are dropped here, so the trace starts with the first set-up.
    Sim_ClearCallLog();
    {
        TestCluster error;
        // The second registration is board 2's, so board 1 is fully enabled when the failure
        // comes.
        Sim_InjectFault(SIM_REGISTER_NOTIFICATION, 2, 0, 0x377);
        trace_.Step("board B registration fails", QVX_Setup_Interrupts(1, 2, 0, error), error);
    }
    {
        TestCluster error;
        // The first read is the one before the enable; the second fetches the threshold, after the
        // event has been registered.
        Sim_InjectFault(SIM_BAR_READ, 2, 0, 0x366);
        trace_.Step("threshold read fails", QVX_Setup_Interrupts(1, 0, 0, error), error);
    }
    {
        TestCluster error;
        // The cluster enters with a failure of the caller's, which the set-up must hand back
        // unchanged.
        error.preset(1, 42, "caller's own ");
        trace_.Step("status already set", QVX_Setup_Interrupts(1, 0, 0, error), error);
    }
    {
        TestCluster error;
        // The first buffer is still granted. Disarming afterwards keeps the fault away from later
        // allocations.
        platform::ArmFault(platform::FaultPoint::Allocate, 2, false);
        trace_.Step("second buffer fails", QVX_Setup_Interrupts(1, 2, 0, error), error);
        platform::DisarmFaults();
    }
    {
        TestCluster error;
        Sim_InjectFault(SIM_INTERRUPT_ENABLE, 2, 0, 0x355);
        // The boards are named in reverse, so the second enable is on device 0, and the undoing
        // starts with device 2.
        trace_.Step("board B enable fails", QVX_Setup_Interrupts(2, 1, 0, error), error);
    }
    EXPECT_TRUE(SameTrace(trace_.text(), kSetUpFailureTrace));
}

}  // namespace
}  // namespace qvx::test
