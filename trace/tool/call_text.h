// Trace records as text, one line each: what `qvx_trace show` prints.
#pragma once

#include <cstdint>
#include <string>

#include "trace_reader.h"

namespace qvx::trace::tool {

// "PlxPci_DeviceFind(key=0x..., index=0)" with each argument under its parameter's name.
std::string CallArguments(const CallRecord& call);
// A status as number and meaning: "512 ok", "606 fail".
std::string StatusText(uint32_t status);
// One line (no newline) for any record.
std::string RecordLine(const TraceRecord& record);
std::string HeaderLines(const FileHeader& header);
std::string Hex(uint64_t value, int digits = 0);
std::string Seconds(uint64_t ns);
std::string UtcText(uint64_t unixNs);
std::string FieldText(const char* field, std::size_t size);

}  // namespace qvx::trace::tool
