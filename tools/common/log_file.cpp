// Log file reading with buffered C streams: the files can hold gigabytes.
#include "log_file.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "input_file.h"

namespace qvx::tools {
namespace {

// Used only on big-endian hosts, where the words need assembling.
[[maybe_unused]] uint32_t LittleEndianWord(const unsigned char* bytes) {
    // The casts come before the shifts because a plain byte promotes to signed int, which a top
    // byte of 0x80 or more would overflow. Bytes 78 56 34 12 give 0x12345678.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

LogFileSummary ReadLogFile(const std::string& path,
                           const std::function<void(const uint32_t*, std::size_t)>& chunk,
                           std::size_t chunkWords) {
    LogFileSummary summary;
    host::RegularStream opened = host::OpenRegularStream(path);
    if (!opened.file) {
        summary.error = opened.error;
        return summary;
    }
    const host::StreamHandle file = std::move(opened.file);
    summary.opened = true;
    // What a writer adds after the open is left for the next reading.
    uint64_t left = opened.bytes;
    if (chunkWords == 0) chunkWords = 1;
    std::vector<unsigned char> bytes(chunkWords * 4);
    std::vector<uint32_t> words(chunkWords);
    std::size_t carried = 0;  // bytes of an incomplete word kept from the previous read
    for (;;) {
        const std::size_t room = bytes.size() - carried;
        const std::size_t ask = left < room ? static_cast<std::size_t>(left) : room;
        const std::size_t got =
            ask == 0 ? 0 : std::fread(bytes.data() + carried, 1, ask, file.get());
        if (got == 0) break;
        left -= got;
        summary.bytes += got;
        const std::size_t available = carried + got;
        const std::size_t count = available / 4;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(words.data(), bytes.data(), count * 4);
        } else {
            for (std::size_t i = 0; i < count; ++i) words[i] = LittleEndianWord(&bytes[i * 4]);
        }
        carried = available - count * 4;
        std::memmove(bytes.data(), bytes.data() + count * 4, carried);
        summary.words += count;
        if (count > 0) chunk(words.data(), count);
    }
    if (std::ferror(file.get())) {
        summary.readError = true;
        summary.error = "read error";
    }
    summary.trailingBytes = static_cast<uint32_t>(carried);
    return summary;
}

}  // namespace qvx::tools
