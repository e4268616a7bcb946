/* Control API of the board simulator that stands in for ZRebApi.dll: the rig, fault
 * injection, inspection. Exported from the simulator library beside the twelve board-access
 * functions; tests and the tools call it, the product never does. */
#ifndef ZREB_SIM_H
#define ZREB_SIM_H

#include <stdint.h>

#include "board_access_calls.h"

#if defined(_WIN32)
#define SIM_CALL __cdecl
#else
#define SIM_CALL
#endif

#if !defined(_WIN32) && defined(__GNUC__)
#define SIM_API __attribute__((visibility("default")))
#else
#define SIM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The board-access functions, numbered for fault injection, counts and the call log: the call
 * table's one numbering (board_access_calls.h), under the simulator's names SIM_DEVICE_FIND,
 * SIM_BAR_READ ... SIM_FUNCTION_COUNT. */
typedef ZrebFunction SimFunction;
#ifdef __cplusplus
#define SIM_FUNCTION_NAME(id, call, api, shortName, parameters) \
    static constexpr SimFunction SIM_##shortName = ZREB_##shortName;
ZREB_BOARD_ACCESS_CALLS(SIM_FUNCTION_NAME)
static constexpr SimFunction SIM_FUNCTION_COUNT = ZREB_FUNCTION_COUNT;
#else
#define SIM_FUNCTION_NAME(id, call, api, shortName, parameters) SIM_##shortName = ZREB_##shortName,
enum { ZREB_BOARD_ACCESS_CALLS(SIM_FUNCTION_NAME) SIM_FUNCTION_COUNT = ZREB_FUNCTION_COUNT };
#endif
#undef SIM_FUNCTION_NAME

/* The simulator's own failure statuses (success is 512). */
enum {
    SIM_STATUS_SUCCESS = 512,
    SIM_STATUS_NO_MORE_DEVICES = 601,
    SIM_STATUS_INVALID_OBJECT = 602,   /* never opened, closed, or corrupted object */
    SIM_STATUS_INVALID_ARGUMENT = 603, /* null pointer, wrong space/size/access code/flag */
    SIM_STATUS_INVALID_ADDRESS = 604,  /* register offset or DMA local address not served */
    SIM_STATUS_INVALID_SIZE = 605,     /* DMA byte count not a multiple of 4, or too large */
    SIM_STATUS_TIMEOUT = 606,          /* DMA did not complete within its time-out */
    SIM_STATUS_CHANNEL_CLOSED = 607,   /* DMA on a channel that is not open */
    SIM_STATUS_CHANNEL_BUSY = 608,     /* DMA channel opened twice */
    SIM_STATUS_NOT_REGISTERED = 609,   /* cancelling a notification that is not registered */
    SIM_STATUS_NO_DEVICE = 610,        /* open with a key that names no device */
    SIM_STATUS_OUT_OF_RESOURCES = 611, /* the simulator itself ran out of memory or threads */
    SIM_STATUS_REPLAY_DEPARTED = 612,  /* replaying a trace: the call is not the recorded one */
    SIM_STATUS_REPLAY_UNREADABLE = 613 /* a replay was asked for, but its trace cannot be read */
};

/* How the simulated driver answers the board-access functions.
 *  - Checks, in order: an injected fault; null pointers (INVALID_ARGUMENT); the device
 *    object, valid only between a successful open and its close, and never after a
 *    Sim_Reset or Sim_ClearDevices (INVALID_OBJECT); then each function's own arguments.
 *  - Open matches bus, slot and vendor ID of the key. Opening an open object again for the
 *    same device keeps it as it is; for another device, the first open is closed first.
 *    A close ends the channels opened and the registrations made through that object.
 *  - Registers: BAR space 2, 4 bytes, access code 2, final flag 0 (else INVALID_ARGUMENT);
 *    offsets 0 to 252 in steps of 4 (else INVALID_ADDRESS).
 *  - Interrupt enable and disable switch the bridge enables named in selection byte 4
 *    (0x04 local, 0x40 DMA 0, 0x80 DMA 1); HostEnable (0x01) is accepted and needs nothing.
 *  - A registration needs a source in byte 4 and a non-zero event handle; it writes its id
 *    into bytes 0-15 of the NotifyObject. Every registration stands alone: one event
 *    registered twice is set twice per interrupt and takes two cancellations. Cancellation
 *    ends the registration those bytes name (NOT_REGISTERED when it is gone, or belongs to
 *    another device or event); a record whose bytes 0-15 were wiped ends the newest
 *    registration of its event on that device. Events are set by the simulator's own
 *    thread; once a cancellation has returned, its registration sets nothing more.
 *  - The threshold interrupt (group 1, source 1) is level-style: raised while the input
 *    FIFO holds InputThreshold + 1 words or more, until one interrupt has reached a
 *    registration through the bridge; raised again after words are read from the FIFO or
 *    group 1's RequestFlag is cleared.
 *  - DMA: channel 0 or 1 (else INVALID_ARGUMENT). A transfer needs an open channel
 *    (CHANNEL_CLOSED), a byte count that is a multiple of 4 and fits the FIFO
 *    (INVALID_SIZE), direction 2 with local address 8 or direction 0 with local address 24
 *    (INVALID_ADDRESS), and a user address when bytes move (INVALID_ARGUMENT). An input
 *    transfer waits for all its words, then takes them at once, or takes none and returns
 *    TIMEOUT; closing its channel or object meanwhile ends it. The output FIFO keeps the
 *    words that fit. A transfer that moved words raises its channel's DMA-done interrupt
 *    when the bridge enables it. */

/* One board-access call as the simulator saw it. args by function:
 *  DEVICE_FIND:   [0] index, [1] vendor ID found (0xFFFF when none)
 *  DEVICE_OPEN:   [0] bus, [1] slot, [2] vendor ID of the key
 *  DEVICE_CLOSE:  -
 *  BAR_READ/BAR_WRITE: [0] space, [1] offset, [2] byte count, [3] access code,
 *                 [4] final flag, [5] value read or written, [6] buffer non-null
 *  INTERRUPT_ENABLE/DISABLE: [0] [1] [2] the selection's three words
 *  REGISTER_NOTIFICATION: [0] [1] [2] the selection's words, [3] [4] low and high word of
 *                 the NotifyObject's event handle
 *  CANCEL_NOTIFICATION: [3] [4] low and high word of the event handle
 *  DMA_CHANNEL_OPEN: [0] channel, [1] [2] [3] property bytes 0, 1, 2
 *  DMA_TRANSFER:  [0] channel, [1] [2] low and high word of the user address, [3] bytes
 *                 8-11, [4] local address, [5] byte count, [6] direction, [7] [8] low and
 *                 high word of the time-out
 *  DMA_CHANNEL_CLOSE: [0] channel */
typedef struct SimCall {
    int32_t function; /* SimFunction */
    int32_t device;   /* simulator device index, -1 when the call named no valid device */
    uint32_t status;  /* status returned */
    uint32_t args[10];
} SimCall;

/* Data the sample clock generates. */
typedef enum SimDataMode {
    SIM_DATA_PATTERN = 0, /* SimPatternWord(tag, sample index): every word checkable */
    SIM_DATA_SINE,        /* per-channel sine, for demonstrations */
    SIM_DATA_RAMP         /* per-channel ramp */
} SimDataMode;

/* Words of the default pattern: board tag in bits 28-31, running sample index below. */
#define SIM_PATTERN_INDEX_MASK 0x0FFFFFFFu
static inline uint32_t SimPatternWord(uint32_t tag, uint32_t sampleIndex) {
    return (tag << 28) | (sampleIndex & SIM_PATTERN_INDEX_MASK);
}
static inline uint32_t SimPatternTag(uint32_t word) { return word >> 28; }
static inline uint32_t SimPatternIndex(uint32_t word) { return word & SIM_PATTERN_INDEX_MASK; }

/* Back to the default rig with every setting, fault, count, log, registration and open
 * object cleared: two boards of vendor 0x10B5 (tags 1 and 2) with a device of another
 * vendor between them. The first use of the simulator starts from the same state.
 *   device 0: vendor 0x10B5, device 0x2F31, bus 0x1A, slot 0x0F, subsystem 0x3A11, tag 1
 *   device 1: vendor 0x8086, device 0x7A10, bus 0x00, slot 0x1F, subsystem 0x7270, tag 0
 *   device 2: vendor 0x10B5, device 0x2F31, bus 0x1B, slot 0x04, subsystem 0x51E1, tag 2
 * Each board powers up sampling (input mode 1) at 100,000 words/s in the pattern mode,
 * with FIFOs of 262,144 words and a 30 ms calibration that passes. Objects opened before a
 * reset are invalid after it. */
SIM_API void SIM_CALL Sim_Reset(void);

/* A clock in place of the system's steady clock, such as a test's virtual clock: the sample
 * clock, calibrations, DMA time-outs, call delays and the simulator's own thread (which
 * delivers notifications) all follow it. Called without the simulator's lock held, from any
 * thread that calls into the simulator. Nothing ends a sleep on it early, so the simulator's
 * thread and a waiting DMA transfer look at the time every millisecond of it.
 *   nowNs         the time, in nanoseconds, never going back
 *   sleepUntilNs  blocks the calling thread until the time reaches the deadline
 *   announceThread the simulator is about to start a thread of its own; returns a ticket
 *   enterThread   the first step of that thread, with the ticket */
typedef struct SimTimeSource {
    void* context;
    uint64_t (*nowNs)(void* context);
    void (*sleepUntilNs)(void* context, uint64_t deadlineNs);
    void* (*announceThread)(void* context);
    void (*enterThread)(void* context, void* ticket);
} SimTimeSource;

/* Installs a copy of the source (null: the system clock again) and resets as Sim_Reset does.
 * Refused, returning 0, once the simulator's own thread runs (the first board-access call or
 * Sim_RaiseSource starts it) or when a function is missing; 1 when installed. */
SIM_API int32_t SIM_CALL Sim_SetTimeSource(const SimTimeSource* source);

/* Events of the caller's own in place of the system's, such as a test's virtual-clock events
 * on Windows: a registered event is then set by calling setEvent with the handle its
 * NotifyObject carried (called with the simulator's lock held, from any of its threads).
 * Null: the system's events again. Install it before the first registration. */
typedef void (*SimEventSetter)(int64_t eventHandle);
SIM_API void SIM_CALL Sim_SetEventSetter(SimEventSetter setEvent);

/* A discrete-event clock, such as a fuzzer's: the simulator starts no thread of its own on
 * it but sets a timer for the next thing its thread would do (a notification to deliver, a
 * threshold crossing, a calibration's end), and a waiting DMA transfer sleeps until its words
 * are due or its time-out, woken early when a call changes what it waits for. The functions
 * are called with the simulator's lock held and must not block.
 *   currentThread  the calling thread, as wakeThread names it; null when the source does
 *                  not know it (its sleeps then look at the time every millisecond)
 *   wakeThread     ends that thread's sleepUntilNs at once, or its next one when it is not
 *                  asleep
 *   setTimer       replaces the timer: fire(argument) is to run once, when the time reaches
 *                  atNs, on any thread and without the simulator's lock held (UINT64_MAX:
 *                  none); fire may set the timer again */
typedef struct SimDiscreteTimeSource {
    SimTimeSource clock;
    void* (*currentThread)(void* context);
    void (*wakeThread)(void* context, void* thread);
    void (*setTimer)(void* context, uint64_t atNs, void (*fire)(void* argument), void* argument);
} SimDiscreteTimeSource;

/* As Sim_SetTimeSource, with every function of the discrete-event clock. */
SIM_API int32_t SIM_CALL Sim_SetDiscreteTimeSource(const SimDiscreteTimeSource* source);

/* Rig. Devices are numbered 0, 1, 2 ... in the order added; the find index is that number. */
SIM_API void SIM_CALL Sim_ClearDevices(void);
SIM_API int32_t SIM_CALL Sim_AddDevice(uint16_t vendorId, uint16_t deviceId, uint8_t bus,
                                       uint8_t slot, uint16_t subsystemId, uint32_t tag);
SIM_API int32_t SIM_CALL Sim_DeviceCount(void);

/* Fault injection: the countdown-th next call of the function (1 = the next) returns status;
 * persistent makes every later call return it too; countdown 0 disarms the function.
 * Injected calls have no other effect, but are counted and logged with that status. When a
 * function's fault and the any-call fault strike the same call, the function's status wins. */
SIM_API void SIM_CALL Sim_InjectFault(int32_t function, uint32_t countdown, int32_t persistent,
                                      uint32_t status);
/* Fails the countdown-th next board-access call of any function. */
SIM_API void SIM_CALL Sim_InjectFaultAnyCall(uint32_t countdown, uint32_t status);
SIM_API void SIM_CALL Sim_ClearFaults(void);
/* Each call of the function first sleeps ms milliseconds (without holding the simulator). */
SIM_API void SIM_CALL Sim_SetCallDelay(int32_t function, uint32_t ms);

/* Inspection. Counts and log cover calls since the last Sim_Reset or Sim_ClearCallLog;
 * the log keeps the first 65536 calls. */
SIM_API uint32_t SIM_CALL Sim_CallCount(int32_t function);
SIM_API uint32_t SIM_CALL Sim_TotalCallCount(void);
SIM_API uint32_t SIM_CALL Sim_CallLogSize(void);
SIM_API int32_t SIM_CALL Sim_GetCall(uint32_t index, SimCall* call); /* 1 = filled */
SIM_API void SIM_CALL Sim_ClearCallLog(void);

/* Registers, raw: no side effects, no call counted. */
SIM_API uint32_t SIM_CALL Sim_PeekRegister(int32_t device, uint32_t offset);
SIM_API void SIM_CALL Sim_PokeRegister(int32_t device, uint32_t offset, uint32_t value);

/* Board behaviour. */
SIM_API void SIM_CALL Sim_SetSampleRate(int32_t device, uint32_t wordsPerSecond);
SIM_API void SIM_CALL Sim_SetAutocal(int32_t device, uint32_t durationMs, uint32_t passed);
SIM_API void SIM_CALL Sim_SetDataMode(int32_t device, int32_t mode);
/* Both FIFOs of the board, 1 to 16,777,216 words; the oldest words that fit are kept. */
SIM_API void SIM_CALL Sim_SetFifoCapacity(int32_t device, uint32_t words);
/* Raises the board's local interrupt as if group's selected source occurred (tests);
 * nothing happens when the group selects no source. */
SIM_API void SIM_CALL Sim_RaiseSource(int32_t device, int32_t group);

SIM_API uint32_t SIM_CALL Sim_InputFifoCount(int32_t device);
SIM_API uint64_t SIM_CALL Sim_SamplesGenerated(int32_t device);
SIM_API uint64_t SIM_CALL Sim_SamplesDropped(int32_t device); /* lost to a full FIFO */
SIM_API uint32_t SIM_CALL Sim_ReadOutputFifo(int32_t device, uint32_t* words, uint32_t max);
/* Events set for the device's registrations: one per registration per interrupt. */
SIM_API uint32_t SIM_CALL Sim_NotificationsDelivered(int32_t device);
SIM_API int32_t SIM_CALL Sim_RegistrationCount(int32_t device);
SIM_API int32_t SIM_CALL Sim_OpenObjectCount(int32_t device);
SIM_API int32_t SIM_CALL Sim_DmaChannelIsOpen(int32_t device, int32_t channel);
/* Bridge enables: bit 0 local interrupt, bit 1 DMA channel 0, bit 2 DMA channel 1. */
SIM_API uint32_t SIM_CALL Sim_BridgeEnables(int32_t device);

/* A board's behaviour as set (by default, a settings file or the calls above). */
typedef struct SimBoardSettings {
    uint32_t sampleRate; /* words per second */
    int32_t dataMode;    /* SimDataMode */
    uint32_t autocalMs;
    uint32_t autocalPassed; /* 1 passes, 0 fails */
    uint32_t fifoWords;     /* each FIFO */
} SimBoardSettings;
SIM_API int32_t SIM_CALL Sim_GetBoardSettings(int32_t device, SimBoardSettings* settings);

/* Settings file (TOML; docs/simulator.md lists its keys). The first use of the simulator
 * applies the file that QVX_SIM_CONFIG names, else ZRebApi.sim.toml beside the simulator's
 * library, when there is one. Sim_LoadSettings goes back to the default rig (as Sim_Reset)
 * and applies the file at path, or the file of that search order when path is NULL. It
 * returns 1 when the file was applied (or, for NULL, none was found), and 0 when it cannot
 * be read (it is read only when it is a regular file of at most 1 MiB), nests deeper than 128
 * levels or holds a fault: the default rig stays (but for a replay key whose trace cannot be
 * read: every call then fails with SIM_STATUS_REPLAY_UNREADABLE), and every problem (file,
 * line, key) goes to the log file (QVX_SIM_LOG, else ZRebApi.sim.log in the temporary folder)
 * and to Sim_LastSettingsMessage, for the caller to show; only the file applied at the first
 * use, which has no caller to tell, also goes to standard error. */
SIM_API int32_t SIM_CALL Sim_LoadSettings(const char* path);
/* Copies the last load's problems (empty after a good load) into buffer, NUL-terminated and
 * cut to size bytes; returns the message's full length. */
SIM_API uint32_t SIM_CALL Sim_LastSettingsMessage(char* buffer, uint32_t size);

/* Replay of a trace recorded by the tracing board-access library (docs/trace.md): the
 * simulator answers each board-access call with the recorded status and records after the
 * call, sets the recorded notifications at their moments after the calls they followed (on
 * the simulator's clock) and fills transfers from the board with the recorded words, or with
 * the pattern continued from the first word where only a checksum was kept. A call that is not
 * the next recorded one (another function, other arguments, past the end) departs: it is
 * answered with SIM_STATUS_REPLAY_DEPARTED and counted; the first departure is reported on
 * standard error, in the log file and as the last replay message, naming its trace position
 * and the difference, and the calls that followed it are counted there. The replay announces
 * itself on standard error at its first call (the trace, its calls and threads). A replay
 * whose trace cannot be read answers every call with SIM_STATUS_REPLAY_UNREADABLE, saying so
 * at the first: it never falls back to the simulated boards.
 * The control API works as usual: calls are counted and logged, injected faults and delays
 * apply on top of the trace. The first use of the simulator replays the trace that
 * QVX_SIM_REPLAY names, else the one the settings file's replay key names; Sim_Reset ends a
 * replay.
 * Sim_StartReplay goes back to the default rig (as Sim_Reset) and replays the trace at path:
 * 1 when it was read, else 0, the reason as the last replay message, and every board-access
 * call answered with SIM_STATUS_REPLAY_UNREADABLE until Sim_Reset. */
SIM_API int32_t SIM_CALL Sim_StartReplay(const char* path);
/* Calls the replay could not answer from its trace since it started (those that departed,
 * or every call when the trace cannot be read; 0 without a replay), and recorded calls not
 * yet replayed. */
SIM_API uint32_t SIM_CALL Sim_ReplayDepartures(void);
SIM_API uint32_t SIM_CALL Sim_ReplayCallsLeft(void);
/* The first departure with the count of the calls that followed it, else what the trace's
 * loading found (a torn end, lost records, a file that cannot be read), as
 * Sim_LastSettingsMessage copies its message; empty when none. */
SIM_API uint32_t SIM_CALL Sim_LastReplayMessage(char* buffer, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif /* ZREB_SIM_H */
