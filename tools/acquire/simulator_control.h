// The board simulator's control API, found at run time in the loaded board-access library.
// A real board-access library has none of it; the simulator options are then refused.
#pragma once

#include <ostream>
#include <string>

#include "acquire_options.h"
#include "zreb_sim.h"

namespace qvx::tools {

struct SimulatorControl {
    decltype(&Sim_DeviceCount) DeviceCount = nullptr;
    decltype(&Sim_InjectFault) InjectFault = nullptr;
    decltype(&Sim_InjectFaultAnyCall) InjectFaultAnyCall = nullptr;
    decltype(&Sim_SetCallDelay) SetCallDelay = nullptr;
    decltype(&Sim_SetSampleRate) SetSampleRate = nullptr;
    decltype(&Sim_SetAutocal) SetAutocal = nullptr;
    decltype(&Sim_SetDataMode) SetDataMode = nullptr;
    decltype(&Sim_SamplesDropped) SamplesDropped = nullptr;
    decltype(&Sim_SetFifoCapacity) SetFifoCapacity = nullptr;
    decltype(&Sim_OpenObjectCount) OpenObjectCount = nullptr;
    decltype(&Sim_GetBoardSettings) GetBoardSettings = nullptr;  // null in an older simulator
    // The replay of a trace; null in a simulator without one.
    decltype(&Sim_ReplayCallsLeft) ReplayCallsLeft = nullptr;
    decltype(&Sim_ReplayDepartures) ReplayDepartures = nullptr;
    decltype(&Sim_LastReplayMessage) LastReplayMessage = nullptr;

    bool Available() const { return DeviceCount != nullptr; }
    // A replay runs, or was asked for and cannot (its trace cannot be read).
    bool Replaying() const;
    std::string ReplayMessage() const;
};

// Looks for the control API in the board-access library that the product library loaded.
// Leaves control empty (not Available) unless every function is there.
void FindSimulatorControl(SimulatorControl& control);

// Applies the simulator options to every simulated device and says what it set. Faults are
// armed here, before discovery, so their counts run from the start of the run.
void ApplySimulatorOptions(const SimulatorControl& control, const AcquireOptions& options,
                           std::ostream& out);

}  // namespace qvx::tools
