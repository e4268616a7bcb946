// The system's side of the log streams, one implementation per OS; log_stream.cpp puts the
// fault seam in front of it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/os_services.h"

namespace qvx::platform::system {

LogStream* OpenLog(const char* path);
// Writes until every byte is written or the system fails; the bytes written.
std::size_t WriteLog(LogStream* stream, const void* data, std::size_t bytes);
bool TruncateLog(LogStream* stream, uint64_t bytes);
bool CloseLog(LogStream* stream);

}  // namespace qvx::platform::system
