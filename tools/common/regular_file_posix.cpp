// POSIX: opened with O_NONBLOCK, so that a FIFO without a writer does not block the open, and
// refused unless fstat calls it a regular file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "regular_file.h"

namespace qvx::tools {
namespace {

const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISSOCK(mode)) return "a socket";
    return "something else";
}

}  // namespace

RegularFile OpenRegularFile(const std::string& path) {
    RegularFile opened;
    int descriptor = -1;
    do {
        descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        opened.error = std::strerror(errno);
        return opened;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        opened.error = std::strerror(errno);
        ::close(descriptor);
        return opened;
    }
    if (!S_ISREG(status.st_mode)) {
        opened.error = std::string(KindOf(status.st_mode)) + ", not a regular file";
        ::close(descriptor);
        return opened;
    }
    // Reads of a regular file never block; the flag is cleared for the C stream all the same.
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags >= 0) ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    opened.file.reset(::fdopen(descriptor, "rb"));
    if (!opened.file) {
        opened.error = std::strerror(errno);
        ::close(descriptor);
        return opened;
    }
    opened.bytes = static_cast<uint64_t>(status.st_size);
    return opened;
}

bool ReadOnAfterEnd(std::FILE* file) {
    std::clearerr(file);
    return true;
}

}  // namespace qvx::tools
