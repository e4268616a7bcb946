// Opening a file the tools read from outside (a run description, a log file): only a regular
// file, opened without blocking, so a FIFO, a device or a directory in its place is refused by
// name instead of hanging the tool or feeding it without end. The size it had at the open
// bounds every read of it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace qvx::tools {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

struct RegularFile {
    FileHandle file;     // open for reading in binary mode; null when refused
    uint64_t bytes = 0;  // the file's size at the open
    std::string error;   // why it was refused: "a FIFO, not a regular file", or the system's reason
};

RegularFile OpenRegularFile(const std::string& path);

// Makes a stream that reached the file's end read on into what was written since: the C
// runtime of Windows keeps an end-of-file mark on the descriptor itself (under wine too),
// which only a seek clears. False when the stream cannot be repositioned.
bool ReadOnAfterEnd(std::FILE* file);

}  // namespace qvx::tools
