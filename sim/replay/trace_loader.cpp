// A trace file into the replay's form: calls in the order they began, each notification placed
// after the end of the call begun last before it.
#include "trace_loader.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "crc32.h"
#include "trace_reader.h"

namespace zreb::sim::replay {
namespace {

using qvx::trace::CallRecord;
using qvx::trace::SectionKind;

// The call's parameters by their place in its export, as the record keeps them.
void TakeArguments(const CallRecord& record, RecordedCall& call) {
    const uint64_t* args = record.fixed.args;
    auto nullIf = [&](int place, uint32_t bit) {
        if (args[place] == 0) call.nullPointers |= bit;
    };
    switch (call.function) {
        case SIM_DEVICE_FIND:
            nullIf(0, kNullKey);
            call.deviceIndex = static_cast<uint32_t>(args[1]);
            break;
        case SIM_DEVICE_OPEN:
            nullIf(0, kNullKey);
            nullIf(1, kNullObject);
            break;
        case SIM_BAR_READ:
        case SIM_BAR_WRITE:
            nullIf(0, kNullObject);
            call.space = static_cast<uint32_t>(args[1]);
            call.offset = static_cast<uint32_t>(args[2]);
            nullIf(3, kNullBuffer);
            call.byteCount = static_cast<uint32_t>(args[4]);
            call.accessCode = static_cast<uint32_t>(args[5]);
            call.finalFlag = static_cast<uint32_t>(args[6]);
            break;
        case SIM_INTERRUPT_ENABLE:
        case SIM_INTERRUPT_DISABLE:
            nullIf(0, kNullObject);
            nullIf(1, kNullSelection);
            break;
        case SIM_REGISTER_NOTIFICATION:
            nullIf(0, kNullObject);
            nullIf(1, kNullSelection);
            nullIf(2, kNullNotify);
            break;
        case SIM_CANCEL_NOTIFICATION:
            nullIf(0, kNullObject);
            nullIf(1, kNullNotify);
            break;
        case SIM_DMA_CHANNEL_OPEN:
            nullIf(0, kNullObject);
            call.channel = static_cast<uint32_t>(args[1]);
            nullIf(2, kNullProperties);
            break;
        case SIM_DMA_TRANSFER:
            nullIf(0, kNullObject);
            call.channel = static_cast<uint32_t>(args[1]);
            nullIf(2, kNullDescriptor);
            call.timeoutMs = args[3];
            break;
        default:
            nullIf(0, kNullObject);
            call.channel = static_cast<uint32_t>(args[1]);
            break;
    }
}

void TakeWords(const CallRecord& record, RecordedCall& call) {
    if (record.Has(SectionKind::kDmaWords)) {
        call.words.kept = RecordedWords::Kept::kAll;
        call.words.words = record.dmaWords;
    } else if (record.Has(SectionKind::kDmaSummary)) {
        call.words.kept = RecordedWords::Kept::kChecksum;
        call.words.count = record.dmaSummary.wordCount;
        call.words.first = record.dmaSummary.firstWord;
        call.words.last = record.dmaSummary.lastWord;
        call.words.checksum = record.dmaSummary.crc32;
    }
}

struct PendingNotification {
    uint64_t lastCallBegun;
    uint64_t timeNs;
    int64_t eventHandle;
};

}  // namespace

uint32_t WordsChecksum(const uint32_t* words, std::size_t count) {
    return qvx::trace::Crc32(words, count * sizeof(uint32_t));
}

bool LoadTrace(const std::string& path, ReplayTrace& trace, std::string& problem,
               std::string& notes) {
    qvx::trace::TraceReader reader;
    if (!reader.Open(path)) {
        problem = reader.Problem();
        return false;
    }
    trace = ReplayTrace{};
    trace.name = path;
    std::map<uint64_t, RecordedCall> calls;  // by the order they began
    std::vector<PendingNotification> notifications;
    uint64_t dropped = 0;
    qvx::trace::TraceRecord record;
    for (;;) {
        const qvx::trace::ReadResult result = reader.Next(record);
        if (result == qvx::trace::ReadResult::kEnd) break;
        if (result == qvx::trace::ReadResult::kError) {
            problem = reader.Problem();
            return false;
        }
        if (result != qvx::trace::ReadResult::kRecord) {
            notes += "the trace ends in a " + std::string(qvx::trace::ReadResultName(result)) +
                     " record at byte " + std::to_string(reader.ProblemOffset()) + " (" +
                     reader.Problem() + "): the calls before it are replayed\n";
            break;
        }
        if (record.kind == qvx::trace::RecordKind::kCall) {
            const CallRecord& source = record.call;
            if (source.fixed.function >= qvx::trace::kTraceFunctionCount) continue;
            RecordedCall call;
            call.function = static_cast<SimFunction>(source.fixed.function);
            call.callIndex = source.fixed.callIndex;
            call.thread = source.fixed.threadId;
            call.status = source.fixed.status;
            call.startNs = source.fixed.startNs;
            call.durationNs = source.fixed.durationNs;
            TakeArguments(source, call);
            call.records = source;
            TakeWords(source, call);
            calls[source.fixed.callIndex] = std::move(call);
        } else if (record.kind == qvx::trace::RecordKind::kNotification) {
            const qvx::trace::NotificationPayload& note = record.notification;
            notifications.push_back(
                PendingNotification{note.lastCallBegun, note.timeNs, note.callerEventHandle});
        } else if (record.kind == qvx::trace::RecordKind::kDropped) {
            dropped = std::max(dropped, record.dropped.totalDropped);
        }
    }
    std::map<uint64_t, uint32_t> position;  // callIndex to its place in trace.calls
    for (auto& [callIndex, call] : calls) {
        position[callIndex] = static_cast<uint32_t>(trace.calls.size());
        trace.calls.push_back(std::move(call));
    }
    for (const PendingNotification& note : notifications) {
        RecordedNotification placed;
        placed.eventHandle = note.eventHandle;
        placed.delayNs = note.timeNs;
        const auto anchor = position.find(note.lastCallBegun);
        if (anchor != position.end()) {
            placed.afterCall = anchor->second;
            const RecordedCall& call = trace.calls[anchor->second];
            const uint64_t callEnd = call.startNs + call.durationNs;
            placed.delayNs = note.timeNs > callEnd ? note.timeNs - callEnd : 0;
        }
        trace.notifications.push_back(placed);
    }
    if (dropped != 0) {
        notes += "the tracer lost " + std::to_string(dropped) +
                 " records to a full queue: the replay departs where calls are missing\n";
    }
    return true;
}

}  // namespace zreb::sim::replay
