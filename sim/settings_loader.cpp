// Finds, reads, checks and applies the settings file, and reports a bad one on standard error
// and in the simulator's log file.
#include "settings_loader.h"

#include <cstdio>
#include <mutex>

#include "host_services.h"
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

// Every line to standard error and the log; the whole as the last message.
void ReportBadFile(const std::string& path, const std::vector<std::string>& problems) {
    std::string message;
    for (const std::string& problem : problems) {
        message += "ZRebApi simulator: settings file " + path + ": " + problem + "\n";
    }
    message +=
        "ZRebApi simulator: settings file " + path + " not applied: the default rig is in use\n";
    std::fputs(message.c_str(), stderr);
    std::fflush(stderr);
    for (std::size_t start = 0; start < message.size();) {
        const std::size_t end = message.find('\n', start);
        Log(message.substr(start, end - start));
        start = end + 1;
    }
    Remember(message);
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

bool LoadFile(Simulator& simulator, const std::string& path) {
    std::string text, reason;
    if (!host::ReadWholeFile(path, kLargestSettingsFile, text, reason)) {
        ReportBadFile(path, {"cannot be read: " + reason});
        return false;
    }
    const ParsedSettings parsed = ParseSettings(text, path);
    if (!parsed.problems.empty()) {
        ReportBadFile(path, parsed.problems);
        return false;
    }
    Apply(simulator, parsed.settings);
    Remember("");
    Log("ZRebApi simulator: settings file " + path + " applied, " +
        std::to_string(simulator.DeviceCount()) + " devices");
    return true;
}

// The file of the search order; empty when there is none.
std::string StartupPath() {
    if (auto named = host::EnvironmentValue(kSettingsPathVariable)) return *named;
    const std::string folder = host::OwnModuleDirectory();
    if (folder.empty() || !host::FileExists(folder + kSettingsFileName)) return {};
    return folder + kSettingsFileName;
}

}  // namespace

void ApplyStartupSettings(Simulator& simulator) {
    const std::string path = StartupPath();
    if (!path.empty()) LoadFile(simulator, path);
}

bool LoadSettings(Simulator& simulator, const char* path) {
    simulator.Reset();
    if (path != nullptr) return LoadFile(simulator, host::PathFromCaller(path));
    const std::string found = StartupPath();
    Remember("");
    return found.empty() || LoadFile(simulator, found);
}

std::string LastSettingsMessage() {
    std::lock_guard<std::mutex> lock(g_messageMutex);
    return g_lastMessage;
}

}  // namespace zreb::sim
