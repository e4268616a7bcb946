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

// The environment variable that names a trace to replay; it wins over the file's replay key.
inline constexpr const char* kReplayVariable = "QVX_SIM_REPLAY";
// Back to the default rig, then the trace at path replayed; false (with the default rig, no
// replay, and the problem in the last replay message) when it cannot be read.
bool StartReplayFile(Simulator& simulator, const std::string& path);
// A replay's line to standard error and the log file; to the log file alone.
void ReportReplayLine(const std::string& line);
void LogReplayLine(const std::string& line);

}  // namespace zreb::sim
