// Win32: LoadLibraryA and GetProcAddress; the DLL is found by its file name alone.
#include <io.h>
#include <windows.h>

#include "host_os.h"

namespace qvx::tools::os {

const char* const kProductLibrary = "QVX Tarnel.dll";
const char* const kBoardAccessLibrary = "ZRebApi.dll";

void* LoadLibraryFile(const std::string& path, std::string& error) {
    HMODULE library = ::LoadLibraryA(path.c_str());
    if (library == nullptr) error = "LoadLibrary failed, error " + std::to_string(::GetLastError());
    return reinterpret_cast<void*>(library);
}

void* LoadedLibrary(const char* name) { return reinterpret_cast<void*>(::GetModuleHandleA(name)); }

void* FindFunction(void* library, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

std::string ProductLibraryPath() { return kProductLibrary; }

std::string SiblingProgram(const char* name) {
    char path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length < MAX_PATH ? length : 0);
    folder.erase(folder.find_last_of("\\/") + 1);
    return folder + name + ".exe";
}

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

}  // namespace qvx::tools::os
