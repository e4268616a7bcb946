// What the unloading host needs from the OS: loading and releasing a library by name at run
// time, finding its exports, and telling whether a library is still mapped in the process.
#pragma once

#include <string>

namespace unload_host {

// File names of the product library and of the board-access library on this OS.
extern const char* const kProductLibrary;
extern const char* const kBoardAccessLibrary;

// Whether releasing the last reference unmaps a library here. Windows unmaps it; the native
// objects are built nodelete, so they stay for the life of the process.
extern const bool kLastReleaseUnmaps;

// Loads the library beside this program; null and a reason when it cannot be loaded.
void* LoadLibraryFile(const char* name, std::string& error);
// Drops one reference the program holds.
void ReleaseLibrary(void* library);
void* FindFunction(void* library, const char* name);
// True while the library is mapped into the process; takes no reference that outlives it.
bool IsMapped(const char* name);

}  // namespace unload_host
