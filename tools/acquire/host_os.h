// What the acquisition program needs from the OS beyond loading libraries: the board-access
// library loaded first, its own folder, a stop request from the console and a plain sleep.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <string>

namespace qvx::tools::os {

// Loads the board-access library the product library imports, so that its absence is told
// apart from the product library's own. True where the OS names a missing dependency itself.
bool LoadBoardAccessLibrary(std::string& error);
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

// This process's id, as the OS numbers it (and the tracer names its default trace file).
unsigned long ProcessId();

}  // namespace qvx::tools::os
