/* QVX Tarnel: the public C interface of "QVX Tarnel.dll".
 *
 * Conventions every export follows:
 *  - Plain C functions, unmangled names, caller-cleans (__cdecl) on 32-bit Windows.
 *    Every argument and result is 32 bits wide there: an integer or a pointer.
 *  - Argument order: board number first, the caller's error cluster last; the
 *    exceptions are QVX_Get_Handle (cluster first), the register and control
 *    operations (cluster second) and the exports that take no cluster at all.
 *  - Board numbers are 1 to 10, as numbered by the last QVX_FindBoards. A number
 *    outside that range is refused with code 518 "Invalid Board Number ".
 *  - Failures fill the caller's ErrorCluster (status 1, a code, a source text);
 *    success leaves the cluster exactly as it was passed in. Nothing is thrown,
 *    logged or kept per thread. The caller owns the cluster, its text handle, its
 *    buffers and arrays; the library never frees anything the caller passed.
 *  - Calls must not overlap: the host serialises them (in LabVIEW, configure the
 *    Call Library Function nodes to run in the UI thread, or keep them in one chain).
 */
#ifndef QVX_TARNEL_H
#define QVX_TARNEL_H

#include <stdint.h>

#if defined(_WIN32)
#define QVX_CALL __cdecl
#else
#define QVX_CALL
#endif

#if !defined(_WIN32) && defined(__GNUC__)
#define QVX_API __attribute__((visibility("default")))
#else
#define QVX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A LabVIEW string handle, in LabVIEW's layout but under names of this library's own (so the
 * header can sit beside LabVIEW's): a 32-bit byte count followed by that many bytes, no terminator.
 */
typedef struct QvxString {
    int32_t cnt;
    uint8_t str[1];
} QvxString, *QvxStringPtr, **QvxStringHandle;

#pragma pack(push, 1)
/* LabVIEW's error cluster as it lies in memory: 9 bytes on 32-bit Windows, no gaps. */
typedef struct ErrorCluster {
    uint8_t status;         /* 0 = no error; the library writes 1 */
    int32_t code;           /* error code */
    QvxStringHandle source; /* source text, owned by LabVIEW's memory manager */
} ErrorCluster;
#pragma pack(pop)

/* Notification record owned by the caller: bytes 0-15 belong to the board-access
 * library; bytes 16-23 hold the event handle, sign-extended to 64 bits. The board-access
 * interface declares the same 24-byte record under the same guard. */
#ifndef QVX_NOTIFY_OBJECT_DECLARED
#define QVX_NOTIFY_OBJECT_DECLARED
typedef struct NotifyObject {
    uint8_t driverPart[16];
    int64_t eventHandle;
} NotifyObject;
#endif

/* The values QVX_Get_Status fills, by index; the order is fixed, later versions only append.
 * QVX_Get_Status_Name gives each value's name: the enumerator's name after QVX_STATUS_ in
 * lower case, the name the run description gives the value. */
typedef enum QvxStatusIndex {
    QVX_STATUS_TRANSFERS_COMPLETED = 0, /* transfers with a non-zero result */
    QVX_STATUS_WORDS_DELIVERED = 1,     /* words delivered to the caller */
    QVX_STATUS_WAITS_FAILED = 2,        /* transfer waits that timed out or failed */
    QVX_STATUS_BLOCKS_REFUSED = 3,      /* "Wait & Xfer - Block too Large " */
    QVX_STATUS_BUFFERS_HANDED = 4,      /* capture buffers handed to the log writer */
    QVX_STATUS_WORDS_HANDED = 5,
    QVX_STATUS_BUFFERS_WRITTEN = 6,
    QVX_STATUS_WORDS_WRITTEN = 7,
    QVX_STATUS_BUFFERS_NOT_WRITTEN = 8, /* too slow, failed write, writer given up or stopped */
    QVX_STATUS_WORDS_NOT_WRITTEN = 9,
    QVX_STATUS_TOO_SLOW_REPORTS = 10, /* "Wait & Xfer - File Write too Slow " */
    QVX_STATUS_FAILED_WRITES = 11,    /* failed writes, flushes and closes of log files */
    QVX_STATUS_WRITER_STATE = 12,     /* 0 none, 1 running, 2 stopped by the engine, 3 given up */
    QVX_STATUS_LOG_FILES_LISTED = 13,
    QVX_STATUS_CURRENT_FILE_INDEX = 14, /* from 0 */
    QVX_STATUS_CURRENT_FILE_WORDS = 15,
    QVX_STATUS_WAITS_FOUND_SIGNALLED = 16, /* the interrupt came before the wait: host behind */
    QVX_STATUS_LOG_DEPTH = 17,             /* ring buffers the next set-up allocates */
    QVX_STATUS_WORDS_DMA_FAILED = 18,
    QVX_STATUS_BUFFERS_WAITING = 19,      /* handed, not yet taken by the writer, now */
    QVX_STATUS_MOST_BUFFERS_WAITING = 20, /* the most handed and not yet taken at once */
    QVX_STATUS_WRITERS_GIVEN_UP = 21,     /* after 2,000 ms without progress */
    QVX_STATUS_GIVEN_UP_WRITERS_IN_WRITE = 22,
    QVX_STATUS_TRANSFERS_WITHOUT_SETUP = 23, /* "Must Run Setup Interrupts First " */
    QVX_STATUS_SETUPS_COMPLETED = 24,
    QVX_STATUS_RING_BUFFERS = 25,                   /* allocated now, 0 when none */
    QVX_STATUS_RUN_DESCRIPTION_WRITE_FAILURES = 26, /* "Run Description - Write Failed " */
    QVX_STATUS_COUNT = 27                           /* the number of values of this version */
} QvxStatusIndex;

/* A buffer of this many bytes holds every status name and its terminating zero. */
#define QVX_STATUS_NAME_SIZE 64

/* Discovery: writes the report into report (at least 771 bytes); returns the board count. */
QVX_API int32_t QVX_CALL QVX_FindBoards(char* report);

/* Handles and register access. */
QVX_API int32_t QVX_CALL QVX_Get_Handle(ErrorCluster* error, int32_t board);
QVX_API int32_t QVX_CALL QVX_Close_Handle(int32_t board, ErrorCluster* error);
QVX_API uint32_t QVX_CALL QVX_Read_Local32(int32_t board, ErrorCluster* error, uint32_t offset);
QVX_API int32_t QVX_CALL QVX_Write_Local32(int32_t board, ErrorCluster* error, uint32_t offset,
                                           uint32_t value);

/* Board control: each returns 512 when its final register write succeeded. */
QVX_API int32_t QVX_CALL QVX_Initialize(int32_t board, ErrorCluster* error);
QVX_API int32_t QVX_CALL QVX_Initiate_Autocal(int32_t board, ErrorCluster* error);
QVX_API int32_t QVX_CALL QVX_Set_Input_Mode(int32_t board, ErrorCluster* error, int32_t mode);
QVX_API int32_t QVX_CALL QVX_Set_Output_Mode(int32_t board, ErrorCluster* error, int32_t mode);
QVX_API int32_t QVX_CALL QVX_Clear_Input_Buffer(int32_t board, ErrorCluster* error);
QVX_API int32_t QVX_CALL QVX_Clear_Output_Buffer(int32_t board, ErrorCluster* error);
QVX_API int32_t QVX_CALL QVX_Set_Active_Channels(int32_t board, ErrorCluster* error,
                                                 int32_t selection, int32_t channelValue);

/* Blocking autocalibration: 0 or 1 (the calibration status), 170 time-out, 85 no event. */
QVX_API int32_t QVX_CALL QVX_Autocal(int32_t board, ErrorCluster* error);

/* Interrupts. */
QVX_API int32_t QVX_CALL QVX_EnableInterrupt(int32_t board, int32_t selection, int32_t dmaFlag,
                                             int32_t bridgeFlag, ErrorCluster* error);
QVX_API int32_t QVX_CALL QVX_DisableInterrupt(int32_t board, int32_t selection, int32_t dmaFlag,
                                              ErrorCluster* error);
QVX_API int32_t QVX_CALL QVX_CheckInterruptStatus(int32_t board, int32_t mask, ErrorCluster* error);
QVX_API int32_t QVX_CALL QVX_Register_Interrupt_Notify(int32_t board, NotifyObject* notify,
                                                       int32_t channelSelector, int32_t dmaFlag,
                                                       ErrorCluster* error);
QVX_API int32_t QVX_CALL QVX_Cancel_Interrupt_Notify(int32_t board, NotifyObject* notify,
                                                     ErrorCluster* error);

/* DMA. Transfers return the word count after success, 0 after a failure. */
QVX_API int32_t QVX_CALL QVX_Open_DMA_Channel(int32_t board, int32_t channel, ErrorCluster* error);
QVX_API int32_t QVX_CALL QVX_DMA_FROM_Buffer(int32_t board, int32_t channel, int32_t words,
                                             uint32_t* buffer, ErrorCluster* error);
QVX_API int32_t QVX_CALL QVX_DMA_TO_Buffer(int32_t board, int32_t channel, int32_t words,
                                           const uint32_t* buffer, ErrorCluster* error);
QVX_API int32_t QVX_CALL QVX_Close_DMA_Channel(int32_t board, int32_t channel, ErrorCluster* error);

/* Acquisition. boardB 0 = single board. */
QVX_API int32_t QVX_CALL QVX_Setup_Interrupts(int32_t boardA, int32_t boardB, int32_t reserved,
                                              ErrorCluster* error);
QVX_API int32_t QVX_CALL QVX_Wait_For_Interrupt(int32_t boardA, int32_t boardB);
QVX_API uint32_t QVX_CALL QVX_Wait_And_Transfer(int32_t boardA, int32_t boardB, int32_t dmaChannelA,
                                                int32_t dmaChannelB, uint32_t wordsA,
                                                uint32_t wordsB, uint32_t* data,
                                                ErrorCluster* error);

/* Logging. */
QVX_API int32_t QVX_CALL QVX_Open_Log_File(const char* fileName, ErrorCluster* error);
QVX_API void QVX_CALL QVX_Close_Log_File(void);

/* Additions of this library.
 * QVX_Get_Status: fills values[0 .. min(count, N)) with the status counters, in
 * QvxStatusIndex order, and returns N. Never blocks, never reports; may be called at any
 * time, also while logging runs. */
QVX_API int32_t QVX_CALL QVX_Get_Status(uint64_t* values, int32_t count);
/* Writes the name of status value index (0 .. QVX_STATUS_COUNT - 1) into name, a buffer of
 * size bytes, with its terminating zero. Returns 512, or 0 when refused with 513: an index
 * out of range, no buffer, or a size too small for the name (the buffer then holds an empty
 * string when size is at least 1). Like QVX_Get_Status it may be called at any time. */
QVX_API int32_t QVX_CALL QVX_Get_Status_Name(int32_t index, char* name, int32_t size,
                                             ErrorCluster* error);
/* Back to the state of a fresh load (the board table stays): 512 or the first failure. */
QVX_API int32_t QVX_CALL QVX_Reset(ErrorCluster* error);
/* Capture buffers in the logging ring, 2 to 64 (2 by default), from the next set-up on.
 * Returns the setting in force; refused with 513 "Set Log Depth " while a writer runs. */
QVX_API int32_t QVX_CALL QVX_Set_Log_Depth(int32_t buffers, ErrorCluster* error);
/* The run description "<first log file>.run.json" that the library writes beside a run's log
 * files (see the log format notes). QVX_Set_Run_Property records a string property in the
 * current run's description, or the next run's when none is on: names of 1 to 64 characters
 * of A-Z a-z 0-9 _ . -, values of at most 4,096 bytes, up to 256 names; a name set again gets
 * the new value. The properties are cleared when a run ends. Returns 512, or 0 when refused
 * (513). QVX_Set_Run_Description: 1 writes descriptions (the default), 0 writes none, from
 * the next run on; returns 512, or 0 for any other value (513). */
QVX_API int32_t QVX_CALL QVX_Set_Run_Property(const char* name, const char* value,
                                              ErrorCluster* error);
QVX_API int32_t QVX_CALL QVX_Set_Run_Description(int32_t enabled, ErrorCluster* error);

/* Names the module that holds LabVIEW's memory manager (a module handle: HMODULE on
 * Windows, a dlopen handle elsewhere). Call it before the first report, or not at all. */
QVX_API void QVX_CALL SetLVRTModule(void* module);

#ifdef __cplusplus
}
#endif

#endif /* QVX_TARNEL_H */
