// The operations of the fuzz input on the environment: board-access faults, platform faults,
// memory-manager refusals, spurious interrupts and the log writer's tuning points.
#include <string>

#include "acquisition/log_writer.h"
#include "call_checks.h"
#include "call_runner.h"
#include "platform/fault_seam.h"
#include "qvx_tarnel.h"

namespace qvx::fuzz {

// Decodes one environment operation from the input and applies it to the simulator, the platform
// seam, the host side or the log writer. None of these operations calls an export: they set up
// conditions that the input's later calls run into. Each case reads its arguments first, applies
// them, then adds a trace line so a failing input can be followed. Simulator faults are also noted
// in watch_, and write delays and stalls in books_, which keep their own account of the input.
void CallRunner::EnvironmentCall(Op op) {
    switch (op) {
        case Op::InjectFault: {
            // Each argument is read in its own statement, since C++ leaves the evaluation order
            // within a call's argument list open and the input's bytes must decode the same way
            // everywhere.
            const auto function = static_cast<int32_t>(in_.Below(SIM_FUNCTION_COUNT));
            const uint32_t countdown = 1 + in_.Below(8);
            const int32_t persistent = in_.Below(2);
            const uint32_t status = in_.PickOnly(kFaultStatuses);
            Sim_InjectFault(function, countdown, persistent, status);
            watch_.NoteFaultsArmed();
            Trace(Describe("Sim_InjectFault", {function, countdown, persistent, status}));
            return;
        }
        case Op::InjectFaultAnyCall: {
            const uint32_t countdown = 1 + in_.Below(16);
            const uint32_t status = in_.PickOnly(kFaultStatuses);
            Sim_InjectFaultAnyCall(countdown, status);
            watch_.NoteFaultsArmed();
            Trace(Describe("Sim_InjectFaultAnyCall", {countdown, status}));
            return;
        }
        case Op::ClearFaults:
            // Reaches the simulator's faults only; platform faults and resize refusals are
            // withdrawn by separate calls at the input's end.
            Sim_ClearFaults();
            watch_.NoteFaultsCleared();
            Trace("Sim_ClearFaults()");
            return;
        case Op::ArmPlatformFault: {
            const auto point = static_cast<platform::FaultPoint>(
                in_.Below(static_cast<uint32_t>(platform::FaultPoint::Count)));
            const uint32_t countdown = 1 + in_.Below(4);
            const bool persistent = in_.Below(2) != 0;
            platform::ArmFault(point, countdown, persistent);
            Trace(Describe("ArmFault", {static_cast<int64_t>(point), countdown, persistent}));
            return;
        }
        case Op::FailHandleResizes: {
            const uint32_t count = 1 + in_.Below(3);
            // Goes through HostSide because it also sets the flag that lets ClusterUse accept an
            // old text beside a new code; the flag holds until the next BeginInput.
            HostSide::Get().FailResizes(count);
            Trace(Describe("LvStandIn_FailNextResizes", {count}));
            return;
        }
        case Op::RaiseSource: {
            const int32_t devices = Sim_DeviceCount();
            const uint32_t pick = in_.Byte();
            const int32_t group = static_cast<int32_t>(in_.Below(3));
            // Returns after both arguments are read, so an empty rig consumes the same bytes, and
            // before the modulo, which would divide by zero. With three devices, a pick of 7 gives
            // device 1.
            if (devices == 0) return;
            const auto device = static_cast<int32_t>(pick % static_cast<uint32_t>(devices));
            Sim_RaiseSource(device, group);
            Trace(Describe("Sim_RaiseSource", {device, group}));
            return;
        }
        case Op::TuneWriter:
            return TuneWriter();
        default:
            Fail("no environment operation " + std::to_string(static_cast<int>(op)));
    }
}

// The traced names differ from the functions called: SetWriteDelayMs, for instance, stands for
// SlowLogWrites.
void CallRunner::TuneWriter() {
    switch (in_.PickKind<WriterTuning>()) {
        case WriterTuning::WriteDelay: {
            const uint32_t ms = in_.PickOnly(kWriteDelaysMs);
            platform::SlowLogWrites(ms);
            books_.WriteDelay(ms);
            Trace(Describe("SetWriteDelayMs", {ms}));
            return;
        }
        case WriterTuning::StartDelay: {
            const uint32_t ms = in_.PickOnly(kStartDelaysMs);
            platform::DelayThreadStarts(ms);
            Trace(Describe("SetWriterStartDelayMs", {ms}));
            return;
        }
        case WriterTuning::FileLimit: {
            const uint32_t words = in_.PickOnly(kFileLimits);
            // The limit outlives the input, so ResetEverything restores kFileWordLimit before the
            // next one.
            acquisition::SetFileWordLimit(words);
            Trace(Describe("SetFileWordLimit", {words}));
            return;
        }
        case WriterTuning::Stall: {
            const uint32_t ms = in_.PickOnly(kStallsMs);
            platform::StallNextLogWrite(ms);
            books_.Stall(ms);
            Trace(Describe("StallNextWrite", {ms}));
            return;
        }
        // Takes FailWrite, the one remaining kind. Being non-persistent, the fault is armed for a
        // single write.
        default: {
            const uint32_t countdown = 1 + in_.Below(kMaxFailCountdown);
            platform::ArmFault(platform::FaultPoint::LogWrite, countdown, false);
            Trace(Describe("FailWriteAfter", {countdown}));
            return;
        }
    }
}

}  // namespace qvx::fuzz
