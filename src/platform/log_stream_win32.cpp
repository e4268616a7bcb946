// The log streams on Windows: a stream is a file HANDLE, written with WriteFile.
#include <windows.h>

#include "platform/log_stream_system.h"

namespace qvx::platform::system {
namespace {

LogStream* AsStream(HANDLE file) { return static_cast<LogStream*>(file); }
HANDLE HandleOf(LogStream* stream) { return static_cast<HANDLE>(stream); }
ReplacementFile* AsReplacement(HANDLE file) { return static_cast<ReplacementFile*>(file); }
HANDLE HandleOf(ReplacementFile* file) { return static_cast<HANDLE>(file); }

// One WriteFile at most this long, well inside a DWORD.
constexpr std::size_t kMaxWriteBytes = 1u << 30;

std::size_t WriteAll(HANDLE file, const void* data, std::size_t bytes) {
    const auto* next = static_cast<const unsigned char*>(data);
    std::size_t written = 0;
    while (written < bytes) {
        const std::size_t chunk =
            bytes - written < kMaxWriteBytes ? bytes - written : kMaxWriteBytes;
        DWORD done = 0;
        const BOOL ok =
            ::WriteFile(file, next + written, static_cast<DWORD>(chunk), &done, nullptr);
        written += done;
        if (!ok || done == 0) break;
    }
    return written;
}

}  // namespace

// The sharing and creation fopen's "w+b" asks of the system: others may read and write the
// file meanwhile, and an existing file is emptied.
LogStream* OpenLog(const char* path) {
    const HANDLE file =
        ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? nullptr : AsStream(file);
}

std::size_t WriteLog(LogStream* stream, const void* data, std::size_t bytes) {
    return WriteAll(HandleOf(stream), data, bytes);
}

bool TruncateLog(LogStream* stream, uint64_t bytes) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(bytes);
    return ::SetFilePointerEx(HandleOf(stream), position, nullptr, FILE_BEGIN) &&
           ::SetEndOfFile(HandleOf(stream));
}

bool CloseLog(LogStream* stream) { return ::CloseHandle(HandleOf(stream)) != 0; }

// Shared with nobody while it is written.
ReplacementFile* OpenReplacement(const char* path) {
    const HANDLE file = ::CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? nullptr : AsReplacement(file);
}

std::size_t WriteReplacement(ReplacementFile* file, const void* data, std::size_t bytes) {
    return WriteAll(HandleOf(file), data, bytes);
}

bool SyncReplacement(ReplacementFile* file) { return ::FlushFileBuffers(HandleOf(file)) != 0; }

bool CloseReplacement(ReplacementFile* file) { return ::CloseHandle(HandleOf(file)) != 0; }

// Write-through: the move is on the disk when it returns.
bool RenameOver(const char* from, const char* to) {
    return ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void RemoveFile(const char* path) { ::DeleteFileA(path); }

// Deleted by the system when its handle closes, also when the process dies.
LogStream* OpenNamelessSpare(const char* path) {
    const HANDLE file = ::CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    return file == INVALID_HANDLE_VALUE ? nullptr : AsStream(file);
}

}  // namespace qvx::platform::system
