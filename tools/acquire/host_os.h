// What the acquisition program needs from the OS: loading libraries by name at run time,
// finding their functions, its own folder, a stop request from the console, a plain sleep.
#pragma once

#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>

namespace qvx::tools::os {

// File names of the product library and of the board-access library on this OS.
extern const char* const kProductLibrary;
extern const char* const kBoardAccessLibrary;

// Loads a library; null and the OS's reason, naming the file that is missing, when it cannot.
void* LoadLibraryFile(const std::string& path, std::string& error);
// Loads the board-access library the product library imports, so that its absence is told
// apart from the product library's own. True where the OS names a missing dependency itself.
bool LoadBoardAccessLibrary(std::string& error);
// A library already loaded into the process (as a dependency of another), or null.
void* LoadedLibrary(const char* name);
void* FindFunction(void* library, const char* name);
// Where the product library is looked for: beside the executable natively, by the OS's
// search order on Windows (which starts in the executable's folder).
std::string ProductLibraryPath();
// A program that lies beside this one, by its base name ("qvx_logread").
std::string SiblingProgram(const char* name);
bool IsTerminal(std::FILE* stream);
// True when the stream is a terminal that acts on VT escape sequences (erase to the end of the
// line). On Windows the console is asked to; wine's console takes the mode yet prints the
// escapes as text, so there it is false.
bool TerminalTakesEscapes(std::FILE* stream);

// The first Ctrl-C (and, on Windows, closing the console) sets the flag instead of ending
// the process; a second one ends it. The flag must outlive the program's run.
void InstallStopHandler(std::atomic<bool>& stopRequested);
// Tells a handler that holds the process open (a closing console) that clean-up is done.
void StopHandled();

// The sleep the product library makes between transfers, as the OS gives it.
void SleepMilliseconds(unsigned ms);

// Broken-down UTC time, thread-safe.
std::tm UtcTime(std::time_t seconds);

}  // namespace qvx::tools::os
