// Record framing: length, kind, payload padded to four bytes, CRC-32 of all before it.
#include "trace_encoder.h"

#include <algorithm>
#include <cstring>

#include "crc32.h"

namespace qvx::trace {

FileHeader MakeFileHeader(std::string_view libraryVersion, std::string_view host,
                          uint64_t startUnixNs, uint32_t dmaWordLimit, uint32_t processId) {
    FileHeader header{};
    std::memcpy(header.magic, kTraceMagic, sizeof header.magic);
    header.formatVersion = kTraceFormatVersion;
    header.headerBytes = sizeof(FileHeader);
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

void RecordEncoder::PadToFour() {
    while ((out_.size() - recordStart_) % 4 != 0) out_.push_back(0);
}

void RecordEncoder::AddSection(SectionKind kind, uint16_t flags, const void* data, uint32_t bytes) {
    const SectionHeader header{static_cast<uint16_t>(kind), flags, bytes};
    Append(&header, sizeof header);
    if (bytes > 0) Append(data, bytes);
    PadToFour();
}

void RecordEncoder::End() {
    PadToFour();
    const auto length = static_cast<uint32_t>(out_.size() - recordStart_ + kRecordCrcBytes);
    std::memcpy(out_.data() + recordStart_, &length, sizeof length);
    const uint32_t crc = Crc32(out_.data() + recordStart_, out_.size() - recordStart_);
    Append(&crc, sizeof crc);
}

}  // namespace qvx::trace
