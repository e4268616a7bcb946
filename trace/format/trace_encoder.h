// Builds framed trace records into a byte buffer: the tracer's writer and the tests use it,
// so every trace on disk is framed by this one piece of code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "call_sections.h"
#include "trace_format.h"

namespace qvx::trace {

// A filled-in file header: magic, versions, header CRC.
FileHeader MakeFileHeader(std::string_view libraryVersion, std::string_view host,
                          uint64_t startUnixNs, uint32_t dmaWordLimit, uint32_t processId);

// Appends records to `out`. Begin, add payload and sections, End: End pads, fills in the
// length and appends the CRC. May throw std::bad_alloc (the writer thread catches it).
class RecordEncoder {
  public:
    explicit RecordEncoder(std::vector<uint8_t>& out) : out_(out) {}

    void Begin(RecordKind kind);
    void Append(const void* data, std::size_t bytes);
    void AddSection(SectionKind kind, uint16_t flags, const void* data, uint32_t bytes);
    void End();

  private:
    void PadToFour();

    std::vector<uint8_t>& out_;
    std::size_t recordStart_ = 0;
};

// Appends one whole call record: the fixed part, then every section `sections` carries in
// kind order (an "after" record equal to its "before" one goes as kSectionSameAsBefore), with
// `dmaWords` as the kDmaWords section when `sections` has it.
void EncodeCall(RecordEncoder& encoder, const CallFixed& fixed, const CallSections& sections,
                const uint32_t* dmaWords, uint32_t dmaWordCount);

}  // namespace qvx::trace
