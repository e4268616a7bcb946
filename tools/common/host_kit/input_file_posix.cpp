// Regular files on POSIX systems: opened with O_NONBLOCK, so that a FIFO without a writer
// or a device does not hold the open, then checked by fstat on the descriptor itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "input_file.h"

namespace qvx::host {
namespace {

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

}  // namespace

bool RegularFile::OpenRegular(const std::string& path, uint64_t& size) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        problem_ = std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const int error = errno;
        ::close(fd);
        problem_ = S_ISREG(status.st_mode) || status.st_mode == 0
                       ? std::string(std::strerror(error))
                       : std::string(KindOf(status.st_mode)) + ", not a regular file";
        return false;
    }
    size = static_cast<uint64_t>(status.st_size);
    handle_ = fd;
    return true;
}

void RegularFile::Close() noexcept {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

bool RegularFile::IsOpen() const noexcept { return handle_ >= 0; }

std::size_t RegularFile::ReadSome(void* data, std::size_t bytes) noexcept {
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(handle_), data, bytes);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) continue;
        failed_ = true;
        try {
            problem_ = std::string("read failed: ") + std::strerror(errno);
        } catch (...) {
        }
        return 0;
    }
}

StreamHandle RegularFile::TakeStream() noexcept {
    if (handle_ < 0) return nullptr;
    const int fd = static_cast<int>(handle_);
    handle_ = -1;
    // Reads of a regular file never block; the flag is cleared for the C stream all the same.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    StreamHandle stream(::fdopen(fd, "rb"));
    if (!stream) {
        const int error = errno;
        ::close(fd);
        try {
            problem_ = std::strerror(error);
        } catch (...) {
        }
    }
    return stream;
}

bool ReadOnAfterEnd(std::FILE* file) noexcept {
    std::clearerr(file);
    return true;
}

}  // namespace qvx::host
