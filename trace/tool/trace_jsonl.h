// Trace records as JSON lines: one object per record, the header first.
#pragma once

#include <string>

#include "trace_reader.h"

namespace qvx::trace::tool {

std::string HeaderJson(const FileHeader& header);
// With allWords, a transfer's kept words are listed; else their count, CRC, first and last.
std::string RecordJson(const TraceRecord& record, bool allWords);
std::string ProblemJson(const char* result, uint64_t offset, const std::string& problem);

}  // namespace qvx::trace::tool
