// UTF-8 and the wide text of the Windows API, for the kit's users' own Windows files.
#pragma once

#include <string>

namespace qvx::host {

// UTF-8 (or, with fromCodePage, the system's code page) to wide; empty on a fault.
std::wstring Wide(const std::string& text, bool fromCodePage = false);
std::string Utf8(const std::wstring& wide);
std::string Utf8(const wchar_t* wide);

}  // namespace qvx::host
