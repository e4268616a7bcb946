// Win32: LoadLibraryA, GetProcAddress and FreeLibrary; the DLLs are found by file name alone.
#include <windows.h>

#include "host_kit_wide.h"
#include "run_time_library.h"

namespace qvx::tools::loader {

const char* const kProductLibrary = "QVX Tarnel.dll";
const char* const kBoardAccessLibrary = "ZRebApi.dll";
const bool kLastReleaseUnmaps = true;

namespace {

// The system's own text for an error code, without its line end, and the code.
std::string SystemText(DWORD code) {
    char text[512] = {};
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                         0, text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    if (message.empty()) message = "no text for this error";
    return message + " (error " + std::to_string(code) + ")";
}

}  // namespace

std::string BesideProgram(const char* fileName) { return fileName; }

void* LoadLibraryFile(const std::string& path, std::string& error) {
    HMODULE library = ::LoadLibraryA(path.c_str());
    if (library == nullptr) error = SystemText(::GetLastError());
    return reinterpret_cast<void*>(library);
}

void ReleaseLibrary(void* library) { ::FreeLibrary(static_cast<HMODULE>(library)); }

// Takes no reference: the library stays as long as whatever loaded it keeps it.
void* LoadedLibrary(const char* name) { return reinterpret_cast<void*>(::GetModuleHandleA(name)); }

bool IsMapped(const char* fileName) { return ::GetModuleHandleA(fileName) != nullptr; }

void* FindFunction(void* library, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

std::string LibraryPath(void* library) {
    std::wstring path(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(static_cast<HMODULE>(library), path.data(), 32768);
    if (library == nullptr || length == 0 || length >= 32768) return {};
    path.resize(length);
    return qvx::host::Utf8(path);
}

void* LoadedLibraryAt(const std::string& path) {
    return reinterpret_cast<void*>(::GetModuleHandleW(qvx::host::Wide(path).c_str()));
}

}  // namespace qvx::tools::loader
