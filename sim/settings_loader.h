// Applies a settings file to the simulator: at its first use, and on request.
#pragma once

#include <cstdint>
#include <string>

namespace zreb::sim {

class Simulator;

// At first use: the file QVX_SIM_CONFIG names, else ZRebApi.sim.toml beside the simulator's
// library when there is one. A bad file is reported and leaves the default rig.
void ApplyStartupSettings(Simulator& simulator);
// Back to the default rig, then the file at path (the search order above when path is null).
// False, with the default rig, when the file is bad or cannot be read.
bool LoadSettings(Simulator& simulator, const char* path);
// What the last load reported, every problem on a line of its own; empty after a good one.
std::string LastSettingsMessage();

}  // namespace zreb::sim
