// The trace reader: streams the file, frames records by their length, checks each CRC and
// decodes the payload into typed records.
#include "trace_reader.h"

#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>

#include "crc32.h"

namespace qvx::trace {
namespace {

// Bytes read at a time while a record arrives: a length that lies costs no more memory
// than the file really holds.
constexpr std::size_t kReadChunk = 1u << 20;

// Joins text and numbers; GCC 12 misjudges chains of std::string + at -O3 (-Wrestrict).
void AppendPiece(std::string& text, std::string_view piece) { text.append(piece); }
// The constraint keeps string literals off this overload: a literal would otherwise match the
// template exactly and beat the conversion to std::string_view, and std::to_string takes no text.
// One-byte integers come here too and print as numbers.
template <typename Number>
requires std::is_arithmetic_v<Number>
void AppendPiece(std::string& text, Number number) { text.append(std::to_string(number)); }
template <typename... Pieces>
std::string Text(const Pieces&... pieces) {
    std::string text;
    (AppendPiece(text, pieces), ...);
    return text;
}

// Copies the next sizeof(T) bytes into value and moves p past them. When fewer remain it returns
// false and changes neither, so the caller can name what was cut short.
template <typename T>
bool Take(const uint8_t*& p, const uint8_t* end, T& value) {
    // Compares the bytes left rather than p + sizeof(T), which could form a pointer past the
    // buffer.
    if (static_cast<std::size_t>(end - p) < sizeof(T)) return false;
    // A copy, not a cast: p has no alignment guarantee for T's 8-byte fields.
    std::memcpy(&value, p, sizeof(T));
    p += sizeof(T);
    return true;
}

// Rounds up to a multiple of 4: 5 gives 8, 8 stays 8. Above 0xFFFFFFFC the sum wraps and gives 0,
// so a caller must still check the unpadded size before it copies.
uint32_t PaddedToFour(uint32_t bytes) { return (bytes + 3u) & ~3u; }

// Decodes the payload between p and end, CRC excluded: the fixed part, then sectionCount sections,
// each header checked before its data is touched. On false, problem says why and call may be
// partly filled.
bool DecodeCall(const uint8_t* p, const uint8_t* end, CallRecord& call, std::string& problem) {
    const std::vector<uint32_t> keepWords = std::move(call.dmaWords);
    // The caller may pass the same record again and again; without this reset, sections and
    // present bits of the previous call would show up in this one.
    call = CallRecord{};
    call.dmaWords = keepWords;  // keeps its capacity for the next transfer
    call.dmaWords.clear();
    if (!Take(p, end, call.fixed)) {
        problem = "call record shorter than its fixed part";
        return false;
    }
    if (call.fixed.function >= zreb::kFunctionCount) {
        problem = Text("call record names function ", call.fixed.function);
        return false;
    }
    // The count in the fixed part ends the loop, not the end of the payload; bytes after the last
    // counted section are not looked at.
    for (uint16_t s = 0; s < call.fixed.sectionCount; ++s) {
        SectionHeader section{};
        if (!Take(p, end, section)) {
            problem = Text("call record ends inside section ", s);
            return false;
        }
        // The data is followed by zeros, so the step to the next section uses the padded size
        // while the copies below use section.bytes: 5 BAR bytes occupy 8.
        const uint32_t padded = PaddedToFour(section.bytes);
        if (section.kind == 0 || section.kind >= kSectionKindCount ||
            static_cast<std::size_t>(end - p) < padded) {
            problem = Text("call record has a bad section (kind ", section.kind, ", ",
                           section.bytes, " bytes)");
            return false;
        }
        const auto kind = static_cast<SectionKind>(section.kind);
        const SectionField field = call.Field(kind);
        // Fixed-size sections share this branch through the table in Field(); only BAR data and
        // DMA words have a null field and are handled by kind below.
        if (field.bytes != nullptr) {
            if ((section.flags & kSectionSameAsBefore) != 0 && field.before != nullptr &&
                section.bytes == 0) {
                // No bytes follow in this case, so the content comes from the twin decoded earlier
                // in this loop. This relies on the before section preceding its after section, as
                // the encoder's kind order has it.
                std::memcpy(field.bytes, field.before, field.size);
            } else if (section.bytes == field.size) {
                std::memcpy(field.bytes, p, field.size);
            } else {
                problem = Text("section ", section.kind, " holds ", section.bytes, " bytes, not ",
                               field.size);
                return false;
            }
        } else if (kind == SectionKind::kBarData) {
            if (section.bytes > kBarDataLimit) {
                problem = Text("BAR data section longer than ", kBarDataLimit);
                return false;
            }
            std::memcpy(call.barData, p, section.bytes);
            call.barDataBytes = section.bytes;
            call.barDataTruncated = (section.flags & kSectionTruncated) != 0;
        } else if (kind == SectionKind::kDmaWords) {
            // The section carries whole 32-bit words, so 12 bytes become 3 words and 10 bytes are
            // refused.
            if (section.bytes % 4 != 0) {
                problem = Text("DMA words section of ", section.bytes, " bytes");
                return false;
            }
            call.dmaWords.resize(section.bytes / 4);
            std::memcpy(call.dmaWords.data(), p, section.bytes);
        }
        call.Mark(kind);
        p += padded;
    }
    return true;
}

}  // namespace

// The switch has no default so that a compiler can warn when a new result lacks a name; "?"
// answers a value outside the enum.
const char* ReadResultName(ReadResult result) noexcept {
    switch (result) {
        case ReadResult::kRecord:
            return "record";
        case ReadResult::kEnd:
            return "end";
        case ReadResult::kTorn:
            return "torn";
        case ReadResult::kCorrupt:
            return "corrupt";
        case ReadResult::kError:
            return "error";
    }
    return "?";
}

// Checks and decodes one whole record already in memory; bytes must hold length readable bytes.
// record.kind tells which member was filled, and the others keep what an earlier record left
// there. Since kind is set before the payload is decoded, record is meaningful only after kRecord.
ReadResult DecodeRecord(const uint8_t* bytes, uint32_t length, TraceRecord& record,
                        std::string& problem) noexcept {
    try {
        RecordHeader header{};
        // The smallest record is 12 bytes, 8 of header and 4 of CRC. This check must come first,
        // as the subtractions below would wrap on a shorter length.
        if (length < sizeof header + kRecordCrcBytes || length % 4 != 0) {
            problem = Text("record length ", length);
            return ReadResult::kCorrupt;
        }
        std::memcpy(&header, bytes, sizeof header);
        uint32_t storedCrc = 0;
        std::memcpy(&storedCrc, bytes + length - kRecordCrcBytes, sizeof storedCrc);
        if (header.length != length || Crc32(bytes, length - kRecordCrcBytes) != storedCrc) {
            problem = "record CRC does not match";
            return ReadResult::kCorrupt;
        }
        const uint8_t* p = bytes + sizeof header;
        const uint8_t* end = bytes + length - kRecordCrcBytes;
        record.kind = static_cast<RecordKind>(header.kind);
        switch (record.kind) {
            case RecordKind::kCall:
                if (!DecodeCall(p, end, record.call, problem)) return ReadResult::kCorrupt;
                return ReadResult::kRecord;
            case RecordKind::kNotification:
                if (Take(p, end, record.notification)) return ReadResult::kRecord;
                break;
            case RecordKind::kDropped:
                if (Take(p, end, record.dropped)) return ReadResult::kRecord;
                break;
            case RecordKind::kEnd:
                if (Take(p, end, record.end)) return ReadResult::kRecord;
                break;
            case RecordKind::kTarget:
                // Take has to run first: it fills pathBytes and moves p to the path, so the
                // comparison counts only the bytes after the fixed payload. The padding behind the
                // path is left unread.
                if (Take(p, end, record.target.payload) &&
                    record.target.payload.pathBytes <= static_cast<std::size_t>(end - p)) {
                    record.target.path.assign(reinterpret_cast<const char*>(p),
                                              record.target.payload.pathBytes);
                    return ReadResult::kRecord;
                }
                break;
            default:
                problem = Text("unknown record kind ", header.kind);
                return ReadResult::kCorrupt;
        }
        problem = Text("record of kind ", header.kind, " too short");
        return ReadResult::kCorrupt;
    } catch (const std::bad_alloc&) {
        problem = "out of memory";
        return ReadResult::kError;
    }
}

TraceReader::~TraceReader() { Close(); }

void TraceReader::Close() noexcept { file_.Close(); }

// Makes a failure stick: once stopped_ is no longer kRecord, Next returns the same result without
// reading until Open resets it.
ReadResult TraceReader::Fail(ReadResult result, uint64_t offset, std::string problem) noexcept {
    stopped_ = result;
    problemOffset_ = offset;
    problem_ = std::move(problem);
    return result;
}

bool TraceReader::Open(const std::string& path, uint64_t limit) noexcept {
    try {
        Close();
        stopped_ = ReadResult::kRecord;
        sawEnd_ = false;
        problem_.clear();
        problemOffset_ = 0;
        if (!file_.Open(path, limit)) {
            problem_ = Text(path, " cannot be read: ", file_.Problem());
            return false;
        }
        if (file_.Read(&header_, sizeof header_) != sizeof header_) {
            problem_ = file_.Failed() ? Text(path, " cannot be read: ", file_.Problem())
                                      : Text(path, " is shorter than a trace header");
            return false;
        }
        // The order of the checks decides the message: a foreign file is named as such before its
        // version is read, and another version is reported before the size and CRC, which assume
        // this layout.
        if (std::memcmp(header_.magic, kTraceMagic, sizeof header_.magic) != 0) {
            problem_ = Text(path, " is not a trace (no QVXTRACE mark)");
            return false;
        }
        if (header_.formatVersion != kTraceFormatVersion) {
            problem_ = Text(path, " has trace format ", header_.formatVersion,
                            "; this reader knows ", kTraceFormatVersion);
            return false;
        }
        if (header_.headerBytes != sizeof header_ ||
            Crc32(&header_, offsetof(FileHeader, headerCrc)) != header_.headerCrc) {
            problem_ = Text(path, " has a damaged trace header");
            return false;
        }
        offset_ = sizeof header_;
        return true;
    } catch (const std::bad_alloc&) {
        problem_ = "out of memory";
        return false;
    }
}

// Appends up to bytes bytes to buffer_ and returns how many came. A short count means the file
// ended or a read failed; file_.Failed() tells which.
std::size_t TraceReader::ReadMore(std::size_t bytes) {
    std::size_t arrived = 0;
    while (arrived < bytes) {
        const std::size_t step = bytes - arrived < kReadChunk ? bytes - arrived : kReadChunk;
        const std::size_t before = buffer_.size();
        buffer_.resize(before + step);
        const std::size_t got = file_.Read(buffer_.data() + before, step);
        // Cuts off the part of the step that was not filled, so buffer_ holds only bytes from the
        // file.
        buffer_.resize(before + got);
        arrived += got;
        if (got < step) break;
    }
    return arrived;
}

// Looks at the header bytes already in buffer_, then at the rest of the file. It uses up the file,
// so no record can be read after it.
bool TraceReader::RestIsZeros() {
    for (uint8_t byte : buffer_) {
        if (byte != 0) return false;
    }
    uint8_t chunk[4096];
    while (const std::size_t got = file_.Read(chunk, sizeof chunk)) {
        for (std::size_t i = 0; i < got; ++i) {
            if (chunk[i] != 0) return false;
        }
    }
    return true;
}

ReadResult TraceReader::Next(TraceRecord& record) noexcept {
    if (stopped_ != ReadResult::kRecord) return stopped_;
    if (!file_.IsOpen()) return Fail(ReadResult::kError, offset_, "no trace open");
    try {
        buffer_.clear();
        const uint64_t start = offset_;
        const std::size_t headerBytes = ReadMore(sizeof(RecordHeader));
        // Nothing left exactly at a record boundary is a plain end, with or without an end record
        // before it.
        if (headerBytes == 0) {
            if (file_.Failed()) return Fail(ReadResult::kError, start, file_.Problem());
            stopped_ = ReadResult::kEnd;
            return ReadResult::kEnd;
        }
        // The end record is the last: a trace is written by one writer that stops there.
        if (sawEnd_) return Fail(ReadResult::kCorrupt, start, "bytes after the end record");
        if (headerBytes < sizeof(RecordHeader)) {
            return Fail(ReadResult::kTorn, start,
                        Text("the file ends ", headerBytes, " bytes into a record header"));
        }
        RecordHeader header{};
        std::memcpy(&header, buffer_.data(), sizeof header);
        // Checked before the payload is read, so that the subtraction below cannot wrap and an
        // absurd length is never requested.
        if (header.length < sizeof header + kRecordCrcBytes || header.length % 4 != 0 ||
            header.length > kMaxRecordBytes) {
            // A crash can leave the file's last blocks zero-filled: that is a torn end too.
            if (RestIsZeros()) {
                return Fail(ReadResult::kTorn, start, "the file ends in zeros, not a record");
            }
            return Fail(ReadResult::kCorrupt, start, Text("record length ", header.length));
        }
        const std::size_t wanted = header.length - sizeof header;
        // Appended behind the header, because DecodeRecord needs the whole record in one piece for
        // its CRC.
        const std::size_t arrived = ReadMore(wanted);
        if (arrived < wanted) {
            if (file_.Failed()) return Fail(ReadResult::kError, start, file_.Problem());
            return Fail(ReadResult::kTorn, start,
                        Text("the file ends ", sizeof header + arrived, " of ", header.length,
                             " bytes into a record"));
        }
        std::string problem;
        const ReadResult result = DecodeRecord(buffer_.data(), header.length, record, problem);
        if (result != ReadResult::kRecord) {
            // A bad CRC in the very last record is what an interrupted write leaves behind.
            const bool last = start + header.length >= file_.Size();
            const ReadResult kind =
                result == ReadResult::kCorrupt && last ? ReadResult::kTorn : result;
            return Fail(kind, start, problem);
        }
        record.offset = start;
        // Moves on only after a good record, so until then offset_ still names the start of the
        // record that failed.
        offset_ = start + header.length;
        if (record.kind == RecordKind::kEnd) sawEnd_ = true;
        return ReadResult::kRecord;
    } catch (const std::bad_alloc&) {
        return Fail(ReadResult::kError, offset_, "out of memory");
    }
}

}  // namespace qvx::trace
