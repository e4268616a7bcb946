// The real library's functions as the tracer found them: the twelve board-access functions,
// and the simulator's control functions when the target is the simulator.
#pragma once

#include "board_access.h"
#include "zreb_sim.h"

namespace qvx::trace::tracer {

// The simulator's control functions, passed through untraced: X(result, name, parameters,
// arguments). Each tracer export of these forwards when the target has it.
#define QVX_TRACER_SIM_FUNCTIONS(X)                                                             \
    X(void, Sim_Reset, (void), ())                                                              \
    X(int32_t, Sim_SetTimeSource, (const SimTimeSource* source), (source))                      \
    X(int32_t, Sim_SetDiscreteTimeSource, (const SimDiscreteTimeSource* source), (source))      \
    X(void, Sim_ClearDevices, (void), ())                                                       \
    X(int32_t, Sim_AddDevice,                                                                   \
      (uint16_t vendorId, uint16_t deviceId, uint8_t bus, uint8_t slot, uint16_t subsystemId,   \
       uint32_t tag),                                                                           \
      (vendorId, deviceId, bus, slot, subsystemId, tag))                                        \
    X(int32_t, Sim_DeviceCount, (void), ())                                                     \
    X(void, Sim_InjectFault,                                                                    \
      (int32_t function, uint32_t countdown, int32_t persistent, uint32_t status),              \
      (function, countdown, persistent, status))                                                \
    X(void, Sim_InjectFaultAnyCall, (uint32_t countdown, uint32_t status), (countdown, status)) \
    X(void, Sim_ClearFaults, (void), ())                                                        \
    X(void, Sim_SetCallDelay, (int32_t function, uint32_t ms), (function, ms))                  \
    X(uint32_t, Sim_CallCount, (int32_t function), (function))                                  \
    X(uint32_t, Sim_TotalCallCount, (void), ())                                                 \
    X(uint32_t, Sim_CallLogSize, (void), ())                                                    \
    X(int32_t, Sim_GetCall, (uint32_t index, SimCall * call), (index, call))                    \
    X(void, Sim_ClearCallLog, (void), ())                                                       \
    X(uint32_t, Sim_PeekRegister, (int32_t device, uint32_t offset), (device, offset))          \
    X(void, Sim_PokeRegister, (int32_t device, uint32_t offset, uint32_t value),                \
      (device, offset, value))                                                                  \
    X(void, Sim_SetSampleRate, (int32_t device, uint32_t wordsPerSecond),                       \
      (device, wordsPerSecond))                                                                 \
    X(void, Sim_SetAutocal, (int32_t device, uint32_t durationMs, uint32_t passed),             \
      (device, durationMs, passed))                                                             \
    X(void, Sim_SetDataMode, (int32_t device, int32_t mode), (device, mode))                    \
    X(void, Sim_SetFifoCapacity, (int32_t device, uint32_t words), (device, words))             \
    X(void, Sim_RaiseSource, (int32_t device, int32_t group), (device, group))                  \
    X(uint32_t, Sim_InputFifoCount, (int32_t device), (device))                                 \
    X(uint64_t, Sim_SamplesGenerated, (int32_t device), (device))                               \
    X(uint64_t, Sim_SamplesDropped, (int32_t device), (device))                                 \
    X(uint32_t, Sim_ReadOutputFifo, (int32_t device, uint32_t * words, uint32_t max),           \
      (device, words, max))                                                                     \
    X(uint32_t, Sim_NotificationsDelivered, (int32_t device), (device))                         \
    X(int32_t, Sim_RegistrationCount, (int32_t device), (device))                               \
    X(int32_t, Sim_OpenObjectCount, (int32_t device), (device))                                 \
    X(int32_t, Sim_DmaChannelIsOpen, (int32_t device, int32_t channel), (device, channel))      \
    X(uint32_t, Sim_BridgeEnables, (int32_t device), (device))                                  \
    X(int32_t, Sim_GetBoardSettings, (int32_t device, SimBoardSettings * settings),             \
      (device, settings))                                                                       \
    X(int32_t, Sim_LoadSettings, (const char* path), (path))                                    \
    X(uint32_t, Sim_LastSettingsMessage, (char* buffer, uint32_t size), (buffer, size))         \
    X(int32_t, Sim_StartReplay, (const char* path), (path))                                     \
    X(uint32_t, Sim_ReplayDepartures, (void), ())                                               \
    X(uint32_t, Sim_ReplayCallsLeft, (void), ())                                                \
    X(uint32_t, Sim_LastReplayMessage, (char* buffer, uint32_t size), (buffer, size))

// Forwards calls to the real library through a table of function pointers. LoadTarget fills it
// once while the session starts, before the session is published to other threads; after that it
// is read-only, so Target() can hand out a reference without a lock. The simulator's pointers come
// from the macro list above, which LoadTarget also walks to look up the exports, so a new entry
// there is both declared and resolved with no further edit. A board-access function needs a member
// here, a Resolve line and a term in the test for `complete`.
struct TargetApi {
    // Null when the library could not be loaded. LoadTarget then returns before any lookup, so the
    // pointers below stay null and both flags stay false.
    void* library = nullptr;
    // One missing function is enough to make this false: with eleven of the twelve found, no call
    // should be forwarded. CallTrace::CanForward() reports it, and code such as RegisterTraced
    // calls through the table without testing the pointer, so this must be checked first.
    bool complete = false;  // all twelve board-access functions were found
    // Set when Sim_Reset and Sim_GetCall are both found, whatever `complete` says. It does not
    // vouch for the other simulator functions, so each of those pointers needs its own null test
    // before use.
    bool hasSimControl = false;

    // Resolve casts the looked-up address to the type of the member it fills, so the compiler
    // cannot check these declarations against the library. A wrong parameter list or calling
    // convention would show only as undefined behaviour at the call.
    uint32_t(ZREB_CALL* DeviceFind)(DeviceKey*, uint32_t) = nullptr;
    uint32_t(ZREB_CALL* DeviceOpen)(DeviceKey*, DeviceObject*) = nullptr;
    uint32_t(ZREB_CALL* DeviceClose)(DeviceObject*) = nullptr;
    // The member names leave out the prefix of the exported name: this one is looked up as
    // PlxPci_PciBarSpaceRead. The exact export is spelled out in LoadTarget, not derived from the
    // member.
    uint32_t(ZREB_CALL* BarSpaceRead)(DeviceObject*, uint32_t, uint32_t, void*, uint32_t, uint32_t,
                                      uint32_t) = nullptr;
    // Has the same type as BarSpaceRead, as InterruptDisable has the same type as InterruptEnable,
    // so mixing up such a pair in LoadTarget or in a forwarding call would still compile.
    uint32_t(ZREB_CALL* BarSpaceWrite)(DeviceObject*, uint32_t, uint32_t, void*, uint32_t, uint32_t,
                                       uint32_t) = nullptr;
    uint32_t(ZREB_CALL* InterruptEnable)(DeviceObject*, InterruptSelection*) = nullptr;
    uint32_t(ZREB_CALL* InterruptDisable)(DeviceObject*, InterruptSelection*) = nullptr;
    // RegisterTraced passes a NotifyObject from its own stack here, with the traced handle in it,
    // and copies the driver bytes back to the caller's object after the call.
    uint32_t(ZREB_CALL* RegisterForNotification)(DeviceObject*, InterruptSelection*,
                                                 NotifyObject*) = nullptr;
    // For a traced registration this must receive the traced handle, the one the library was given
    // at registration; CancelTraced puts it in place of the caller's.
    uint32_t(ZREB_CALL* CancelNotification)(DeviceObject*, NotifyObject*) = nullptr;
    uint32_t(ZREB_CALL* DmaChannelOpen)(DeviceObject*, uint32_t, DmaChannelProperties*) = nullptr;
    uint32_t(ZREB_CALL* DmaTransferUserBuffer)(DeviceObject*, uint32_t, DmaTransferDescriptor*,
                                               uint64_t) = nullptr;
    uint32_t(ZREB_CALL* DmaChannelClose)(DeviceObject*, uint32_t) = nullptr;

    // Kept out of the macro list because it is not passed straight through:
    // InstallCallerEventSetter hands the library TracerEventSetter in place of the caller's
    // function. It stays null for a target without this export, and is tested before the call.
    void(SIM_CALL* Sim_SetEventSetter)(SimEventSetter) = nullptr;
// For Sim_DeviceCount this expands to `int32_t(SIM_CALL* Sim_DeviceCount)(void) = nullptr;`. The
// list's argument column is not used here.
#define QVX_TRACER_SIM_POINTER(result, name, parameters, arguments) \
    result(SIM_CALL* name) parameters = nullptr;
    // The entry's name becomes the member's name and, in LoadTarget, also the text of the export
    // looked up, so it must be spelled exactly as the simulator exports it.
    QVX_TRACER_SIM_FUNCTIONS(QVX_TRACER_SIM_POINTER)
#undef QVX_TRACER_SIM_POINTER
};

}  // namespace qvx::trace::tracer
