// A trace as the replay uses it: each recorded board-access call with its arguments, the
// records it saw before and after, its status and thread, and the notifications set between
// the calls. Filled from a trace file (trace_loader.h) or, in tests, built in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board_access.h"
#include "board_calls.h"
#include "trace_format.h"
#include "zreb_sim.h"

namespace zreb::sim::replay {

// The words a transfer from the board moved: all of them, or past the tracer's size limit
// only their count, checksum, first and last word.
struct RecordedWords {
    enum class Kept { kNothing, kAll, kChecksum };
    Kept kept = Kept::kNothing;
    std::vector<uint32_t> words;  // kAll
    uint32_t count = 0;           // kChecksum
    uint32_t first = 0;
    uint32_t last = 0;
    uint32_t checksum = 0;
};

// The records before and after a call, as the trace kept them; an "after" record the trace did
// not keep is left as the caller has it. Device keys and objects, large and the same call after
// call, are kept once in the trace's pools and named here by their place there.
struct CallRecords {
    static constexpr uint32_t kNotKept = UINT32_MAX;
    uint32_t present = 0;  // bit (1 << SectionKind) for each record kept
    uint32_t keyBefore = kNotKept, keyAfter = kNotKept;        // ReplayTrace::keys
    uint32_t objectBefore = kNotKept, objectAfter = kNotKept;  // ReplayTrace::objects
    InterruptSelection selectionBefore{}, selectionAfter{};
    NotifyObject notifyBefore{}, notifyAfter{};
    DmaChannelProperties propertiesBefore{}, propertiesAfter{};
    DmaTransferDescriptor descriptorBefore{}, descriptorAfter{};
    uint32_t barWord = 0;  // with kBarData: the BAR buffer's word after the call

    bool Has(qvx::trace::SectionKind kind) const {
        return (present & (1u << static_cast<unsigned>(kind))) != 0;
    }
};

// One call as recorded: its arguments by place as the trace keeps them (a pointer's value says
// only whether it was null), and what the call saw and returned.
struct RecordedCall : zreb::CallArguments {
    uint64_t callIndex = 0;  // the trace's own number, as qvx_trace shows it (#17)
    uint32_t thread = 0;     // the recording's own thread number
    uint32_t status = 0;
    uint64_t startNs = 0;  // from the trace's start
    uint64_t durationNs = 0;

    CallRecords records;
    RecordedWords words;  // transfers from the board
};

// An event the board-access library set, placed after the end of the call begun last before it:
// the replay answers at once, so the host's own pace after the call keeps the event's place
// among its next calls. An event set while that call ran is set as the replay answers it.
struct RecordedNotification {
    static constexpr uint32_t kBeforeFirstCall = UINT32_MAX;
    uint32_t afterCall = kBeforeFirstCall;  // index into ReplayTrace::calls
    uint64_t delayNs = 0;                   // from that call's end (or the trace's start)
    int64_t eventHandle = 0;                // as the recording's NotifyObject carried it
};

struct ReplayTrace {
    std::string name;  // the file, for messages
    std::vector<RecordedCall> calls;
    std::vector<RecordedNotification> notifications;  // in the order they were set
    std::vector<DeviceKey> keys;                      // every distinct key, once
    std::vector<DeviceObject> objects;                // every distinct device object, once

    // A pooled record by its place; zeros for one not kept.
    const DeviceKey& Key(uint32_t place) const;
    const DeviceObject& Object(uint32_t place) const;
};

// The checksum the trace keeps of a long transfer's words (CRC-32 of their bytes).
uint32_t WordsChecksum(const uint32_t* words, std::size_t count);

}  // namespace zreb::sim::replay
