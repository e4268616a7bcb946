// What both systems share: the bounded reading loop, the whole-file read and the stream.
#include "input_file.h"

#include <limits>
#include <new>

namespace qvx::host {

RegularFile::~RegularFile() { Close(); }

bool RegularFile::Open(const std::string& path, uint64_t limit) noexcept {
    try {
        Close();
        failed_ = false;
        problem_.clear();
        size_ = offset_ = 0;
        uint64_t size = 0;
        if (!OpenRegular(path, size)) return false;
        if (size > limit) {
            Close();
            problem_ = std::to_string(size) + " bytes, more than the " + std::to_string(limit) +
                       " such a file may hold";
            return false;
        }
        size_ = size;
        return true;
    } catch (...) {
        Close();
        problem_ = "out of memory";  // short enough to need no allocation
        return false;
    }
}

std::size_t RegularFile::Read(void* data, std::size_t bytes) noexcept {
    if (!IsOpen() || failed_) return 0;
    const uint64_t left = size_ - offset_;
    if (bytes > left) bytes = static_cast<std::size_t>(left);
    std::size_t total = 0;
    while (total < bytes) {
        const std::size_t got = ReadSome(static_cast<char*>(data) + total, bytes - total);
        if (got == 0) break;  // the file shrank, or the read failed
        total += got;
    }
    offset_ += total;
    return total;
}

bool ReadRegularFile(const std::string& path, uint64_t limit, std::string& text,
                     std::string& problem) noexcept {
    try {
        RegularFile file;
        if (!file.Open(path, limit)) {
            problem = file.Problem();
            return false;
        }
        text.assign(static_cast<std::size_t>(file.Size()), '\0');
        text.resize(file.Read(text.data(), text.size()));
        if (file.Failed()) {
            problem = file.Problem();
            return false;
        }
        return true;
    } catch (const std::bad_alloc&) {
        problem = "out of memory";
        return false;
    }
}

RegularStream OpenRegularStream(const std::string& path) noexcept {
    RegularStream opened;
    try {
        RegularFile file;
        if (file.Open(path, std::numeric_limits<uint64_t>::max())) {
            opened.bytes = file.Size();
            opened.file = file.TakeStream();
        }
        if (!opened.file) opened.error = file.Problem();
    } catch (const std::bad_alloc&) {
        opened.file.reset();
        opened.error = "out of memory";
    }
    return opened;
}

}  // namespace qvx::host
