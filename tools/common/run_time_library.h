// Libraries loaded by name at run time, as a LabVIEW host loads the product: loading with the
// OS's own text when it fails, binding exports by name, releasing. One file per OS behind it.
#pragma once

#include <string>

namespace qvx::tools::loader {

// File names of the product library and of the board-access library on this OS.
extern const char* const kProductLibrary;
extern const char* const kBoardAccessLibrary;

// Whether releasing the last reference unmaps a library here. Windows unmaps it; the native
// objects are built nodelete, so they stay for the life of the process.
extern const bool kLastReleaseUnmaps;

// Where a library that lies beside this program is loaded from: its path natively, the file
// name alone on Windows, whose search order starts in the program's folder.
std::string BesideProgram(const char* fileName);

// Loads a library; null and the OS's own text, which names the file that is missing (the
// library or one it needs), when it cannot.
void* LoadLibraryFile(const std::string& path, std::string& error);
// Drops one reference the program holds.
void ReleaseLibrary(void* library);
// A library already in the process (loaded as another's dependency), or null. Natively the
// program keeps the reference this takes; Windows takes none.
void* LoadedLibrary(const char* name);
// True while a library of this file name is mapped into the process, loaded by name or from
// beside the program; takes no reference that outlives the call.
bool IsMapped(const char* fileName);

void* FindFunction(void* library, const char* name);

// The UTF-8 full path of a loaded library; empty when the OS cannot tell.
std::string LibraryPath(void* library);

// A library already in the process by its UTF-8 full path, or null; references as LoadedLibrary.
void* LoadedLibraryAt(const std::string& path);

// The board-access library behind a front module (the tracer), which names it through
// ZR_TraceTarget (board_access_extensions.h); the library itself when it is no front module,
// null when the front module has no target loaded. Bind the target's own functions (the
// simulator's Sim_*) from what this returns.
void* TraceTargetOf(void* library);
// ZR_TraceTarget's answer for the library: the target's path, empty when it is no front
// module or has no target.
std::string TraceTargetPath(void* library);

// Binds an export to a function pointer of its type; false when the library lacks it.
template <typename Function>
bool Bind(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(FindFunction(library, name));
    return function != nullptr;
}

}  // namespace qvx::tools::loader
