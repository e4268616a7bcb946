// The binary layout of a board-access trace: the file header, the framed records and their
// payloads. Every field is little-endian and fixed-size; docs/trace.md lists them key by key.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "board_calls.h"

static_assert(std::endian::native == std::endian::little,
              "the trace layout is written by copying these structs");

namespace qvx::trace {

// ---- File header -------------------------------------------------------------------------
// A trace file is one FileHeader followed by records, appended in the order written.

inline constexpr char kTraceMagic[8] = {'Q', 'V', 'X', 'T', 'R', 'A', 'C', 'E'};
inline constexpr uint32_t kTraceFormatVersion = 1;

struct FileHeader {
    char magic[8];            // kTraceMagic
    uint32_t formatVersion;   // kTraceFormatVersion
    uint32_t headerBytes;     // sizeof(FileHeader): records start here
    char libraryVersion[16];  // the tracer's version, NUL-padded ("1.2.0")
    char host[64];            // the computer's name, NUL-padded, cut to 63 bytes
    uint64_t startUnixNs;     // wall clock when the trace began, ns since 1970-01-01 UTC
    uint32_t dmaWordLimit;    // transfers up to this many words keep every word
    uint32_t pointerBits;     // 32 or 64: the width of the addresses in call arguments
    uint32_t processId;       // the traced process
    uint32_t reserved[2];     // zero
    uint32_t headerCrc;       // CRC-32 of the bytes before this field
};
static_assert(sizeof(FileHeader) == 128);
static_assert(offsetof(FileHeader, startUnixNs) == 96);
static_assert(offsetof(FileHeader, headerCrc) == 124);

// ---- Record framing ----------------------------------------------------------------------
// Every record: RecordHeader, payload, then a CRC-32 of header and payload. A record whose
// length runs past the end of the file, or whose CRC does not match, is a torn (or corrupt)
// record: the reader stops there and names its byte offset.

enum class RecordKind : uint16_t {
    kCall = 1,          // one board-access call: CallFixed, then sections
    kNotification = 2,  // an event the board-access library set: NotificationPayload
    kDropped = 3,       // trace records lost to a full queue: DroppedPayload
    kTarget = 4,        // which library the tracer forwards to: TargetPayload, then the path
    kEnd = 5,           // the host ended in order and every record was written: EndPayload
};

struct RecordHeader {
    uint32_t length;  // bytes of the whole record: header, payload and the trailing CRC
    uint16_t kind;    // RecordKind
    uint16_t reserved;
};
static_assert(sizeof(RecordHeader) == 8);

inline constexpr uint32_t kRecordCrcBytes = 4;
// Lengths are multiples of 4 (payloads are padded with zeros) and at most this: anything
// longer is corruption, not a record.
inline constexpr uint32_t kMaxRecordBytes = 64u << 20;

// ---- Call records ------------------------------------------------------------------------

// A call record's function is the call table's number (ZrebFunction, board_access_calls.h);
// zreb::kBoardCalls names it and its parameters.

// args[i] is the call's i-th parameter as passed: addresses as their value, integers
// zero-extended; unused entries are zero. The sections that follow hold what the pointers
// pointed to.
inline constexpr uint32_t kCallArgCount = zreb::kMostParameters;

struct CallFixed {
    uint64_t callIndex;   // 0, 1, 2 ... in the order the calls began
    uint64_t startNs;     // monotonic, from the trace's start
    uint64_t durationNs;  // monotonic, from entering the real function to its return
    uint32_t threadId;    // the OS's id of the calling thread
    uint16_t function;    // ZrebFunction
    uint16_t sectionCount;
    uint32_t status;    // what the real function returned (512 = success)
    uint32_t reserved;  // zero
    uint64_t args[kCallArgCount];
};
static_assert(sizeof(CallFixed) == 104);

// A section: SectionHeader, then `bytes` bytes, then zeros up to a multiple of 4.
enum class SectionKind : uint16_t {
    kKeyBefore = 1,  // DeviceKey, 60 bytes
    kKeyAfter = 2,
    kDeviceBefore = 3,  // DeviceObject, 392 bytes
    kDeviceAfter = 4,
    kSelectionBefore = 5,  // InterruptSelection, 12 bytes
    kSelectionAfter = 6,
    kNotifyBefore = 7,  // NotifyObject, 24 bytes, as the caller sees it
    kNotifyAfter = 8,
    kPropertiesBefore = 9,  // DmaChannelProperties, 4 bytes
    kPropertiesAfter = 10,
    kDescriptorBefore = 11,  // DmaTransferDescriptor, 24 bytes
    kDescriptorAfter = 12,
    kBarData = 13,     // the BAR buffer after a successful call, up to kBarDataLimit bytes
    kDmaWords = 14,    // every word a successful transfer moved
    kDmaSummary = 15,  // DmaSummary, in place of kDmaWords
};
inline constexpr uint16_t kSectionKindCount = 16;  // kinds are 1 to 15

// The sections of each record of the call table: before = 1 + 2 * record, after = one more.
constexpr SectionKind SectionBefore(zreb::BoardRecord record) {
    return static_cast<SectionKind>(1 + 2 * static_cast<uint16_t>(record));
}
constexpr SectionKind SectionAfter(zreb::BoardRecord record) {
    return static_cast<SectionKind>(2 + 2 * static_cast<uint16_t>(record));
}
static_assert(SectionBefore(zreb::BoardRecord::kKey) == SectionKind::kKeyBefore);
static_assert(SectionAfter(zreb::BoardRecord::kDevice) == SectionKind::kDeviceAfter);
static_assert(SectionBefore(zreb::BoardRecord::kSelection) == SectionKind::kSelectionBefore);
static_assert(SectionAfter(zreb::BoardRecord::kNotify) == SectionKind::kNotifyAfter);
static_assert(SectionBefore(zreb::BoardRecord::kProperties) == SectionKind::kPropertiesBefore);
static_assert(SectionAfter(zreb::BoardRecord::kDescriptor) == SectionKind::kDescriptorAfter);

struct SectionHeader {
    uint16_t kind;   // SectionKind
    uint16_t flags;  // SectionFlag bits
    uint32_t bytes;  // bytes of data that follow, before the padding
};
static_assert(sizeof(SectionHeader) == 8);

enum SectionFlag : uint16_t {
    // An "after" record equal to its "before" record: no bytes follow; read the before one.
    kSectionSameAsBefore = 0x0001,
    // kBarData: the buffer was longer than kBarDataLimit; only its first bytes are kept.
    kSectionTruncated = 0x0002,
};

inline constexpr uint32_t kBarDataLimit = 256;

// Why a transfer's words were summed rather than kept.
enum class SummaryReason : uint32_t {
    kBeyondLimit = 1,  // more words than the header's dmaWordLimit
    kNoRoom = 2,       // the tracer's word buffers were all in use (a burst of transfers)
};

struct DmaSummary {
    uint32_t wordCount;
    uint32_t crc32;  // CRC-32 of the words' bytes in memory order
    uint32_t firstWord;
    uint32_t lastWord;
    uint32_t reason;  // SummaryReason
};
static_assert(sizeof(DmaSummary) == 20);

// ---- Other records -----------------------------------------------------------------------

// No call had begun yet.
inline constexpr uint64_t kNoCall = UINT64_MAX;

struct NotificationPayload {
    uint64_t timeNs;            // when the library set the event, from the trace's start
    uint64_t lastCallBegun;     // callIndex of the last call begun by then, or kNoCall
    uint64_t registrationCall;  // callIndex of the ZR_RegisterForNotification that made it
    int64_t callerEventHandle;  // the caller's event, which the tracer set in turn
    uint32_t setCount;          // 1, 2, 3 ... per registration
    uint32_t reserved;          // zero
};
static_assert(sizeof(NotificationPayload) == 40);

struct DroppedPayload {
    uint64_t timeNs;          // when the loss was noted
    uint64_t droppedRecords;  // records lost since the previous note
    uint64_t totalDropped;    // records lost since the trace began
};
static_assert(sizeof(DroppedPayload) == 24);

struct TargetPayload {
    uint32_t loaded;     // 1 when the library was loaded and has the twelve functions
    uint32_t standIn;    // 1 when it offers the front-module extension: a stand-in (the simulator)
    uint32_t pathBytes;  // bytes of the path that follow (no NUL), then zero padding
    uint32_t reserved;
};
static_assert(sizeof(TargetPayload) == 16);

// Written last when the process ends in order. A trace without it stopped abruptly: the
// host crashed or was killed (the records before are still whole).
struct EndPayload {
    uint64_t timeNs;        // from the trace's start
    uint64_t callCount;     // calls begun in all
    uint64_t totalDropped;  // records lost to a full queue in all
};
static_assert(sizeof(EndPayload) == 24);

// Records before and after a call: which sections each function's record carries is fixed
// per function, see docs/trace.md.

}  // namespace qvx::trace
