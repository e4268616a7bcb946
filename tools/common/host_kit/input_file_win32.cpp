// Regular files on Windows: a path that names a folder or a device is refused before the
// open, and what the open reached is refused unless the system calls it a disk file (not a
// pipe, a console or a device such as NUL or COM1).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "input_file.h"

namespace qvx::host {
namespace {

// Paths are UTF-8; one that is not (a program's arguments in the system's code page) is
// taken in that code page.
std::wstring Wide(const std::string& text) {
    for (const UINT codePage : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
        const DWORD flags = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
        const int length = MultiByteToWideChar(codePage, flags, text.c_str(), -1, nullptr, 0);
        if (length <= 0) continue;
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        MultiByteToWideChar(codePage, flags, text.c_str(), -1, wide.data(), length);
        wide.resize(static_cast<std::size_t>(length - 1));
        return wide;
    }
    return std::wstring();
}

// The C runtime's words for the usual refusals, so that a tool says the same on both systems;
// null for the rest.
const char* UsualReason(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "No such file or directory";
        case ERROR_ACCESS_DENIED:
            return "Permission denied";
        default:
            return nullptr;
    }
}

std::string Reason(DWORD code) {
    if (const char* usual = UsualReason(code)) return usual;
    char* message = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&message), 0, nullptr);
    std::string text = length > 0 ? std::string(message, length) : std::string();
    if (message != nullptr) LocalFree(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
        text.pop_back();
    }
    return "error " + std::to_string(code) + (text.empty() ? "" : ", " + text);
}

void NoStream(std::string& problem) noexcept {
    try {
        problem = "cannot open the file";
    } catch (...) {
    }
}

const char* KindOf(DWORD type) {
    switch (type) {
        case FILE_TYPE_PIPE:
            return "a pipe";
        case FILE_TYPE_CHAR:
            return "a character device";
        default:
            return "a special file";
    }
}

}  // namespace

bool RegularFile::OpenRegular(const std::string& path, uint64_t& size) {
    const std::wstring wide = Wide(path);
    // Looked at before the open, so that a folder or a device is never opened, nor what
    // the system cannot say anything of (wine says 87, a bad parameter, of a FIFO or a
    // device, whose open could wait).
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        const char* usual = UsualReason(code);
        problem_ = usual != nullptr
                       ? std::string(usual)
                       : "no regular file that can be opened (error " + std::to_string(code) + ")";
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        problem_ = "a folder, not a regular file";
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_DEVICE) {
        problem_ = "a device, not a regular file";
        return false;
    }
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        problem_ = Reason(GetLastError());
        return false;
    }
    const DWORD type = GetFileType(file);
    BY_HANDLE_FILE_INFORMATION information{};
    if (type != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(file);
        problem_ = std::string(KindOf(type)) + ", not a regular file";
        return false;
    }
    size = (static_cast<uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    handle_ = reinterpret_cast<intptr_t>(file);
    return true;
}

void RegularFile::Close() noexcept {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

bool RegularFile::IsOpen() const noexcept { return handle_ != -1; }

std::size_t RegularFile::ReadSome(void* data, std::size_t bytes) noexcept {
    DWORD got = 0;
    const DWORD wanted = bytes > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes);
    if (ReadFile(reinterpret_cast<HANDLE>(handle_), data, wanted, &got, nullptr)) return got;
    failed_ = true;
    try {
        problem_ = std::string("read failed: ") + Reason(GetLastError());
    } catch (...) {
    }
    return 0;
}

StreamHandle RegularFile::TakeStream() noexcept {
    if (handle_ == -1) return nullptr;
    const intptr_t file = handle_;
    handle_ = -1;
    const int descriptor = _open_osfhandle(file, _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(reinterpret_cast<HANDLE>(file));
        NoStream(problem_);
        return nullptr;
    }
    StreamHandle stream(_fdopen(descriptor, "rb"));
    if (!stream) {
        _close(descriptor);
        NoStream(problem_);
    }
    return stream;
}

// A 64-bit seek, so a file past 2 GB is repositioned too.
bool ReadOnAfterEnd(std::FILE* file) noexcept {
    std::clearerr(file);
    return _fseeki64(file, 0, SEEK_CUR) == 0;
}

}  // namespace qvx::host
