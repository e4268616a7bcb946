// Looking up the simulator's Sim_* functions by name, in the board-access library or, behind
// the tracer, in the library it forwards to.
#include "simulator_control.h"

#include "run_time_library.h"

namespace qvx::tools {
using loader::Bind;

void FindSimulatorControl(SimulatorControl& control) {
    control = SimulatorControl{};
    // Behind the tracer, the library it forwards to.
    void* const m = loader::TraceTargetOf(loader::LoadedLibrary(loader::kBoardAccessLibrary));
    if (m == nullptr) return;
    SimulatorControl found;
    const bool complete = Bind(m, "Sim_DeviceCount", found.DeviceCount) &&
                          Bind(m, "Sim_InjectFault", found.InjectFault) &&
                          Bind(m, "Sim_InjectFaultAnyCall", found.InjectFaultAnyCall) &&
                          Bind(m, "Sim_SetCallDelay", found.SetCallDelay) &&
                          Bind(m, "Sim_SetSampleRate", found.SetSampleRate) &&
                          Bind(m, "Sim_SetAutocal", found.SetAutocal) &&
                          Bind(m, "Sim_SetDataMode", found.SetDataMode) &&
                          Bind(m, "Sim_SamplesDropped", found.SamplesDropped) &&
                          Bind(m, "Sim_SetFifoCapacity", found.SetFifoCapacity) &&
                          Bind(m, "Sim_OpenObjectCount", found.OpenObjectCount);
    if (!complete) return;
    Bind(m, "Sim_GetBoardSettings", found.GetBoardSettings);
    if (!Bind(m, "Sim_ReplayCallsLeft", found.ReplayCallsLeft) ||
        !Bind(m, "Sim_ReplayDepartures", found.ReplayDepartures) ||
        !Bind(m, "Sim_LastReplayMessage", found.LastReplayMessage)) {
        found.ReplayCallsLeft = nullptr;
        found.ReplayDepartures = nullptr;
        found.LastReplayMessage = nullptr;
    }
    control = found;
}

bool SimulatorControl::Replaying() const {
    if (LastReplayMessage == nullptr) return false;
    return ReplayCallsLeft() != 0 || ReplayDepartures() != 0 || !ReplayMessage().empty();
}

std::string SimulatorControl::ReplayMessage() const {
    if (LastReplayMessage == nullptr) return {};
    // Its full length first, then the message with room for the NUL.
    std::string buffer(std::size_t{LastReplayMessage(nullptr, 0)} + 1, '\0');
    LastReplayMessage(buffer.data(), static_cast<uint32_t>(buffer.size()));
    return std::string(buffer.c_str());
}

void ApplySimulatorOptions(const SimulatorControl& control, const AcquireOptions& options,
                           std::ostream& out) {
    if (!control.Available() || !options.UsesSimulator()) return;
    const int32_t devices = control.DeviceCount();
    for (int32_t device = 0; device < devices; ++device) {
        if (options.simRate) control.SetSampleRate(device, *options.simRate);
        // Both autocal values go in one call, so giving one option also sets the other, to 30 ms
        // or to passing. With only simAutocalPasses set to false, each device gets 30 and 0.
        if (options.simAutocalMs || options.simAutocalPasses) {
            control.SetAutocal(device, options.simAutocalMs.value_or(30),
                               options.simAutocalPasses.value_or(true) ? 1 : 0);
        }
        if (options.simDataMode) control.SetDataMode(device, *options.simDataMode);
        if (options.simFifoWords) control.SetFifoCapacity(device, *options.simFifoWords);
    }
    // Delays and faults name a function and no device, so they are set once each, outside the loop
    // over the devices.
    for (const SimDelay& delay : options.simDelays) {
        control.SetCallDelay(delay.function, delay.ms);
    }
    for (const SimFault& fault : options.simFaults) {
        if (fault.anyCall) {
            control.InjectFaultAnyCall(fault.countdown, fault.status);
        } else {
            control.InjectFault(fault.function, fault.countdown, fault.persistent ? 1 : 0,
                                fault.status);
        }
    }
    out << "simulator: settings applied to " << devices << " devices";
    if (!options.simFaults.empty()) out << ", " << options.simFaults.size() << " faults armed";
    out << '\n';
}

}  // namespace qvx::tools
