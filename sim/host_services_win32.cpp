// The simulator's own operating-system services on Windows: wide-character calls (through the
// host kit's conversions), UTF-8 inside.
#include <windows.h>

#include "host_kit_wide.h"
#include "host_services.h"

namespace zreb::sim::host {

using qvx::host::Utf8;
using qvx::host::Wide;

// Paths are kept as UTF-8 and widened for each Windows call. Failures do not throw here: they show
// as a fallback folder, a false result or a dropped line.
std::string TempDirectory() {
    wchar_t path[MAX_PATH + 2] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, path);
    // When the buffer is too small, the result is the size needed, not a length, so it must not be
    // used to build the string.
    if (length == 0 || length > MAX_PATH + 1) return ".\\";
    return Utf8(std::wstring(path, length));
}

std::string PathFromCaller(const char* path) { return Utf8(Wide(path, true)); }

bool FileExists(const std::string& path) {
    return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void AppendLine(const std::string& path, const std::string& line) {
    // Append access alone makes each write land at the file's end, even while another process
    // writes to it.
    HANDLE file =
        CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::string text = line + "\r\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

bool PinModuleForProcessLife() {
    HMODULE module = nullptr;
    // With the from-address flag this parameter is an address inside the module, not a name.
    const auto* ownCode = reinterpret_cast<LPCWSTR>(&PinModuleForProcessLife);
    return ::GetModuleHandleExW(
               GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN, ownCode,
               &module) != FALSE;
}

}  // namespace zreb::sim::host
