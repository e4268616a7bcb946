// What the acquisition program needs from the OS: loading libraries by name at run time,
// finding their functions, its own folder, and whether output goes to a terminal.
#pragma once

#include <cstdio>
#include <string>

namespace qvx::tools::os {

// File names of the product library and of the board-access library on this OS.
extern const char* const kProductLibrary;
extern const char* const kBoardAccessLibrary;

// Loads a library; null and a reason when it cannot be loaded.
void* LoadLibraryFile(const std::string& path, std::string& error);
// A library already loaded into the process (as a dependency of another), or null.
void* LoadedLibrary(const char* name);
void* FindFunction(void* library, const char* name);
// Where the product library is looked for: beside the executable natively, by the OS's
// search order on Windows (which starts in the executable's folder).
std::string ProductLibraryPath();
// A program that lies beside this one, by its base name ("qvx_logread").
std::string SiblingProgram(const char* name);
bool IsTerminal(std::FILE* stream);

}  // namespace qvx::tools::os
