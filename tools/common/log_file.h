// Reading a log file: raw 32-bit little-endian words with no header, in chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace qvx::tools {

struct LogFileSummary {
    bool opened = false;
    bool readError = false;
    uint64_t bytes = 0;
    uint64_t words = 0;
    uint32_t trailingBytes = 0;  // bytes after the last whole word (a cut file)
    std::string error;           // why the file could not be read
};

// Reads the file and hands its words to chunk(words, count) in order, in chunks of at most
// chunkWords words. Bytes are taken least significant first, whatever the host's order.
// Only a regular file is read (a FIFO or a device is refused, see input_file.h), and at most
// the bytes it held when opened.
LogFileSummary ReadLogFile(const std::string& path,
                           const std::function<void(const uint32_t*, std::size_t)>& chunk,
                           std::size_t chunkWords = 1u << 18);

}  // namespace qvx::tools
