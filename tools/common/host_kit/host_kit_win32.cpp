// Win32: wide-character calls with UTF-8 outside, the module's own folder by an address in it,
// WriteFile in pieces a DWORD can count.
#include <windows.h>

#include <vector>

#include "host_kit.h"
#include "host_kit_wide.h"

namespace qvx::host {

std::wstring Wide(const std::string& text, bool fromCodePage) {
    const UINT codePage = fromCodePage ? CP_ACP : CP_UTF8;
    const int length = MultiByteToWideChar(codePage, 0, text.c_str(), -1, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, text.c_str(), -1, wide.data(), length);
    wide.resize(static_cast<std::size_t>(length - 1));
    return wide;
}

std::string Utf8(const wchar_t* wide) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::string();
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(length - 1));
    return text;
}

std::string Utf8(const std::wstring& wide) { return Utf8(wide.c_str()); }

std::optional<std::string> EnvironmentValue(const char* name) {
    const std::wstring wideName = Wide(name);
    const DWORD length = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (length <= 1) return std::nullopt;
    std::wstring value(length, L'\0');
    const DWORD written = GetEnvironmentVariableW(wideName.c_str(), value.data(), length);
    if (written == 0 || written >= length) return std::nullopt;
    value.resize(written);
    return Utf8(value);
}

std::string OwnModuleFolder() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&OwnModuleFolder), &module)) {
        return {};
    }
    std::vector<wchar_t> path(32768);
    const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) return {};
    std::wstring full(path.data(), length);
    const std::size_t separator = full.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::string() : Utf8(full.substr(0, separator + 1));
}

bool WriteAll(FileHandle file, const void* data, std::size_t bytes) noexcept {
    const auto* next = static_cast<const char*>(data);
    while (bytes > 0) {
        const DWORD step = bytes > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes);
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(file), next, step, &written, nullptr) ||
            written == 0) {
            return false;
        }
        next += written;
        bytes -= written;
    }
    return true;
}

}  // namespace qvx::host
