// The log streams on POSIX systems, for the POSIX services and the virtual-clock ones alike:
// a stream is a file descriptor, written with write(2).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/log_stream_system.h"

namespace qvx::platform::system {
namespace {

// The descriptor plus one, so that descriptor 0 is no null stream.
LogStream* AsStream(int descriptor) {
    return reinterpret_cast<LogStream*>(static_cast<intptr_t>(descriptor) + 1);
}
int DescriptorOf(LogStream* stream) {
    return static_cast<int>(reinterpret_cast<intptr_t>(stream) - 1);
}
ReplacementFile* AsReplacement(int descriptor) {
    return reinterpret_cast<ReplacementFile*>(static_cast<intptr_t>(descriptor) + 1);
}
int DescriptorOf(ReplacementFile* file) {
    return static_cast<int>(reinterpret_cast<intptr_t>(file) - 1);
}

std::size_t WriteAll(int descriptor, const void* data, std::size_t bytes) {
    const auto* next = static_cast<const unsigned char*>(data);
    std::size_t written = 0;
    while (written < bytes) {
        const ssize_t rc = ::write(descriptor, next + written, bytes - written);
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) break;
        written += static_cast<std::size_t>(rc);
    }
    return written;
}

// The folder that holds path, synced so that a rename in it is on the disk too.
void SyncFolderOf(const char* path) {
    char folder[kMaxReplacedPath] = ".";
    const char* slash = std::strrchr(path, '/');
    if (slash != nullptr) {
        const auto length = static_cast<std::size_t>(slash - path);
        if (length >= sizeof folder) return;
        std::memcpy(folder, path, length);
        folder[length] = '\0';
        if (length == 0) std::strcpy(folder, "/");
    }
    int descriptor = -1;
    do {
        descriptor = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return;
    (void)::fsync(descriptor);
    ::close(descriptor);
}

}  // namespace

LogStream* OpenLog(const char* path) {
    int descriptor = -1;
    do {
        descriptor = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor < 0 ? nullptr : AsStream(descriptor);
}

std::size_t WriteLog(LogStream* stream, const void* data, std::size_t bytes) {
    return WriteAll(DescriptorOf(stream), data, bytes);
}

bool TruncateLog(LogStream* stream, uint64_t bytes) {
    const int descriptor = DescriptorOf(stream);
    const auto length = static_cast<off_t>(bytes);
    return ::ftruncate(descriptor, length) == 0 && ::lseek(descriptor, length, SEEK_SET) == length;
}

// The temporary of a replaced file is only written.
ReplacementFile* OpenReplacement(const char* path) {
    const int descriptor = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return descriptor < 0 ? nullptr : AsReplacement(descriptor);
}

std::size_t WriteReplacement(ReplacementFile* file, const void* data, std::size_t bytes) {
    return WriteAll(DescriptorOf(file), data, bytes);
}

bool SyncReplacement(ReplacementFile* file) { return ::fsync(DescriptorOf(file)) == 0; }

bool CloseReplacement(ReplacementFile* file) { return ::close(DescriptorOf(file)) == 0; }

// The rename is made; a folder that cannot be synced leaves it to the system's own time.
bool RenameOver(const char* from, const char* to) {
    if (::rename(from, to) != 0) return false;
    SyncFolderOf(to);
    return true;
}

void RemoveFile(const char* path) { ::unlink(path); }

// Its name goes at once: the open descriptor alone holds its blocks.
LogStream* OpenNamelessSpare(const char* path) {
    const int descriptor = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) return nullptr;
    ::unlink(path);
    return AsStream(descriptor);
}

// No retry on EINTR: the descriptor is released even then, and may already be reused.
bool CloseLog(LogStream* stream) { return ::close(DescriptorOf(stream)) == 0; }

}  // namespace qvx::platform::system
