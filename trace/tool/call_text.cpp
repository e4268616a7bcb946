// Formatting of calls, notifications, drops and the header as text lines.
#include "call_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host_kit.h"
#include "shown_text.h"

namespace qvx::trace::tool {
namespace {

// Turns decoded trace records and the file header into text. RecordLine branches on the record's
// kind and, for a call, joins a fixed-width prefix, the arguments from CallArguments, the result
// from StatusText, the duration and the bracketed notes built here from the sections the call
// carries. The functions share no state: each result depends on the arguments alone. Numbers go
// through small stack buffers sized for the widest 64-bit value, and everything of open length is
// put together as std::string.
std::string Detail(const CallRecord& call) {
    std::string detail;
    // The first part opens the bracket and later ones add a comma, so two parts give " [a, b"
    // until the end closes it. A call with no parts leaves the text empty.
    auto add = [&](const std::string& part) {
        detail += detail.empty() ? " [" : ", ";
        detail += part;
    };
    const auto function = call.Function();
    if (function == ZREB_BAR_READ || function == ZREB_BAR_WRITE) {
        // A four-byte access is shown as one number in the host's byte order: on a little-endian
        // machine the bytes 78 56 34 12 print as 0x12345678. The copy avoids assuming that barData
        // is aligned for a 32-bit read. Other sizes show only their byte count.
        if (call.Has(SectionKind::kBarData) && call.barDataBytes == 4) {
            uint32_t value = 0;
            std::memcpy(&value, call.barData, 4);
            add((function == ZREB_BAR_READ ? "read " : "wrote ") + Hex(value, 8));
        } else if (call.Has(SectionKind::kBarData)) {
            add(std::to_string(call.barDataBytes) + " bytes" +
                (call.barDataTruncated ? " kept of more" : ""));
        }
    }
    if (call.Has(SectionKind::kSelectionBefore)) {
        // The index counts bytes from the start of the selection, not words, hence the cast before
        // the subscript.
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
        // An empty section is possible and prints "0 words kept"; front() and back() must not be
        // called on an empty vector, so the test comes first.
        add(std::to_string(call.dmaWords.size()) + " words kept" +
            (call.dmaWords.empty() ? ""
                                   : ", first " + Hex(call.dmaWords.front(), 8) + " last " +
                                         Hex(call.dmaWords.back(), 8)));
    }
    if (call.Has(SectionKind::kDmaSummary)) {
        const DmaSummary& s = call.dmaSummary;
        // Two reasons are told apart here: any value other than kNoRoom prints as beyond the
        // limit.
        add(std::to_string(s.wordCount) + " words summed (" +
            (s.reason == static_cast<uint32_t>(SummaryReason::kNoRoom) ? "no buffer free"
                                                                       : "beyond the limit") +
            "): CRC " + Hex(s.crc32, 8) + ", first " + Hex(s.firstWord, 8) + " last " +
            Hex(s.lastWord, 8));
    }
    // Closes the bracket only if a part opened it, so a call without details gets no stray "]".
    if (!detail.empty()) detail += "]";
    return detail;
}

}  // namespace

// The digit count is a minimum, not counting the "0x": Hex(10, 4) gives 0x000a and Hex(10) gives
// 0xa. A longer value is never cut to the count. The widest 64-bit value takes 18 characters and
// the terminator, which fits the buffer.
std::string Hex(uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

// Integer division and remainder keep every nanosecond, which a double could not for large times.
// The remainder is padded to nine digits, so 1500000000 gives 1.500000000 and 5 gives 0.000000005.
std::string Seconds(uint64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%09llu",
                  static_cast<unsigned long long>(ns / 1000000000u),
                  static_cast<unsigned long long>(ns % 1000000000u));
    return text;
}

std::string StatusText(uint32_t status) {
    // The text spells out 512 instead of formatting the status, so it has to stay in step with
    // kApiSuccess.
    if (status == kApiSuccess) return "512 ok";
    if (status == 0xFFFFFFFFu) return "0xffffffff no library to forward to";
    return std::to_string(status) + " fail";
}

// Each argument under its parameter's name from the call table; pointers in hexadecimal.
std::string CallArguments(const CallRecord& call) {
    const zreb::BoardCallInfo& info = zreb::CallOf(call.Function());
    std::string text = info.name;
    text += '(';
    // The call table decides how many of the recorded arguments are shown, so its count must not
    // exceed the size of fixed.args.
    for (uint32_t i = 0; i < info.parameterCount; ++i) {
        const zreb::CallParameter& parameter = info.parameters[i];
        if (i > 0) text += ", ";
        text += parameter.name;
        text += '=';
        text += parameter.kind == zreb::ParameterKind::kValue ? std::to_string(call.fixed.args[i])
                                                              : Hex(call.fixed.args[i]);
    }
    return text + ')';
}

std::string RecordLine(const TraceRecord& record) {
    char prefix[96];
    switch (record.kind) {
        case RecordKind::kCall: {
            const CallRecord& call = record.call;
            // "#" and seven padded digits take the same eight columns as the "%-8s" label of the
            // other kinds, so the times line up until an index needs more than seven digits.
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
            // The std::string wrapper is needed: the buffer and a bare literal are both pointers
            // and could not be added.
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
                   (record.target.payload.standIn != 0 ? ", the board simulator" : "") + ")";
        case RecordKind::kEnd:
            std::snprintf(prefix, sizeof prefix, "%-8s %s  ", "end",
                          Seconds(record.end.timeNs).c_str());
            return prefix + std::to_string(record.end.callCount) + " calls, " +
                   std::to_string(record.end.totalDropped) + " records dropped";
    }
    // Reached only if the kind holds a value that none of the cases names.
    return "?";
}

std::string UtcText(uint64_t unixNs) { return qvx::host::UtcText(qvx::host::UtcOfUnixNs(unixNs)); }

std::string FieldText(const char* field, std::size_t size) {
    // Stops at the first NUL or at the end of the field, so text that fills the whole field
    // without a terminator is still read within bounds. A four-byte field holding "ab" and two
    // NULs gives "ab".
    return std::string(field, std::find(field, field + size, '\0'));
}

// Unlike RecordLine, the result carries its own final newline, so callers must not add one.
std::string HeaderLines(const FileHeader& header) {
    return "trace:   format " + std::to_string(header.formatVersion) + ", tracer " +
           tools::ShownText(FieldText(header.libraryVersion, sizeof header.libraryVersion)) +
           ", host " + tools::ShownText(FieldText(header.host, sizeof header.host)) + ", process " +
           std::to_string(header.processId) + ", " + std::to_string(header.pointerBits) +
           "-bit\nstarted: " + UtcText(header.startUnixNs) + "\nDMA:     words kept up to " +
           std::to_string(header.dmaWordLimit) + " per transfer\n";
}

}  // namespace qvx::trace::tool
