/* Control API of the board simulator that stands in for ZRebApi.dll: the rig, fault
 * injection, inspection. Exported from the simulator library beside the twelve board-access
 * functions; tests and the tools call it, the product never does. */
#ifndef ZREB_SIM_H
#define ZREB_SIM_H

#include <stdint.h>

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

/* The board-access functions, numbered for fault injection, counts and the call log. */
typedef enum SimFunction {
    SIM_DEVICE_FIND = 0,
    SIM_DEVICE_OPEN,
    SIM_DEVICE_CLOSE,
    SIM_BAR_READ,
    SIM_BAR_WRITE,
    SIM_INTERRUPT_ENABLE,
    SIM_INTERRUPT_DISABLE,
    SIM_REGISTER_NOTIFICATION,
    SIM_CANCEL_NOTIFICATION,
    SIM_DMA_CHANNEL_OPEN,
    SIM_DMA_TRANSFER,
    SIM_DMA_CHANNEL_CLOSE,
    SIM_FUNCTION_COUNT
} SimFunction;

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
    SIM_STATUS_NO_DEVICE = 610         /* open with a key that names no device */
};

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
 * vendor between them. */
SIM_API void SIM_CALL Sim_Reset(void);

/* Rig. Devices are numbered 0, 1, 2 ... in the order added; the find index is that number. */
SIM_API void SIM_CALL Sim_ClearDevices(void);
SIM_API int32_t SIM_CALL Sim_AddDevice(uint16_t vendorId, uint16_t deviceId, uint8_t bus,
                                       uint8_t slot, uint16_t subsystemId, uint32_t tag);
SIM_API int32_t SIM_CALL Sim_DeviceCount(void);

/* Fault injection: the countdown-th next call of the function (1 = the next) returns status;
 * persistent makes every later call return it too. Injected calls have no other effect. */
SIM_API void SIM_CALL Sim_InjectFault(int32_t function, uint32_t countdown, int32_t persistent,
                                      uint32_t status);
/* Fails the countdown-th next board-access call of any function. */
SIM_API void SIM_CALL Sim_InjectFaultAnyCall(uint32_t countdown, uint32_t status);
SIM_API void SIM_CALL Sim_ClearFaults(void);
/* Each call of the function first sleeps ms milliseconds. */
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
SIM_API void SIM_CALL Sim_SetFifoCapacity(int32_t device, uint32_t words);
/* Raises the board's local interrupt as if group's selected source occurred (tests). */
SIM_API void SIM_CALL Sim_RaiseSource(int32_t device, int32_t group);

SIM_API uint32_t SIM_CALL Sim_InputFifoCount(int32_t device);
SIM_API uint64_t SIM_CALL Sim_SamplesGenerated(int32_t device);
SIM_API uint64_t SIM_CALL Sim_SamplesDropped(int32_t device); /* lost to a full FIFO */
SIM_API uint32_t SIM_CALL Sim_ReadOutputFifo(int32_t device, uint32_t* words, uint32_t max);
SIM_API uint32_t SIM_CALL Sim_NotificationsDelivered(int32_t device);
SIM_API int32_t SIM_CALL Sim_RegistrationCount(int32_t device);
SIM_API int32_t SIM_CALL Sim_OpenObjectCount(int32_t device);
SIM_API int32_t SIM_CALL Sim_DmaChannelIsOpen(int32_t device, int32_t channel);
/* Bridge enables: bit 0 local interrupt, bit 1 DMA channel 0, bit 2 DMA channel 1. */
SIM_API uint32_t SIM_CALL Sim_BridgeEnables(int32_t device);

#ifdef __cplusplus
}
#endif

#endif /* ZREB_SIM_H */
