// The simulator's exported control API: rig, faults, inspection and board behaviour. A bad
// device index or function number does nothing and reads as 0.
#include <algorithm>
#include <cstring>
#include <utility>

#include "event_signal.h"
#include "host_services.h"
#include "settings_loader.h"
#include "simulator.h"
#include "zreb_sim.h"

namespace {

using zreb::sim::BoardModel;
using zreb::sim::CallRecorder;
using zreb::sim::DeviceIdentity;
using zreb::sim::kRegisterFileBytes;
using zreb::sim::SimDevice;
using zreb::sim::Simulator;
using zreb::sim::TimePoint;

// Turns C calls into work on the one Simulator instance. Board exports go through OnBoard, which
// hands their work the device and a time; fault, delay and log exports go through OnRecorder,
// which hands it the call recorder. Both run inside Guarded, so an exception becomes a fallback
// value instead of crossing the C boundary. Register offsets, the data mode and the DMA channel
// are checked here, before the work that uses them starts.
Simulator& Sim() { return Simulator::Instance(); }

// Runs work and swallows what it throws: the control API has no way to report it.
template <class Result, class Work>
Result Guarded(Result fallback, Work work) {
    try {
        // Result is deduced from the fallback alone, and the work's value is converted to it. Work
        // without a result therefore returns a dummy 0.
        return work();
    } catch (...) {
        return fallback;
    }
}

// The board model finds a register at offset / 4 without a check of its own, so the offset has to
// be checked first: 8 is register 2, while 6 is refused.
bool InRegisterFile(uint32_t offset) { return offset % 4 == 0 && offset < kRegisterFileBytes; }

// Board work on a valid device; the fallback otherwise.
template <class Result, class Work>
Result OnBoard(int32_t device, Result fallback, Work work) {
    // The same fallback goes to WithDevice and to Guarded, so the caller cannot tell a bad device
    // index from work that threw.
    return Guarded(fallback, [&] {
        return Sim().WithDevice(
            device, fallback, [&](SimDevice& target, TimePoint now) { return work(target, now); });
    });
}

// Copies a message NUL-terminated and cut to size bytes; returns its full length.
uint32_t CopyMessage(const std::string& message, char* buffer, uint32_t size) {
    if (buffer != nullptr && size > 0) {
        // One byte is kept for the terminator: "ready" with a size of 4 is stored as "rea" and the
        // result is 5. A result of size or more therefore means that the text was cut.
        const std::size_t copied = std::min<std::size_t>(message.size(), size - 1);
        std::memcpy(buffer, message.data(), copied);
        buffer[copied] = '\0';
    }
    return static_cast<uint32_t>(message.size());
}

template <class Work>
auto OnRecorder(Work work) {
    using Result = decltype(work(std::declval<CallRecorder&>()));
    // The fallback is the zero value of whatever type the work returns, so a failure reads as 0 in
    // each of these exports.
    return Guarded(Result{}, [&] { return Sim().WithRecorder(work); });
}

}  // namespace

extern "C" {

SIM_API void SIM_CALL Sim_Reset(void) {
    Guarded(0, [] {
        Sim().Reset();
        return 0;
    });
    zreb::sim::RegistrationsEnded();
}

SIM_API int32_t SIM_CALL Sim_SetTimeSource(const SimTimeSource* source) {
    if (source == nullptr) return Guarded(0, [] { return Sim().SetTimeSource(nullptr) ? 1 : 0; });
    // A plain source is passed on as a discrete one whose additional members are null. This
    // wrapper lives only until the export returns, so the pointer to it may be used only during
    // the call.
    const SimDiscreteTimeSource plain{*source, nullptr, nullptr, nullptr};
    return Guarded(0, [&] { return Sim().SetTimeSource(&plain) ? 1 : 0; });
}

SIM_API int32_t SIM_CALL Sim_SetDiscreteTimeSource(const SimDiscreteTimeSource* source) {
    return Guarded(0, [&] { return Sim().SetTimeSource(source) ? 1 : 0; });
}

SIM_API void SIM_CALL Sim_SetEventSetter(SimEventSetter setEvent) {
    zreb::sim::InstallEventSetter(setEvent);
}

SIM_API void SIM_CALL ZR_AttachFrontModule(const ZrFrontModule* front) {
    zreb::sim::AttachFrontModule(front);
}

SIM_API void SIM_CALL ZR_SetEvent(int64_t eventHandle) { zreb::sim::SetEventAsHost(eventHandle); }

SIM_API void SIM_CALL Sim_ClearDevices(void) {
    Guarded(0, [] {
        Sim().ClearDevices();
        return 0;
    });
    zreb::sim::RegistrationsEnded();
}

SIM_API int32_t SIM_CALL Sim_AddDevice(uint16_t vendorId, uint16_t deviceId, uint8_t bus,
                                       uint8_t slot, uint16_t subsystemId, uint32_t tag) {
    // The fallback is -1 because 0 is a valid device index.
    return Guarded(-1, [&] {
        return Sim().AddDevice(DeviceIdentity{vendorId, deviceId, bus, slot, subsystemId, tag});
    });
}

SIM_API int32_t SIM_CALL Sim_DeviceCount(void) {
    return Guarded(0, [] { return Sim().DeviceCount(); });
}

SIM_API void SIM_CALL Sim_InjectFault(int32_t function, uint32_t countdown, int32_t persistent,
                                      uint32_t status) {
    OnRecorder([&](CallRecorder& recorder) {
        // A countdown of 1 fails the function's next call, and 2 lets one call pass first. Any
        // nonzero persistent value keeps the fault striking until it is replaced or cleared.
        recorder.InjectFault(function, countdown, persistent != 0, status);
        return 0;
    });
}

SIM_API void SIM_CALL Sim_InjectFaultAnyCall(uint32_t countdown, uint32_t status) {
    OnRecorder([&](CallRecorder& recorder) {
        // Counts calls of all functions together and strikes once; this fault has no persistent
        // form.
        recorder.InjectFaultAnyCall(countdown, status);
        return 0;
    });
}

SIM_API void SIM_CALL Sim_ClearFaults(void) {
    OnRecorder([](CallRecorder& recorder) {
        recorder.ClearFaults();
        return 0;
    });
}

SIM_API void SIM_CALL Sim_SetCallDelay(int32_t function, uint32_t ms) {
    OnRecorder([&](CallRecorder& recorder) {
        // The delay stays until it is set again or the recorder is reset; clearing faults or the
        // log does not remove it. CallScope sleeps it without holding the lock, so other calls can
        // run meanwhile.
        recorder.SetDelay(function, ms);
        return 0;
    });
}

SIM_API uint32_t SIM_CALL Sim_CallCount(int32_t function) {
    return OnRecorder([&](CallRecorder& recorder) { return recorder.Count(function); });
}

SIM_API uint32_t SIM_CALL Sim_TotalCallCount(void) {
    // Goes on counting after the log is full, so it can exceed Sim_CallLogSize, which stops at
    // 65536.
    return OnRecorder([](CallRecorder& recorder) { return recorder.TotalCount(); });
}

SIM_API uint32_t SIM_CALL Sim_CallLogSize(void) {
    return OnRecorder([](CallRecorder& recorder) { return recorder.LogSize(); });
}

SIM_API int32_t SIM_CALL Sim_GetCall(uint32_t index, SimCall* call) {
    // Index 0 is the oldest call since the log was last cleared. When the result is 0, the
    // caller's record has not been written.
    return OnRecorder([&](CallRecorder& recorder) { return recorder.Entry(index, call) ? 1 : 0; });
}

SIM_API void SIM_CALL Sim_ClearCallLog(void) {
    OnRecorder([](CallRecorder& recorder) {
        // Also sets the per-function counts and the total back to 0, so counts always start from
        // the same moment as the log.
        recorder.ClearLog();
        return 0;
    });
}

SIM_API uint32_t SIM_CALL Sim_PeekRegister(int32_t device, uint32_t offset) {
    // A result of 0 can be the register's value as well as a refused offset or device.
    if (!InRegisterFile(offset)) return 0;
    return OnBoard(device, 0u, [&](SimDevice& target, TimePoint now) {
        return target.board.PeekRegister(offset, now);
    });
}

SIM_API void SIM_CALL Sim_PokeRegister(int32_t device, uint32_t offset, uint32_t value) {
    if (!InRegisterFile(offset)) return;
    OnBoard(device, 0, [&](SimDevice& target, TimePoint now) {
        target.board.PokeRegister(offset, value, now);
        return 0;
    });
}

SIM_API void SIM_CALL Sim_SetSampleRate(int32_t device, uint32_t wordsPerSecond) {
    OnBoard(device, 0, [&](SimDevice& target, TimePoint now) {
        target.board.SetSampleRate(wordsPerSecond, now);
        return 0;
    });
}

SIM_API void SIM_CALL Sim_SetAutocal(int32_t device, uint32_t durationMs, uint32_t passed) {
    OnBoard(device, 0, [&](SimDevice& target, TimePoint) {
        target.board.SetAutocal(durationMs, passed);
        return 0;
    });
}

SIM_API void SIM_CALL Sim_SetDataMode(int32_t device, int32_t mode) {
    // Checked before the cast, so that no value outside the enumeration reaches the board; a bad
    // mode leaves the current one in place.
    if (mode < SIM_DATA_PATTERN || mode > SIM_DATA_RAMP) return;
    OnBoard(device, 0, [&](SimDevice& target, TimePoint now) {
        target.board.SetDataMode(static_cast<SimDataMode>(mode), now);
        return 0;
    });
}

SIM_API void SIM_CALL Sim_SetFifoCapacity(int32_t device, uint32_t words) {
    OnBoard(device, 0, [&](SimDevice& target, TimePoint now) {
        target.board.SetFifoCapacity(words, now);
        return 0;
    });
}

SIM_API void SIM_CALL Sim_RaiseSource(int32_t device, int32_t group) {
    Guarded(0, [&] {
        Sim().RaiseSource(device, group);
        return 0;
    });
}

SIM_API uint32_t SIM_CALL Sim_InputFifoCount(int32_t device) {
    // Includes the samples that are so far only counted and not yet stored as words, so it is the
    // full amount a DMA read could take.
    return OnBoard(device, 0u,
                   [](SimDevice& target, TimePoint) { return target.board.InputCount(); });
}

SIM_API uint64_t SIM_CALL Sim_SamplesGenerated(int32_t device) {
    // The fallback has to be 64 bits wide, because its type is also the type the count is returned
    // through; a plain 0 would narrow it to int.
    return OnBoard(device, uint64_t{0},
                   [](SimDevice& target, TimePoint) { return target.board.SamplesGenerated(); });
}

SIM_API uint64_t SIM_CALL Sim_SamplesDropped(int32_t device) {
    return OnBoard(device, uint64_t{0},
                   [](SimDevice& target, TimePoint) { return target.board.SamplesDropped(); });
}

SIM_API uint32_t SIM_CALL Sim_ReadOutputFifo(int32_t device, uint32_t* words, uint32_t max) {
    if (words == nullptr) return 0;
    return OnBoard(device, 0u, [&](SimDevice& target, TimePoint) {
        return target.board.ReadOutput(words, max);
    });
}

SIM_API uint32_t SIM_CALL Sim_NotificationsDelivered(int32_t device) {
    return OnBoard(device, 0u,
                   [](SimDevice& target, TimePoint) { return target.notificationsDelivered; });
}

SIM_API int32_t SIM_CALL Sim_RegistrationCount(int32_t device) {
    return Guarded(0, [&] { return Sim().RegistrationCount(device); });
}

SIM_API int32_t SIM_CALL Sim_OpenObjectCount(int32_t device) {
    return Guarded(0, [&] { return Sim().OpenObjectCount(device); });
}

SIM_API int32_t SIM_CALL Sim_DmaChannelIsOpen(int32_t device, int32_t channel) {
    // The number indexes the device's channel array directly, so it has to be checked first.
    if (channel != 0 && channel != 1) return 0;
    return OnBoard(device, 0, [&](SimDevice& target, TimePoint) {
        return target.channels[channel].open ? 1 : 0;
    });
}

SIM_API uint32_t SIM_CALL Sim_BridgeEnables(int32_t device) {
    return OnBoard(device, 0u, [](SimDevice& target, TimePoint) { return target.bridgeEnables; });
}

SIM_API int32_t SIM_CALL Sim_GetBoardSettings(int32_t device, SimBoardSettings* settings) {
    if (settings == nullptr) return 0;
    return OnBoard(device, 0, [&](SimDevice& target, TimePoint) {
        // The values below are matched by position, so their order must follow the fields of
        // SimBoardSettings. It differs from that of BoardSettings, where the data mode comes after
        // the calibration values.
        const zreb::sim::BoardSettings& own = target.board.Settings();
        *settings = SimBoardSettings{own.sampleRate, static_cast<int32_t>(own.dataMode),
                                     own.autocalDurationMs, own.autocalPassed, own.fifoCapacity};
        return 1;
    });
}

SIM_API int32_t SIM_CALL Sim_LoadSettings(const char* path) {
    const int32_t loaded = Guarded(0, [&] { return zreb::sim::LoadSettings(Sim(), path) ? 1 : 0; });
    zreb::sim::RegistrationsEnded();
    return loaded;
}

SIM_API uint32_t SIM_CALL Sim_LastSettingsMessage(char* buffer, uint32_t size) {
    // Called with a null buffer it only returns the length; a buffer of that length plus one then
    // holds the whole text.
    return Guarded(0u, [&] { return CopyMessage(zreb::sim::LastSettingsMessage(), buffer, size); });
}

SIM_API int32_t SIM_CALL Sim_StartReplay(const char* path) {
    if (path == nullptr) return 0;
    const int32_t started = Guarded(0, [&] {
        return zreb::sim::StartReplayFile(Sim(), zreb::sim::host::PathFromCaller(path)) ? 1 : 0;
    });
    zreb::sim::RegistrationsEnded();
    return started;
}

SIM_API uint32_t SIM_CALL Sim_ReplayDepartures(void) {
    return Guarded(0u, [] { return Sim().ReplayDepartures(); });
}

SIM_API uint32_t SIM_CALL Sim_ReplayCallsLeft(void) {
    return Guarded(0u, [] { return Sim().ReplayCallsLeft(); });
}

SIM_API uint32_t SIM_CALL Sim_LastReplayMessage(char* buffer, uint32_t size) {
    return Guarded(0u, [&] { return CopyMessage(Sim().LastReplayMessage(), buffer, size); });
}

}  // extern "C"
