// Reading a board-access trace record by record, typed, with a torn or corrupt tail found
// and placed. Nothing here throws: every failure comes back as a ReadResult and a Problem().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board_access.h"
#include "call_sections.h"
#include "input_file.h"
#include "trace_format.h"

namespace qvx::trace {

// One board-access call with the records it saw before and after. A section the record
// did not carry is absent (Has() is false) and its field is zero.
struct CallRecord : CallSections {
    CallFixed fixed{};
    std::vector<uint32_t> dmaWords;  // kDmaWords

    ZrebFunction Function() const { return zreb::FunctionOfNumber(fixed.function); }
};

struct TargetRecord {
    TargetPayload payload{};
    std::string path;
};

// The record last read; only the member of its kind is filled in.
struct TraceRecord {
    RecordKind kind = RecordKind::kCall;
    uint64_t offset = 0;  // byte offset of the record in the file
    CallRecord call;
    NotificationPayload notification{};
    DroppedPayload dropped{};
    TargetRecord target;
    EndPayload end{};
};

enum class ReadResult {
    kRecord,   // a record was read
    kEnd,      // the file ends cleanly after the last record
    kTorn,     // the last record is incomplete: the writer stopped while writing it
    kCorrupt,  // a complete record does not check out (CRC, length, kind or sections), or
               // anything follows the end record
    kError,    // the file could not be read, or memory ran out
};

const char* ReadResultName(ReadResult result) noexcept;

// A trace is read as a stream: its size bounds nothing in memory.
inline constexpr uint64_t kLargestTrace = uint64_t{1} << 40;

class TraceReader {
  public:
    TraceReader() = default;
    ~TraceReader();
    TraceReader(const TraceReader&) = delete;
    TraceReader& operator=(const TraceReader&) = delete;

    // Opens a trace and checks its header; false with Problem() telling why. Anything but a
    // regular file is refused, as is one larger than `limit`; the reading stops at the size
    // the file had at the open.
    bool Open(const std::string& path, uint64_t limit = kLargestTrace) noexcept;
    void Close() noexcept;

    const FileHeader& Header() const noexcept { return header_; }

    // The next record. After kTorn or kCorrupt, ProblemOffset() is the byte where the bad
    // record starts and every later call returns the same result.
    ReadResult Next(TraceRecord& record) noexcept;

    uint64_t ProblemOffset() const noexcept { return problemOffset_; }
    // Where the next record starts; after kEnd, the file's size.
    uint64_t NextOffset() const noexcept { return offset_; }
    const std::string& Problem() const noexcept { return problem_; }

  private:
    ReadResult Fail(ReadResult result, uint64_t offset, std::string problem) noexcept;
    // Reads up to `bytes` more into buffer_; returns how many arrived.
    std::size_t ReadMore(std::size_t bytes);
    bool RestIsZeros();

    qvx::host::RegularFile file_;
    bool sawEnd_ = false;
    FileHeader header_{};
    uint64_t offset_ = 0;  // of the next record
    std::vector<uint8_t> buffer_;
    ReadResult stopped_ = ReadResult::kRecord;
    uint64_t problemOffset_ = 0;
    std::string problem_;
};

// Parses one complete record (header to CRC) held in memory; kCorrupt with `problem` set
// when it does not check out. The reader uses it; so can a test or a replay.
ReadResult DecodeRecord(const uint8_t* bytes, uint32_t length, TraceRecord& record,
                        std::string& problem) noexcept;

}  // namespace qvx::trace
