// Win32: LoadLibraryA, FreeLibrary and GetModuleHandleA; the DLLs are found by file name.
#include <windows.h>

#include "host_library.h"

namespace unload_host {

const char* const kProductLibrary = "QVX Tarnel.dll";
const char* const kBoardAccessLibrary = "ZRebApi.dll";
const bool kLastReleaseUnmaps = true;

// On success error is left untouched, so callers must go by the returned pointer. Each successful
// load adds a reference that ReleaseLibrary has to drop.
void* LoadLibraryFile(const char* name, std::string& error) {
    HMODULE library = ::LoadLibraryA(name);
    if (library == nullptr) error = "LoadLibrary failed, error " + std::to_string(::GetLastError());
    return reinterpret_cast<void*>(library);
}

void ReleaseLibrary(void* library) { ::FreeLibrary(static_cast<HMODULE>(library)); }

void* FindFunction(void* library, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

// GetModuleHandleA does not raise the reference count, so there is nothing to release and asking
// cannot keep the library loaded.
bool IsMapped(const char* name) { return ::GetModuleHandleA(name) != nullptr; }

}  // namespace unload_host
