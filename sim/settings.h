// The simulator's settings file: what it may set about the rig, and the parser that checks
// every key, type and range before anything is applied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records.h"
#include "zreb_sim.h"

namespace zreb::sim {

// The file's name beside the simulator's library, when no path is given.
inline constexpr const char* kSettingsFileName = "ZRebApi.sim.toml";
// Environment variables: the settings file's path, and where messages are logged.
inline constexpr const char* kSettingsPathVariable = "QVX_SIM_CONFIG";
inline constexpr const char* kSettingsLogVariable = "QVX_SIM_LOG";
inline constexpr const char* kSettingsLogName = "ZRebApi.sim.log";
inline constexpr std::size_t kLargestSettingsFile = 1u << 20;

// Board behaviour a file may set, for every board or for one device; unset keeps the default.
struct BoardOverrides {
    std::optional<uint32_t> sampleRate;
    std::optional<SimDataMode> dataMode;
    std::optional<uint32_t> autocalMs;
    std::optional<bool> autocalPasses;
    std::optional<uint32_t> fifoWords;
};

struct DeviceSetting {
    DeviceIdentity identity;
    BoardOverrides board;  // over the file's [board] settings
};

constexpr int32_t kAnyFunction = -1;

struct FaultSetting {
    int32_t function;  // a SimFunction, or kAnyFunction
    uint32_t countdown;
    bool persistent;
    uint32_t status;
};

struct DelaySetting {
    int32_t function;
    uint32_t ms;
};

struct RigSettings {
    BoardOverrides board;
    std::optional<std::vector<DeviceSetting>> devices;  // unset: the default rig's devices
    std::vector<FaultSetting> faults;
    std::vector<DelaySetting> delays;
    std::optional<std::string> replay;  // a trace to replay, as the file wrote it
    uint32_t replayLine = 0;
};

struct ParsedSettings {
    RigSettings settings;
    // One line per fault found ("line 7, key board.sample_rate: ..."); empty when good.
    std::vector<std::string> problems;
};

// Checks the whole text; fileName only names the file in the problems.
ParsedSettings ParseSettings(std::string_view text, const std::string& fileName);

}  // namespace zreb::sim
