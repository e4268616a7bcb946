// Record framing: length, kind, payload padded to four bytes, CRC-32 of all before it.
#include "trace_encoder.h"

#include <algorithm>
#include <cstring>

#include "crc32.h"

namespace qvx::trace {

// Frames trace data as bytes: a file header with its own checksum, then records appended to a
// caller's buffer. Begin notes where a record starts and leaves its length zero, Append and
// AddSection add the payload, and End pads, fills in the length and appends the CRC, so the calls
// must come in that order. recordStart_ holds a single start, so records cannot nest. EncodeCall
// runs this sequence for a whole call record.
FileHeader MakeFileHeader(std::string_view libraryVersion, std::string_view host,
                          uint64_t startUnixNs, uint32_t dmaWordLimit, uint32_t processId) {
    FileHeader header{};
    std::memcpy(header.magic, kTraceMagic, sizeof header.magic);
    header.formatVersion = kTraceFormatVersion;
    header.headerBytes = sizeof(FileHeader);
    // The zeroed header and the cut one byte short of the field keep a final NUL: a 70-byte host
    // name is stored as 63 bytes and a NUL.
    std::memcpy(header.libraryVersion, libraryVersion.data(),
                std::min(libraryVersion.size(), sizeof header.libraryVersion - 1));
    std::memcpy(header.host, host.data(), std::min(host.size(), sizeof header.host - 1));
    header.startUnixNs = startUnixNs;
    header.dmaWordLimit = dmaWordLimit;
    header.pointerBits = static_cast<uint32_t>(sizeof(void*) * 8);
    header.processId = processId;
    header.headerCrc = Crc32(&header, offsetof(FileHeader, headerCrc));
    return header;
}

void RecordEncoder::Begin(RecordKind kind) {
    recordStart_ = out_.size();
    RecordHeader header{};
    header.kind = static_cast<uint16_t>(kind);
    Append(&header, sizeof header);
}

void RecordEncoder::Append(const void* data, std::size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    out_.insert(out_.end(), p, p + bytes);
}

// Counts from recordStart_, so the padding does not depend on what the buffer held before this
// record.
void RecordEncoder::PadToFour() {
    while ((out_.size() - recordStart_) % 4 != 0) out_.push_back(0);
}

// The header keeps the unpadded size: 10 bytes of data take 8 + 10 + 2 = 20 bytes in the record,
// with 10 in the bytes field.
void RecordEncoder::AddSection(SectionKind kind, uint16_t flags, const void* data, uint32_t bytes) {
    const SectionHeader header{static_cast<uint16_t>(kind), flags, bytes};
    Append(&header, sizeof header);
    if (bytes > 0) Append(data, bytes);
    PadToFour();
}

void RecordEncoder::End() {
    PadToFour();
    // Counts the CRC before it is appended: a kEnd record is 8 + 24 + 4 = 36. The length must be
    // in place first because the CRC covers it.
    const auto length = static_cast<uint32_t>(out_.size() - recordStart_ + kRecordCrcBytes);
    std::memcpy(out_.data() + recordStart_, &length, sizeof length);
    const uint32_t crc = Crc32(out_.data() + recordStart_, out_.size() - recordStart_);
    Append(&crc, sizeof crc);
}

void EncodeCall(RecordEncoder& encoder, const CallFixed& fixed, const CallSections& sections,
                const uint32_t* dmaWords, uint32_t dmaWordCount) {
    CallFixed header = fixed;
    header.sectionCount = 0;
    // The fixed part goes out ahead of the sections, so they are counted in a pass of their own;
    // both loops must select the same kinds.
    for (uint16_t kind = 1; kind < kSectionKindCount; ++kind) {
        if (sections.Has(static_cast<SectionKind>(kind))) ++header.sectionCount;
    }
    encoder.Begin(RecordKind::kCall);
    encoder.Append(&header, sizeof header);
    for (uint16_t kind = 1; kind < kSectionKindCount; ++kind) {
        const auto section = static_cast<SectionKind>(kind);
        if (!sections.Has(section)) continue;
        if (section == SectionKind::kBarData) {
            encoder.AddSection(section, sections.barDataTruncated ? kSectionTruncated : 0,
                               sections.barData, sections.barDataBytes);
        } else if (section == SectionKind::kDmaWords) {
            encoder.AddSection(section, 0, dmaWords, dmaWordCount * 4u);
        } else {
            const SectionField field = sections.Field(section);
            // Relies on each "after" kind being its "before" kind plus one. Without the "before"
            // section in the record, the reader would have nothing to copy from, so the bytes are
            // then written in full.
            if (field.before != nullptr && sections.Has(static_cast<SectionKind>(kind - 1)) &&
                std::memcmp(field.bytes, field.before, field.size) == 0) {
                encoder.AddSection(section, kSectionSameAsBefore, nullptr, 0);
            } else {
                encoder.AddSection(section, 0, field.bytes, field.size);
            }
        }
    }
    encoder.End();
}

}  // namespace qvx::trace
