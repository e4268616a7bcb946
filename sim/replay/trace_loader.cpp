// A trace file into the replay's form: calls in the order they began, each notification placed
// after the end of the call begun last before it.
#include "trace_loader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "crc32.h"
#include "trace_reader.h"

namespace zreb::sim::replay {
namespace {

using qvx::trace::CallRecord;
using qvx::trace::SectionKind;

// Each distinct record once: a trace repeats the same few device objects and keys.
template <class Record>
class Pool {
  public:
    // Holds a reference to the trace's vector and numbers records by its size, so the vector must
    // outlive the pool and be filled through it alone: a record already there would not be found
    // again.
    explicit Pool(std::vector<Record>& records) : records_(records) {}
    // Records are equal when all their bytes are. The size taken before the push is the place the
    // new record will get: the first gets 0, the same bytes again give 0 with nothing added, and
    // the next distinct record gets 1.
    uint32_t Place(const Record& record) {
        const std::string bytes(reinterpret_cast<const char*>(&record), sizeof record);
        const auto [entry, added] = places_.emplace(bytes, static_cast<uint32_t>(records_.size()));
        if (added) records_.push_back(record);
        return entry->second;
    }

  private:
    std::vector<Record>& records_;
    std::unordered_map<std::string, uint32_t> places_;
};

struct Pools {
    explicit Pools(ReplayTrace& trace) : keys(trace.keys), objects(trace.objects) {}
    Pool<DeviceKey> keys;
    Pool<DeviceObject> objects;
};

// A key or object whose section is absent keeps the place kNotKept, which ReplayTrace::Key and
// Object answer with zeros.
CallRecords TakeRecords(const CallRecord& record, Pools& pools) {
    CallRecords kept;
    kept.present = record.present;
    if (record.Has(SectionKind::kKeyBefore)) kept.keyBefore = pools.keys.Place(record.keyBefore);
    if (record.Has(SectionKind::kKeyAfter)) kept.keyAfter = pools.keys.Place(record.keyAfter);
    if (record.Has(SectionKind::kDeviceBefore)) {
        kept.objectBefore = pools.objects.Place(record.deviceBefore);
    }
    if (record.Has(SectionKind::kDeviceAfter)) {
        kept.objectAfter = pools.objects.Place(record.deviceAfter);
    }
    // These small records are copied whether or not the trace kept them, so check the matching bit
    // in present before relying on one.
    kept.selectionBefore = record.selectionBefore;
    kept.selectionAfter = record.selectionAfter;
    kept.notifyBefore = record.notifyBefore;
    kept.notifyAfter = record.notifyAfter;
    kept.propertiesBefore = record.propertiesBefore;
    kept.propertiesAfter = record.propertiesAfter;
    kept.descriptorBefore = record.descriptorBefore;
    kept.descriptorAfter = record.descriptorAfter;
    // The word is whole, or not kept.
    if (record.Has(SectionKind::kBarData) && record.barDataBytes >= sizeof kept.barWord) {
        // Only the first four bytes are taken, however long the kept data is.
        std::memcpy(&kept.barWord, record.barData, sizeof kept.barWord);
    } else {
        // Clearing the bit makes Has(kBarData) false for data shorter than a word, so barWord's
        // zero is not taken for a recorded value.
        kept.present &= ~(1u << static_cast<unsigned>(SectionKind::kBarData));
    }
    return kept;
}

// The full words win over a summary. With neither section, kept stays kNothing.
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

// Notifications wait here until all calls are read and sorted, because a call's index in the trace
// is not final before that.
struct PendingNotification {
    uint64_t lastCallBegun;
    uint64_t timeNs;
    int64_t eventHandle;
};

}  // namespace

const DeviceKey& ReplayTrace::Key(uint32_t place) const {
    static const DeviceKey kNone{};
    return place < keys.size() ? keys[place] : kNone;
}

const DeviceObject& ReplayTrace::Object(uint32_t place) const {
    static const DeviceObject kNone{};
    return place < objects.size() ? objects[place] : kNone;
}

// The count is in words and the CRC runs over bytes, so 3 words cover 12 bytes.
uint32_t WordsChecksum(const uint32_t* words, std::size_t count) {
    return qvx::trace::Crc32(words, count * sizeof(uint32_t));
}

bool LoadTrace(const std::string& path, ReplayTrace& trace, std::string& problem,
               std::string& notes) {
    qvx::trace::TraceReader reader;
    if (!reader.Open(path, kLargestReplayTrace)) {
        problem = reader.Problem();
        return false;
    }
    trace = ReplayTrace{};
    trace.name = path;
    Pools pools(trace);
    std::vector<PendingNotification> notifications;
    uint64_t dropped = 0;
    bool ended = false;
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
            if (!zreb::IsBoardFunction(source.fixed.function)) continue;
            RecordedCall call;
            call.function = source.Function();
            std::copy(std::begin(source.fixed.args), std::end(source.fixed.args),
                      std::begin(call.args));
            call.callIndex = source.fixed.callIndex;
            call.thread = source.fixed.threadId;
            call.status = source.fixed.status;
            call.startNs = source.fixed.startNs;
            call.durationNs = source.fixed.durationNs;
            call.records = TakeRecords(source, pools);
            TakeWords(source, call);
            trace.calls.push_back(std::move(call));
        } else if (record.kind == qvx::trace::RecordKind::kNotification) {
            const qvx::trace::NotificationPayload& note = record.notification;
            notifications.push_back(
                PendingNotification{note.lastCallBegun, note.timeNs, note.callerEventHandle});
        } else if (record.kind == qvx::trace::RecordKind::kDropped) {
            dropped = std::max(dropped, record.dropped.totalDropped);
        } else if (record.kind == qvx::trace::RecordKind::kEnd) {
            ended = true;
        }
    }
    // A torn end says so already.
    if (!ended && notes.empty()) {
        notes +=
            "the trace has no end record: the host stopped abruptly (it crashed or was "
            "killed), and its last calls may be missing\n";
    }
    // Records are written as calls end: put the calls back in the order they began.
    std::stable_sort(
        trace.calls.begin(), trace.calls.end(),
        [](const RecordedCall& a, const RecordedCall& b) { return a.callIndex < b.callIndex; });
    for (const PendingNotification& note : notifications) {
        RecordedNotification placed;
        placed.eventHandle = note.eventHandle;
        placed.delayNs = note.timeNs;
        const auto anchor = std::lower_bound(
            trace.calls.begin(), trace.calls.end(), note.lastCallBegun,
            [](const RecordedCall& call, uint64_t index) { return call.callIndex < index; });
        if (anchor != trace.calls.end() && anchor->callIndex == note.lastCallBegun) {
            placed.afterCall = static_cast<uint32_t>(anchor - trace.calls.begin());
            const RecordedCall& call = *anchor;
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
