// Windows: the attributes are looked at before the open, so a device or a folder is never
// opened, and the handle must be a disk file (not a pipe or a console).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "regular_file.h"

namespace qvx::tools {
namespace {

std::string SystemReason(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "No such file or directory";
        case ERROR_ACCESS_DENIED:
            return "Permission denied";
        default:  // wine says 87 (a bad parameter) of a FIFO or a device
            return "no regular file that can be opened (error " + std::to_string(code) + ")";
    }
}

const char* KindOf(DWORD type) {
    switch (type) {
        case FILE_TYPE_PIPE:
            return "a pipe or FIFO";
        case FILE_TYPE_CHAR:
            return "a character device";
        default:
            return "something else";
    }
}

}  // namespace

RegularFile OpenRegularFile(const std::string& path) {
    RegularFile opened;
    if (path.size() >= MAX_PATH) {  // what the system's ANSI calls take, and no more
        opened.error = "a path of " + std::to_string(path.size()) + " bytes, too long";
        return opened;
    }
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        opened.error = SystemReason(::GetLastError());
        return opened;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        opened.error = "a folder, not a regular file";
        return opened;
    }
    if (attributes & FILE_ATTRIBUTE_DEVICE) {
        opened.error = "a device, not a regular file";
        return opened;
    }
    const HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        opened.error = SystemReason(::GetLastError());
        return opened;
    }
    LARGE_INTEGER size{};
    const DWORD type = ::GetFileType(handle);
    if (type != FILE_TYPE_DISK || !::GetFileSizeEx(handle, &size) || size.QuadPart < 0) {
        opened.error = std::string(KindOf(type)) + ", not a regular file";
        ::CloseHandle(handle);
        return opened;
    }
    const int descriptor =
        ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        ::CloseHandle(handle);
        opened.error = "cannot open the file";
        return opened;
    }
    opened.file.reset(::_fdopen(descriptor, "rb"));
    if (!opened.file) {
        ::_close(descriptor);
        opened.error = "cannot open the file";
        return opened;
    }
    opened.bytes = static_cast<uint64_t>(size.QuadPart);
    return opened;
}

// A 64-bit seek, so a file past 2 GB is repositioned too.
bool ReadOnAfterEnd(std::FILE* file) {
    std::clearerr(file);
    return ::_fseeki64(file, 0, SEEK_CUR) == 0;
}

}  // namespace qvx::tools
