// Opening a file that outside input names: never blocking on it (a FIFO, a terminal, a device
// whose open waits), refusing anything that is not a regular file, and reading no more than
// the file held when it was opened, nor more than the caller's limit for its kind. A reader
// that follows a growing file takes the open file as a C stream instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace qvx::host {

struct StreamCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using StreamHandle = std::unique_ptr<std::FILE, StreamCloser>;

class RegularFile {
  public:
    RegularFile() = default;
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // False, with Problem() saying why, when the path cannot be opened, is not a regular file,
    // or holds more than `limit` bytes. Problems follow "cannot be read: " ("a FIFO, not a
    // regular file"); the caller names the file.
    bool Open(const std::string& path, uint64_t limit) noexcept;
    void Close() noexcept;
    bool IsOpen() const noexcept;

    // Bytes the file held at the open; reads stop there, whatever it grows to.
    uint64_t Size() const noexcept { return size_; }
    // Up to `bytes` more into `data`: fewer at the end, 0 at the end or on a failure.
    std::size_t Read(void* data, std::size_t bytes) noexcept;
    // A read failed (Problem() says why).
    bool Failed() const noexcept { return failed_; }
    const std::string& Problem() const noexcept { return problem_; }

    // The open file as a binary C stream, which reads on past Size() into what was written
    // since; the file is closed here either way. Null, with Problem() saying why, on a failure.
    StreamHandle TakeStream() noexcept;

  private:
    // The system's open and check: true with the handle kept, or false with problem_ set and
    // nothing open. May throw (an allocation); Open catches it.
    bool OpenRegular(const std::string& path, uint64_t& size);
    std::size_t ReadSome(void* data, std::size_t bytes) noexcept;  // one system read

    intptr_t handle_ = -1;  // a descriptor, or a HANDLE's value
    uint64_t size_ = 0;
    uint64_t offset_ = 0;
    bool failed_ = false;
    std::string problem_;
};

// An opened stream, its size at the open, or why it was refused (the problem alone, as
// RegularFile::Problem() gives it): no limit but what the caller checks against `bytes`.
struct RegularStream {
    StreamHandle file;
    uint64_t bytes = 0;
    std::string error;
};
RegularStream OpenRegularStream(const std::string& path) noexcept;

// Makes a stream that reached the file's end read on into what was written since: the C
// runtime of Windows keeps an end-of-file mark on the descriptor itself (under wine too),
// which only a seek clears. False when the stream cannot be repositioned.
bool ReadOnAfterEnd(std::FILE* file) noexcept;

// The whole file into text; false with the problem as RegularFile::Open and Read give it.
bool ReadRegularFile(const std::string& path, uint64_t limit, std::string& text,
                     std::string& problem) noexcept;

}  // namespace qvx::host
