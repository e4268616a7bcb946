// Memory, the open-stream limit, whole files replaced at once, the wall clock and full paths on
// Windows: the same for the Win32 services and for the virtual-clock services of the tests,
// which differ only in time and threads.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "platform/fault_seam.h"
#include "platform/os_services.h"

namespace qvx::platform {

void* AllocateZeroed(std::size_t count, std::size_t size) {
    if (ConsumeFault(FaultPoint::Allocate)) return nullptr;
    return std::calloc(count, size);
}

void FreeMemory(void* memory) { std::free(memory); }

// Log streams are file handles, which have no limit of the C runtime's to raise.
void RaiseOpenStreamLimit(int /*streams*/) {}

// ---- Whole files replaced at once, the wall clock and full paths ----

uint64_t UtcNowMs() {
    // FILETIME counts 100 ns steps from 1601-01-01, 11,644,473,600 s before 1970.
    constexpr uint64_t kFrom1601To1970 = 116444736000000000ULL;
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return (ticks - kFrom1601To1970) / 10000u;
}

bool FullPath(const char* path, char* full, std::size_t size) {
    if (path == nullptr || size == 0 || size > MAXDWORD) return false;
    const DWORD length = ::GetFullPathNameA(path, static_cast<DWORD>(size), full, nullptr);
    return length != 0 && length < size;
}

struct ContentSink {
    HANDLE file;
    bool good;
};

bool AppendContent(ContentSink& sink, const void* bytes, std::size_t count) {
    const auto* at = static_cast<const char*>(bytes);
    while (sink.good && count > 0) {
        const DWORD piece = count > 0x10000000u ? 0x10000000u : static_cast<DWORD>(count);
        DWORD written = 0;
        if (!::WriteFile(sink.file, at, piece, &written, nullptr) || written == 0) {
            sink.good = false;
            break;
        }
        at += written;
        count -= written;
    }
    return sink.good;
}

bool ReplaceFileWith(const char* path, ContentProducer produce, void* context) {
    char temporary[kMaxReplacedPath];
    if (path == nullptr || std::snprintf(temporary, sizeof temporary, "%s.tmp", path) >=
                               static_cast<int>(sizeof temporary)) {
        return false;
    }
    const HANDLE file = ::CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    ContentSink sink{file, !ConsumeFault(FaultPoint::FileReplace)};
    produce(context, sink);
    // On to the disk before the rename, so the name never points at a file still in flight.
    bool replaced = sink.good && ::FlushFileBuffers(file);
    replaced = ::CloseHandle(file) && replaced;
    replaced = replaced &&
               ::MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!replaced) ::DeleteFileA(temporary);
    return replaced;
}

}  // namespace qvx::platform
