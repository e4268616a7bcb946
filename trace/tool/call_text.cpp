// Formatting of calls, notifications, drops and the header as text lines.
#include "call_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "shown_text.h"

namespace qvx::trace::tool {
namespace {

// Parameter names of each function, in order; pointers are shown in hexadecimal.
struct Parameter {
    const char* name;
    bool pointer;
};
struct Signature {
    Parameter parameters[kCallArgCount];
    uint32_t count;
};

// Register reads and writes take the same parameters.
constexpr Signature kBarAccess = {{{"device", true},
                                   {"bar", false},
                                   {"offset", false},
                                   {"buffer", true},
                                   {"bytes", false},
                                   {"access", false},
                                   {"flag", false}},
                                  7};

constexpr Signature kSignatures[kTraceFunctionCount] = {
    {{{"key", true}, {"index", false}}, 2},
    {{{"key", true}, {"device", true}}, 2},
    {{{"device", true}}, 1},
    kBarAccess,
    kBarAccess,
    {{{"device", true}, {"selection", true}}, 2},
    {{{"device", true}, {"selection", true}}, 2},
    {{{"device", true}, {"selection", true}, {"notify", true}}, 3},
    {{{"device", true}, {"notify", true}}, 2},
    {{{"device", true}, {"channel", false}, {"properties", true}}, 3},
    {{{"device", true}, {"channel", false}, {"descriptor", true}, {"timeout_ms", false}}, 4},
    {{{"device", true}, {"channel", false}}, 2},
};

std::string Detail(const CallRecord& call) {
    std::string detail;
    auto add = [&](const std::string& part) {
        detail += detail.empty() ? " [" : ", ";
        detail += part;
    };
    const auto function = call.Function();
    if (function == TraceFunction::kBarSpaceRead || function == TraceFunction::kBarSpaceWrite) {
        if (call.Has(SectionKind::kBarData) && call.barDataBytes == 4) {
            uint32_t value = 0;
            std::memcpy(&value, call.barData, 4);
            add((function == TraceFunction::kBarSpaceRead ? "read " : "wrote ") + Hex(value, 8));
        } else if (call.Has(SectionKind::kBarData)) {
            add(std::to_string(call.barDataBytes) + " bytes" +
                (call.barDataTruncated ? " kept of more" : ""));
        }
    }
    if (call.Has(SectionKind::kSelectionBefore)) {
        add("selection byte4=" +
            Hex(reinterpret_cast<const uint8_t*>(call.selectionBefore.words)[4], 2));
    }
    if (call.Has(SectionKind::kNotifyBefore))
        add("event " + Hex(static_cast<uint64_t>(call.notifyBefore.eventHandle)));
    if (call.Has(SectionKind::kPropertiesBefore)) {
        const uint8_t* p = call.propertiesBefore.bytes;
        add("properties " + Hex(p[0], 2) + " " + Hex(p[1], 2) + " " + Hex(p[2], 2));
    }
    if (call.Has(SectionKind::kDescriptorBefore)) {
        const DmaTransferDescriptor& d = call.descriptorBefore;
        add("local " + std::to_string(d.localAddress) + ", " + std::to_string(d.byteCount) +
            " bytes, direction " + std::to_string(d.direction));
    }
    if (call.Has(SectionKind::kDmaWords)) {
        add(std::to_string(call.dmaWords.size()) + " words kept" +
            (call.dmaWords.empty() ? ""
                                   : ", first " + Hex(call.dmaWords.front(), 8) + " last " +
                                         Hex(call.dmaWords.back(), 8)));
    }
    if (call.Has(SectionKind::kDmaSummary)) {
        const DmaSummary& s = call.dmaSummary;
        add(std::to_string(s.wordCount) + " words summed (" +
            (s.reason == static_cast<uint32_t>(SummaryReason::kNoRoom) ? "no buffer free"
                                                                       : "beyond the limit") +
            "): CRC " + Hex(s.crc32, 8) + ", first " + Hex(s.firstWord, 8) + " last " +
            Hex(s.lastWord, 8));
    }
    if (!detail.empty()) detail += "]";
    return detail;
}

}  // namespace

std::string Hex(uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

std::string Seconds(uint64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%09llu",
                  static_cast<unsigned long long>(ns / 1000000000u),
                  static_cast<unsigned long long>(ns % 1000000000u));
    return text;
}

std::string StatusText(uint32_t status) {
    if (status == kApiSuccess) return "512 ok";
    if (status == 0xFFFFFFFFu) return "0xffffffff no library to forward to";
    return std::to_string(status) + " fail";
}

std::string CallArguments(const CallRecord& call) {
    const Signature& signature = kSignatures[call.fixed.function];
    std::string text = kTraceFunctionNames[call.fixed.function];
    text += '(';
    for (uint32_t i = 0; i < signature.count; ++i) {
        if (i > 0) text += ", ";
        text += signature.parameters[i].name;
        text += '=';
        text += signature.parameters[i].pointer ? Hex(call.fixed.args[i])
                                                : std::to_string(call.fixed.args[i]);
    }
    return text + ')';
}

std::string RecordLine(const TraceRecord& record) {
    char prefix[96];
    switch (record.kind) {
        case RecordKind::kCall: {
            const CallRecord& call = record.call;
            std::snprintf(prefix, sizeof prefix, "#%-7llu %s  t%-6u ",
                          static_cast<unsigned long long>(call.fixed.callIndex),
                          Seconds(call.fixed.startNs).c_str(), call.fixed.threadId);
            char duration[32];
            std::snprintf(duration, sizeof duration, "  %.1f us",
                          static_cast<double>(call.fixed.durationNs) / 1000.0);
            return prefix + CallArguments(call) + " -> " + StatusText(call.fixed.status) +
                   duration + Detail(call);
        }
        case RecordKind::kNotification: {
            const NotificationPayload& n = record.notification;
            std::snprintf(prefix, sizeof prefix, "%-8s %s  ", "event", Seconds(n.timeNs).c_str());
            return prefix + std::string("set: registration #") +
                   std::to_string(n.registrationCall) + " (event " +
                   Hex(static_cast<uint64_t>(n.callerEventHandle)) + "), time " +
                   std::to_string(n.setCount) + ", after call #" +
                   (n.lastCallBegun == kNoCall ? std::string("-")
                                               : std::to_string(n.lastCallBegun));
        }
        case RecordKind::kDropped:
            std::snprintf(prefix, sizeof prefix, "%-8s %s  ", "dropped",
                          Seconds(record.dropped.timeNs).c_str());
            return prefix + std::to_string(record.dropped.droppedRecords) +
                   " trace records lost to a full queue (" +
                   std::to_string(record.dropped.totalDropped) + " in all); the calls went on";
        case RecordKind::kTarget:
            return "target:  " + record.target.path + " (" +
                   (record.target.payload.loaded != 0 ? "loaded" : "NOT loaded: calls failed") +
                   (record.target.payload.hasSimControl != 0 ? ", the board simulator" : "") + ")";
        case RecordKind::kEnd:
            std::snprintf(prefix, sizeof prefix, "%-8s %s  ", "end",
                          Seconds(record.end.timeNs).c_str());
            return prefix + std::to_string(record.end.callCount) + " calls, " +
                   std::to_string(record.end.totalDropped) + " records dropped";
    }
    return "?";
}

std::string UtcText(uint64_t unixNs) {
    // Days to a civil date (proleptic Gregorian), without the C library's time zone code.
    const auto seconds = static_cast<int64_t>(unixNs / 1000000000u);
    const int64_t days = seconds / 86400;
    const int64_t secondOfDay = seconds % 86400;
    const int64_t z = days + 719468;
    const int64_t era = z / 146097;
    const int64_t dayOfEra = z - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld UTC",
                  static_cast<long long>(year), static_cast<long long>(month),
                  static_cast<long long>(day), static_cast<long long>(secondOfDay / 3600),
                  static_cast<long long>(secondOfDay / 60 % 60),
                  static_cast<long long>(secondOfDay % 60));
    return text;
}

std::string FieldText(const char* field, std::size_t size) {
    return std::string(field, std::find(field, field + size, '\0'));
}

std::string HeaderLines(const FileHeader& header) {
    return "trace:   format " + std::to_string(header.formatVersion) + ", tracer " +
           tools::ShownText(FieldText(header.libraryVersion, sizeof header.libraryVersion)) +
           ", host " + tools::ShownText(FieldText(header.host, sizeof header.host)) + ", process " +
           std::to_string(header.processId) + ", " + std::to_string(header.pointerBits) +
           "-bit\nstarted: " + UtcText(header.startUnixNs) + "\nDMA:     words kept up to " +
           std::to_string(header.dmaWordLimit) + " per transfer\n";
}

}  // namespace qvx::trace::tool
