// Finds, reads, checks and applies the settings file, and reports a bad one on standard error
// and in the simulator's log file.
#include "settings_loader.h"

#include <cstdio>
#include <mutex>

#include "host_services.h"
#include "input_file.h"
#include "replay/trace_loader.h"
#include "settings.h"
#include "simulator.h"

namespace zreb::sim {
namespace {

std::mutex g_messageMutex;
std::string g_lastMessage;  // guarded by g_messageMutex

std::string LogPath() {
    return host::EnvironmentValue(kSettingsLogVariable)
        .value_or(host::TempDirectory() + kSettingsLogName);
}

void Log(const std::string& line) {
    host::AppendLine(LogPath(), host::UtcTimestamp() + " " + line);
}

void Remember(const std::string& message) {
    std::lock_guard<std::mutex> lock(g_messageMutex);
    g_lastMessage = message;
}

constexpr const char* kDefaultRigInUse = "the default rig is in use";

// Who hears of a bad file: at start-up nobody else would, so it goes to standard error as
// well; a caller of Sim_LoadSettings gets the message back and prints it as it likes.
enum class Audience { StandardErrorToo, CallerOnly };

// Every line to the log (and standard error, for the start-up file); the whole as the last
// message.
void ReportBadFile(Audience audience, const std::string& path,
                   const std::vector<std::string>& problems,
                   const char* outcome = kDefaultRigInUse) {
    std::string message;
    for (const std::string& problem : problems) {
        message += "ZRebApi simulator: settings file " + path + ": " + problem + "\n";
    }
    message += "ZRebApi simulator: settings file " + path + " not applied: " + outcome + "\n";
    if (audience == Audience::StandardErrorToo) {
        std::fputs(message.c_str(), stderr);
        std::fflush(stderr);
    }
    for (std::size_t start = 0; start < message.size();) {
        const std::size_t end = message.find('\n', start);
        Log(message.substr(start, end - start));
        start = end + 1;
    }
    Remember(message);
}

// The trace reader's problems name the file.
std::string CannotReplay(const std::string& problem) {
    return "ZRebApi simulator: the replay cannot start: trace " + problem;
}

// The trace replayed on the rig as it stands. One that cannot be read is refused: every call
// then fails and says why, as a replay must never pass for the simulated boards.
bool StartReplayOnRig(Simulator& simulator, const std::string& path) {
    replay::ReplayTrace trace;
    std::string problem, notes;
    if (!replay::LoadTrace(path, trace, problem, notes)) {
        simulator.RefuseReplay(CannotReplay(problem));
        return false;
    }
    simulator.StartReplay(std::move(trace), notes);
    return true;
}

BoardOverrides Merged(const BoardOverrides& all, const BoardOverrides& own) {
    return BoardOverrides{own.sampleRate ? own.sampleRate : all.sampleRate,
                          own.dataMode ? own.dataMode : all.dataMode,
                          own.autocalMs ? own.autocalMs : all.autocalMs,
                          own.autocalPasses ? own.autocalPasses : all.autocalPasses,
                          own.fifoWords ? own.fifoWords : all.fifoWords};
}

void ApplyBoard(Simulator& simulator, int32_t device, const BoardOverrides& board) {
    simulator.WithDevice(device, 0, [&](SimDevice& target, TimePoint now) {
        const BoardSettings defaults;
        if (board.fifoWords) target.board.SetFifoCapacity(*board.fifoWords, now);
        if (board.sampleRate) target.board.SetSampleRate(*board.sampleRate, now);
        if (board.dataMode) target.board.SetDataMode(*board.dataMode, now);
        target.board.SetAutocal(board.autocalMs.value_or(defaults.autocalDurationMs),
                                board.autocalPasses.value_or(defaults.autocalPassed != 0) ? 1 : 0);
        return 0;
    });
}

// The simulator holds the default rig when this starts.
void Apply(Simulator& simulator, const RigSettings& settings) {
    std::vector<BoardOverrides> boards;
    if (settings.devices) {
        simulator.ClearDevices();
        for (const DeviceSetting& device : *settings.devices) {
            simulator.AddDevice(device.identity);
            boards.push_back(Merged(settings.board, device.board));
        }
    } else {
        boards.assign(static_cast<std::size_t>(simulator.DeviceCount()), settings.board);
    }
    for (std::size_t i = 0; i < boards.size(); ++i) {
        ApplyBoard(simulator, static_cast<int32_t>(i), boards[i]);
    }
    simulator.WithRecorder([&](CallRecorder& recorder) {
        for (const FaultSetting& fault : settings.faults) {
            if (fault.function == kAnyFunction) {
                recorder.InjectFaultAnyCall(fault.countdown, fault.status);
            } else {
                recorder.InjectFault(fault.function, fault.countdown, fault.persistent,
                                     fault.status);
            }
        }
        for (const DelaySetting& delay : settings.delays)
            recorder.SetDelay(delay.function, delay.ms);
        return 0;
    });
}

bool IsAbsolute(const std::string& path) {
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
    return path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

// A relative trace path is taken from the settings file's folder.
std::string BesideFile(const std::string& settingsPath, const std::string& path) {
    if (IsAbsolute(path)) return path;
    const std::size_t slash = settingsPath.find_last_of("/\\");
    return slash == std::string::npos ? path : settingsPath.substr(0, slash + 1) + path;
}

// The trace of the environment, else of the file; nothing to replay when neither names one.
struct ReplayChoice {
    std::string path;
    bool fromFile = false;
};

ReplayChoice ChooseReplay(const RigSettings* settings, const std::string& settingsPath,
                          bool environmentCounts) {
    if (environmentCounts) {
        if (auto named = host::EnvironmentValue(kReplayVariable)) return {*named, false};
    }
    if (settings != nullptr && settings->replay) {
        return {BesideFile(settingsPath, *settings->replay), true};
    }
    return {};
}

bool LoadFile(Simulator& simulator, const std::string& path, bool environmentCounts,
              Audience audience) {
    std::string text, reason;
    if (!qvx::host::ReadRegularFile(path, kLargestSettingsFile, text, reason)) {
        ReportBadFile(audience, path, {"cannot be read: " + reason});
        return false;
    }
    const ParsedSettings parsed = ParseSettings(text, path);
    if (!parsed.problems.empty()) {
        ReportBadFile(audience, path, parsed.problems);
        return false;
    }
    // The trace is read before anything is applied, so a file whose trace is bad changes
    // nothing, as any other fault in it.
    const ReplayChoice replay = ChooseReplay(&parsed.settings, path, environmentCounts);
    replay::ReplayTrace trace;
    std::string notes;
    if (!replay.path.empty() && replay.fromFile) {
        std::string problem;
        if (!replay::LoadTrace(replay.path, trace, problem, notes)) {
            ReportBadFile(audience, path,
                          {"line " + std::to_string(parsed.settings.replayLine) +
                           ", key replay: trace " + problem},
                          "its trace cannot be replayed, so every board-access call fails with "
                          "status 613 (SIM_STATUS_REPLAY_UNREADABLE)");
            simulator.RefuseReplay(CannotReplay(problem));
            return false;
        }
    }
    Apply(simulator, parsed.settings);
    Remember("");
    Log("ZRebApi simulator: settings file " + path + " applied, " +
        std::to_string(simulator.DeviceCount()) + " devices");
    if (replay.fromFile) {
        simulator.StartReplay(std::move(trace), notes);
    } else if (!replay.path.empty()) {
        StartReplayOnRig(simulator, replay.path);
    }
    return true;
}

// The file of the search order; empty when there is none.
std::string StartupPath() {
    if (auto named = host::EnvironmentValue(kSettingsPathVariable)) return *named;
    const std::string folder = host::OwnModuleDirectory();
    if (folder.empty() || !host::FileExists(folder + kSettingsFileName)) return {};
    return folder + kSettingsFileName;
}

// The file of the search order with the environment's trace, which a bad file leaves to run
// on the default rig; true unless a file was found and is bad.
bool LoadSearchOrder(Simulator& simulator, Audience audience) {
    const std::string path = StartupPath();
    if (!path.empty() && LoadFile(simulator, path, true, audience)) return true;
    if (auto named = host::EnvironmentValue(kReplayVariable)) StartReplayOnRig(simulator, *named);
    return path.empty();
}

}  // namespace

void ApplyStartupSettings(Simulator& simulator) {
    LoadSearchOrder(simulator, Audience::StandardErrorToo);
}

bool LoadSettings(Simulator& simulator, const char* path) {
    simulator.Reset();
    if (path != nullptr) {
        return LoadFile(simulator, host::PathFromCaller(path), false, Audience::CallerOnly);
    }
    Remember("");
    return LoadSearchOrder(simulator, Audience::CallerOnly);
}

bool StartReplayFile(Simulator& simulator, const std::string& path) {
    simulator.Reset();
    return StartReplayOnRig(simulator, path);
}

void ReportReplayLine(const std::string& line) {
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
    Log(line);
}

void LogReplayLine(const std::string& line) { Log(line); }

std::string LastSettingsMessage() {
    std::lock_guard<std::mutex> lock(g_messageMutex);
    return g_lastMessage;
}

}  // namespace zreb::sim
