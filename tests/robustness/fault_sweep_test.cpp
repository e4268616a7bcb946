// The fault sweep: a whole two-board acquisition with logging, run once with each of its
// board-access calls failing in turn, then with each event creation, allocation and thread
// start failing, and each calibration call on its own. Every faulted run must end without a
// crash or a hang, report what failed, log only what the host received, and leave the library
// able to run the whole acquisition cleanly again at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "acquisition/log_writer.h"
#include "acquisition_scenario.h"
#include "board_registers.h"
#include "platform/fault_seam.h"
#include "robustness_support.h"
#include "scenario_checks.h"
#include "test_support.h"

namespace qvx::robustness {
namespace {

using platform::ArmFault;
using platform::DisarmFaults;
using platform::FaultPoint;

constexpr uint32_t kInjectedStatus = 0x2E5;  // no status of the simulator's own
constexpr uint32_t kSampleRate = 200000;     // words per second and board
constexpr uint32_t kAutocalMs = 5;
constexpr uint32_t kLateWriterMs = 700;  // beyond the 500 ms the opener waits for the writer
// Far beyond the longest legitimate run: a 5 s interrupt wait, 2 s transfers, 10 s
// calibrations, and the writer's start.
constexpr std::chrono::seconds kRunLimit{60};
constexpr uint16_t kLibraryVendor = 0x10B5;

int FailuresSoFar() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

// Runs of the whole scenario on the default rig, each under a watchdog.
class ScenarioTest : public test::SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        for (int32_t device : {kDeviceOfBoard1, kDeviceOfBoard2}) {
            Sim_SetSampleRate(device, kSampleRate);
            Sim_SetAutocal(device, kAutocalMs, 1);
        }
        config_.logFileA = scratch_.File("board_log_1.bin");
        config_.logFileB = scratch_.File("board_log_2.bin");
    }

    void TearDown() override {
        acquisition::SetWriterStartDelayMs(0);
        SimTest::TearDown();
    }

    ScenarioRun Run(const std::string& label) {
        Watchdog watchdog(label, kRunLimit);
        return RunScenario(config_);
    }

    ScenarioRun RunClean(const std::string& label) {
        ScenarioRun run = Run(label);
        ExpectCleanRun(run, nullptr, config_.transfers);
        return run;
    }

    // The clean scenario that must follow every faulted one and repeat the first exactly.
    void ExpectRecovered(const std::string& label, const ScenarioRun& baseline) {
        SCOPED_TRACE("the clean run after " + label);
        const ScenarioRun run = Run("the clean run after " + label);
        ExpectCleanRun(run, &baseline, config_.transfers);
    }

    ScratchFolder scratch_{"fault_sweep"};
    ScenarioConfig config_;
};

using FaultSweep = ScenarioTest;

// Prints what a sweep covered, for the test's output.
void PrintCoverage(const std::string& sweep, uint32_t runs, uint32_t skipped) {
    std::printf(
        "[ sweep ] %s: %u faulted runs, each followed by a clean run; %u skipped the "
        "transfers after a failed set-up\n",
        sweep.c_str(), static_cast<unsigned>(runs), static_cast<unsigned>(skipped));
}

// A failed find just ends the list: the boards found are those of the library's vendor
// that came before it.
void ExpectDiscoveryEndedAt(const ScenarioRun& run, uint32_t failedCall) {
    int32_t keptBefore = 0;
    for (uint32_t i = 0; i < failedCall; ++i) {
        const SimCall call = test::CallAt(i);
        if (call.function == SIM_DEVICE_FIND && call.status == 512 &&
            call.args[1] == kLibraryVendor) {
            ++keptBefore;
        }
    }
    EXPECT_EQ(run.boardsFound, keptBefore);
}

// The interrupt events live as long as the library, and a set-up creates only those that do
// not exist yet; in a fresh process the first set-up creates the first board's event, then the
// second's. So this test comes first, and is also run in a process of its own.
TEST_F(FaultSweep, EveryEventCreationFailingInTurn) {
    // The second board's event: the set-up reports, undoes the first board and closes its event.
    ArmFault(FaultPoint::EventCreate, 2, false);
    const ScenarioRun second = Run("the second event creation failing");
    DisarmFaults();
    if (second.eventCreations == 0) {
        GTEST_SKIP() << "an acquisition was set up earlier in this process; run this test alone";
    }
    EXPECT_EQ(second.eventCreations, 2u);
    ExpectStepReport(second, "Setup Interrupts", "Setup Interrupts ", 531);
    ExpectSoundRun(second);
    const ScenarioRun baseline = RunClean("the clean run after the second event failed");
    EXPECT_EQ(baseline.eventCreations, 2u) << "both events are created again";

    // The first board's event, which a two-board set-up whose second board was never opened
    // has closed again.
    {
        char report[1024];
        ASSERT_EQ(QVX_FindBoards(report), 2);
        test::TestCluster error;
        ASSERT_EQ(QVX_Get_Handle(error, kBoard1), 2);
        test::TestCluster setup;
        EXPECT_EQ(QVX_Setup_Interrupts(kBoard1, kBoard2, 0, setup), 1);
        EXPECT_TRUE(setup.failed());
        EXPECT_EQ(QVX_Close_Handle(kBoard1, error), 512);
        EXPECT_FALSE(error.failed()) << error.text();
    }
    ArmFault(FaultPoint::EventCreate, 1, false);
    const ScenarioRun first = Run("the first event creation failing");
    DisarmFaults();
    EXPECT_EQ(first.eventCreations, 1u) << "only the first board's event was missing";
    ExpectStepReport(first, "Setup Interrupts", "Setup Interrupts ", 531);
    ExpectSoundRun(first);
    ExpectRecovered("the first event creation failed", baseline);

    // Each calibration makes an event of its own.
    config_.autocal = true;
    const ScenarioRun calibrated = RunClean("the clean run with calibrations");
    uint32_t k = 1;
    for (;; ++k) {
        const std::string label = "event creation " + std::to_string(k) + " failing";
        SCOPED_TRACE(label);
        ArmFault(FaultPoint::EventCreate, k, false);
        const ScenarioRun run = Run(label);
        DisarmFaults();
        if (run.eventCreations < k) {
            ExpectCleanRun(run, &calibrated, config_.transfers);
            break;
        }
        const std::string step = "Autocal " + std::to_string(k);
        ExpectStepReport(run, step, "Autocal ", 531);
        ASSERT_NE(run.Find(step), nullptr);
        EXPECT_EQ(run.Find(step)->result, 85);
        EXPECT_EQ(run.Find(step)->endCall, run.Find(step)->firstCall) << "no board access";
        ExpectSoundRun(run);
        ExpectRecovered(label, calibrated);
    }
    EXPECT_EQ(k, 3u) << "one event per calibration";
    PrintCoverage("event creations (two interrupt events, then the calibrations')", 2 + k - 1,
                  second.transfersSkipped + first.transfersSkipped);
}

// The board-access sweep takes a minute; CTest runs its slices side by side.
constexpr uint32_t kSlices = 3;
class BoardAccessSweep : public ScenarioTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(BoardAccessSweep, EveryCallOfTheSliceFailingInTurn) {
    const uint32_t slice = GetParam();
    const ScenarioRun baseline = RunClean("the clean scenario");
    ASSERT_FALSE(HasFailure());
    const int failuresBefore = FailuresSoFar();
    uint32_t runs = 0;
    uint32_t skipped = 0;
    for (uint32_t n = slice + 1; n <= baseline.boardAccessCalls; n += kSlices) {
        const std::string label = "board-access call " + std::to_string(n) + " failing";
        SCOPED_TRACE(label);
        Sim_InjectFaultAnyCall(n, kInjectedStatus);
        const ScenarioRun run = Run(label);
        Sim_ClearFaults();
        ++runs;
        skipped += run.transfersSkipped ? 1 : 0;

        SimCall struck{};
        ASSERT_EQ(Sim_GetCall(n - 1, &struck), 1) << "the run made fewer calls than the clean one";
        ASSERT_EQ(struck.status, kInjectedStatus);
        const Step* step = StepOfCall(run, n - 1);
        ASSERT_NE(step, nullptr);
        if (struck.function == SIM_DEVICE_FIND) {
            ExpectDiscoveryEndedAt(run, n - 1);
        } else {
            EXPECT_TRUE(step->failed) << step->name << " reported nothing";
        }
        ExpectSoundRun(run);
        ExpectRecovered(label, baseline);
        // A library broken for good would repeat the same failures in every later run.
        ASSERT_LT(FailuresSoFar() - failuresBefore, 40) << "stopping the sweep";
    }
    PrintCoverage("board-access calls " + std::to_string(slice + 1) + ", " +
                      std::to_string(slice + 1 + kSlices) + " ... of " +
                      std::to_string(baseline.boardAccessCalls),
                  runs, skipped);
}

INSTANTIATE_TEST_SUITE_P(Slices, BoardAccessSweep, ::testing::Range(0u, kSlices));

TEST_F(FaultSweep, EveryAllocationFailingInTurn) {
    const ScenarioRun baseline = RunClean("the clean scenario");
    uint32_t k = 1;
    for (;; ++k) {
        const std::string label = "allocation " + std::to_string(k) + " failing";
        SCOPED_TRACE(label);
        ArmFault(FaultPoint::Allocate, k, false);
        const ScenarioRun run = Run(label);
        DisarmFaults();
        if (run.allocations < k) {
            ExpectCleanRun(run, &baseline, config_.transfers);
            break;
        }
        ExpectStepReport(run, "Setup Interrupts", "Setup Interrupts - Mem Allocation ", 531);
        ExpectSoundRun(run);
        ExpectRecovered(label, baseline);
    }
    EXPECT_EQ(k, baseline.allocations + 1) << "every allocation of the set-up failed once";
    PrintCoverage("allocations", k - 1, 0);
}

TEST_F(FaultSweep, WriterThatCannotStart) {
    const ScenarioRun baseline = RunClean("the clean scenario");
    ArmFault(FaultPoint::ThreadCreate, 1, false);
    const ScenarioRun run = Run("the writer's creation failing");
    DisarmFaults();
    ExpectStepReport(run, "Open Log File 1", "Open Log File - Create Thread ", 513);
    ASSERT_NE(run.Find("Open Log File 1"), nullptr);
    EXPECT_EQ(run.Find("Open Log File 1")->result, 0);
    // The failed open closed everything, buffers included: the second open starts a writer,
    // but the engine is no longer set up.
    ASSERT_NE(run.Find("Open Log File 2"), nullptr);
    EXPECT_EQ(run.Find("Open Log File 2")->result, 1);
    EXPECT_EQ(run.threadCreations, 2u);
    ExpectStepReport(run, "Transfer 1", "Must Run Setup Interrupts First ", 513);
    ExpectSoundRun(run);
    ExpectRecovered("the writer's creation failed", baseline);
}

TEST_F(FaultSweep, WriterThatStartsTooLate) {
    const ScenarioRun baseline = RunClean("the clean scenario");
    // Both opens give up on their writer; the late writers wake during the clean run that
    // follows and must leave its writer, its files and its buffers alone.
    acquisition::SetWriterStartDelayMs(kLateWriterMs);
    const ScenarioRun run = Run("the writer starting late");
    acquisition::SetWriterStartDelayMs(0);
    ExpectStepReport(run, "Open Log File 1", "Open Log File - Worker Thread ", 513);
    ExpectStepReport(run, "Open Log File 2", "Open Log File - Worker Thread ", 513);
    ExpectStepReport(run, "Transfer 1", "Must Run Setup Interrupts First ", 513);
    ExpectSoundRun(run);
    ExpectRecovered("the writer started late", baseline);
}

// QVX_Autocal alone, each of its calls failing in turn. The calls in their order, what the
// result must be with that call failing, and what the clean-up may leave behind.
enum class Outcome {
    Passes,    // the calibration still ends and passes: 1
    WaitsOut,  // the end can no longer be signalled: 170 after the full 10 s
    Unknown,   // the outcome read back failed: 0 or 1
};
struct CalibrationCall {
    const char* role;
    int32_t function;
    Outcome outcome;
    bool groupStaysSelected;  // InterruptControl group 0 could not be cleared
    bool bridgeStaysEnabled;
    bool registrationStays;
};
constexpr CalibrationCall kCalibrationCalls[] = {
    {"enable: read InterruptControl", SIM_BAR_READ, Outcome::Passes, false, false, false},
    {"enable: select group 0", SIM_BAR_WRITE, Outcome::WaitsOut, false, false, false},
    {"enable at the bridge", SIM_INTERRUPT_ENABLE, Outcome::WaitsOut, false, false, false},
    {"register the event", SIM_REGISTER_NOTIFICATION, Outcome::WaitsOut, false, false, false},
    {"start: read BoardControl", SIM_BAR_READ, Outcome::Passes, false, false, false},
    {"start: set AutocalStart", SIM_BAR_WRITE, Outcome::WaitsOut, false, false, false},
    {"disable: read InterruptControl", SIM_BAR_READ, Outcome::Passes, false, false, false},
    {"disable: clear group 0", SIM_BAR_WRITE, Outcome::Passes, true, false, false},
    {"disable at the bridge", SIM_INTERRUPT_DISABLE, Outcome::Passes, false, true, false},
    {"cancel the registration", SIM_CANCEL_NOTIFICATION, Outcome::Passes, false, false, true},
    {"read the outcome", SIM_BAR_READ, Outcome::Unknown, false, false, false},
};

using board_regs::kInterruptControl;
constexpr uint32_t kGroup0 = board_regs::kGroupMask;
constexpr uint32_t kBridgeLocal = 1;

// Four of the calibration's calls, failing, let its wait run out the full 10 s: CTest runs
// this sweep beside the others.
using CalibrationSweep = test::SimTest;

TEST_F(CalibrationSweep, EveryCallFailingInTurn) {
    OpenDefaultBoards();
    constexpr uint32_t kCalls = sizeof(kCalibrationCalls) / sizeof(kCalibrationCalls[0]);
    auto calibrate = [](test::TestCluster& error, const std::string& label) {
        Watchdog watchdog(label, kRunLimit);
        Sim_ClearCallLog();
        return QVX_Autocal(kBoard1, error);
    };
    {
        test::TestCluster error;
        ASSERT_EQ(calibrate(error, "a clean calibration"), 1);
        ASSERT_FALSE(error.failed()) << error.text();
        ASSERT_EQ(Sim_TotalCallCount(), kCalls);
        for (uint32_t i = 0; i < kCalls; ++i) {
            ASSERT_EQ(test::CallAt(i).function, kCalibrationCalls[i].function) << "call " << i;
        }
    }
    for (uint32_t n = 1; n <= kCalls; ++n) {
        const CalibrationCall& expected = kCalibrationCalls[n - 1];
        const std::string label = std::string("calibration call ") + std::to_string(n) + " (" +
                                  expected.role + ") failing";
        SCOPED_TRACE(label);
        test::TestCluster error;
        Sim_InjectFaultAnyCall(n, kInjectedStatus);
        const int32_t result = calibrate(error, label);
        Sim_ClearFaults();

        switch (expected.outcome) {
            case Outcome::Passes:
                EXPECT_EQ(result, 1);
                break;
            case Outcome::WaitsOut:
                EXPECT_EQ(result, 170);
                break;
            case Outcome::Unknown:
                EXPECT_TRUE(result == 0 || result == 1) << result;
                break;
        }
        EXPECT_EQ(Sim_TotalCallCount(), kCalls) << "every step runs whatever failed";
        SimCall struck{};
        ASSERT_EQ(Sim_GetCall(n - 1, &struck), 1);
        EXPECT_EQ(struck.status, kInjectedStatus);
        // A later step may fail in turn (a cancellation of what was never registered); the
        // cluster keeps the last failure.
        const std::optional<SimCall> last = LastFailedCall(0, Sim_TotalCallCount());
        ASSERT_TRUE(last.has_value());
        EXPECT_TRUE(error.failed());
        EXPECT_EQ(error.text(), ReportTextFor(*last));
        EXPECT_EQ(error.code(), static_cast<int32_t>(last->status));

        const uint32_t interruptControl = Sim_PeekRegister(kDeviceOfBoard1, kInterruptControl);
        EXPECT_EQ((interruptControl & kGroup0) != 0, expected.groupStaysSelected)
            << "InterruptControl " << Hex(interruptControl);
        EXPECT_EQ((Sim_BridgeEnables(kDeviceOfBoard1) & kBridgeLocal) != 0,
                  expected.bridgeStaysEnabled);
        EXPECT_EQ(Sim_RegistrationCount(kDeviceOfBoard1), expected.registrationStays ? 1 : 0);

        test::TestCluster clean;
        EXPECT_EQ(calibrate(clean, "the clean calibration after " + label), 1);
        EXPECT_FALSE(clean.failed()) << clean.text();
        EXPECT_EQ(Sim_TotalCallCount(), kCalls);
        EXPECT_EQ(Sim_PeekRegister(kDeviceOfBoard1, kInterruptControl) & kGroup0, 0u);
        EXPECT_EQ(Sim_BridgeEnables(kDeviceOfBoard1) & kBridgeLocal, 0u);
        if (expected.registrationStays) {
            // Only closing the board ends the registration that could not be cancelled.
            test::TestCluster reopen;
            EXPECT_EQ(QVX_Close_Handle(kBoard1, reopen), 512);
            EXPECT_EQ(QVX_Get_Handle(reopen, kBoard1), 2);
            EXPECT_FALSE(reopen.failed()) << reopen.text();
            EXPECT_EQ(Sim_RegistrationCount(kDeviceOfBoard1), 0);
        }
    }
}

}  // namespace
}  // namespace qvx::robustness
