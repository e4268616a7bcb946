// JSON lines through nlohmann-json: records with their sections as hexadecimal byte strings.
#include "trace_jsonl.h"

#include <nlohmann/json.hpp>

#include "call_text.h"
#include "crc32.h"

namespace qvx::trace::tool {
namespace {

using nlohmann::json;

// Renders the header, each record and a final problem as JSON objects, each on a single line
// without a newline. RecordJson chooses the fields by record kind and leaves calls to CallJson,
// which walks the section kinds and writes those the call carries, most of them as raw bytes
// through HexBytes. This table gives their keys and is indexed by the SectionKind number, so its
// order must follow that enumeration; index 0 is never looked up.
constexpr const char* kSectionNames[kSectionKindCount] = {
    "",
    "key_before",
    "key_after",
    "device_before",
    "device_after",
    "selection_before",
    "selection_after",
    "notify_before",
    "notify_after",
    "properties_before",
    "properties_after",
    "descriptor_before",
    "descriptor_after",
    "bar_data",
    "dma_words",
    "dma_summary",
};

// Bytes come out in memory order, high digit first: 0xAF gives "af", and a 32-bit 0x12345678
// stored little-endian gives "78563412". A size of zero gives an empty string without reading the
// data.
std::string HexBytes(const void* data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto* p = static_cast<const uint8_t*>(data);
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text += kDigits[p[i] >> 4];
        text += kDigits[p[i] & 15];
    }
    return text;
}

json CallJson(const CallRecord& call, bool allWords) {
    json j;
    // nlohmann's default object sorts its keys, so "args" is printed before "kind" whatever the
    // order of assignment here; readers must look fields up by name.
    j["kind"] = "call";
    j["index"] = call.fixed.callIndex;
    j["function"] = zreb::CallName(call.Function());
    j["thread"] = call.fixed.threadId;
    j["start_ns"] = call.fixed.startNs;
    j["duration_ns"] = call.fixed.durationNs;
    j["status"] = call.fixed.status;
    j["args"] = json::array();
    // Every argument slot is written, as a plain number, not just those the function has
    // parameters for as in CallArguments.
    for (uint64_t argument : call.fixed.args) j["args"].push_back(argument);
    // Made an object at once so that a call without sections gives {} instead of null.
    json sections = json::object();
    for (uint16_t k = 1; k < kSectionKindCount; ++k) {
        const auto kind = static_cast<SectionKind>(k);
        // An absent section gets no key at all, so a reader can tell it from one whose bytes are
        // all zero.
        if (!call.Has(kind)) continue;
        if (kind == SectionKind::kBarData) {
            sections[kSectionNames[k]] = {{"bytes", HexBytes(call.barData, call.barDataBytes)},
                                          {"truncated", call.barDataTruncated}};
        } else if (kind == SectionKind::kDmaWords) {
            // The checksum is computed here over the kept words, four bytes each. Count, crc32,
            // first and last use the same keys as the summary section below, so both kinds can be
            // read alike.
            json words{{"count", call.dmaWords.size()},
                       {"crc32", Crc32(call.dmaWords.data(), call.dmaWords.size() * 4)}};
            // An empty section has no first or last word to take, so it carries only the count and
            // the checksum.
            if (!call.dmaWords.empty()) {
                words["first"] = call.dmaWords.front();
                words["last"] = call.dmaWords.back();
            }
            if (allWords) words["words"] = call.dmaWords;
            sections[kSectionNames[k]] = words;
        } else if (kind == SectionKind::kDmaSummary) {
            const DmaSummary& s = call.dmaSummary;
            sections[kSectionNames[k]] = {
                {"count", s.wordCount},
                {"crc32", s.crc32},
                {"first", s.firstWord},
                {"last", s.lastWord},
                {"reason", s.reason == static_cast<uint32_t>(SummaryReason::kNoRoom)
                               ? "no_room"
                               : "beyond_limit"}};
        } else {
            // The kinds without a branch of their own are dumped as the bytes of their field, so
            // this output follows the memory layout of those structures.
            const SectionField field = call.Field(kind);
            sections[kSectionNames[k]] = HexBytes(field.bytes, field.size);
        }
    }
    j["sections"] = sections;
    return j;
}

}  // namespace

std::string HeaderJson(const FileHeader& header) {
    json j{{"kind", "header"},
           {"format_version", header.formatVersion},
           {"tracer_version", FieldText(header.libraryVersion, sizeof header.libraryVersion)},
           {"host", FieldText(header.host, sizeof header.host)},
           {"start_unix_ns", header.startUnixNs},
           {"start_utc", UtcText(header.startUnixNs)},
           {"dma_word_limit", header.dmaWordLimit},
           {"pointer_bits", header.pointerBits},
           {"process_id", header.processId}};
    // An indent of -1 keeps the object on one line. The replace handler puts U+FFFD in place of
    // invalid UTF-8, where the default would throw; the fields come from the file and may hold any
    // bytes.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string RecordJson(const TraceRecord& record, bool allWords) {
    // Starts as null; if no case matches, the offset assignment below still turns it into an
    // object.
    json j;
    switch (record.kind) {
        case RecordKind::kCall:
            j = CallJson(record.call, allWords);
            break;
        case RecordKind::kNotification: {
            const NotificationPayload& n = record.notification;
            j = {{"kind", "event"},
                 {"time_ns", n.timeNs},
                 {"registration", n.registrationCall},
                 {"event_handle", n.callerEventHandle},
                 {"set_count", n.setCount}};
            // The marker for no call becomes null, so it cannot be mistaken for a call index. Both
            // arms are wrapped in json because the conditional needs one common type.
            j["after_call"] = n.lastCallBegun == kNoCall ? json(nullptr) : json(n.lastCallBegun);
            break;
        }
        case RecordKind::kDropped:
            j = {{"kind", "dropped"},
                 {"time_ns", record.dropped.timeNs},
                 {"records", record.dropped.droppedRecords},
                 {"total", record.dropped.totalDropped}};
            break;
        case RecordKind::kTarget:
            j = {{"kind", "target"},
                 {"path", record.target.path},
                 {"loaded", record.target.payload.loaded != 0},
                 {"simulator", record.target.payload.standIn != 0}};
            break;
        case RecordKind::kEnd:
            j = {{"kind", "end"},
                 {"time_ns", record.end.timeNs},
                 {"calls", record.end.callCount},
                 {"dropped", record.end.totalDropped}};
            break;
    }
    // Added after the switch so that every kind carries its place in the file.
    j["offset"] = record.offset;
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The reading result takes the place of a record kind, for example "no_end", so a reader can spot
// this line by the same "kind" key as the others.
std::string ProblemJson(const char* result, uint64_t offset, const std::string& problem) {
    return json{{"kind", result}, {"offset", offset}, {"problem", problem}}.dump(
        -1, ' ', false, json::error_handler_t::replace);
}

}  // namespace qvx::trace::tool
