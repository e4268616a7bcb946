// Win32: the board-access library loaded first, the console's stop events, Sleep, the process id.
#include <io.h>
#include <windows.h>

#include "host_os.h"
#include "run_time_library.h"

namespace qvx::tools::os {

namespace {

constexpr DWORD kVirtualTerminalProcessing = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING

std::atomic<bool>* stopFlag = nullptr;
std::atomic<bool> cleanedUp{false};

// Runs on a thread of its own. A closing console ends the process when the handler returns,
// so for those events it waits (bounded, as Windows allows about 5 s) for the clean-up.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (stopFlag == nullptr) return FALSE;
    // A second Ctrl-C goes to the default handler, which ends a run whose clean-up hangs.
    const bool closing =
        event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    if (!closing && stopFlag->exchange(true, std::memory_order_relaxed)) return FALSE;
    stopFlag->store(true, std::memory_order_relaxed);
    if (closing) {
        for (int waited = 0; waited < 4500 && !cleanedUp.load(std::memory_order_acquire);
             waited += 20) {
            ::Sleep(20);
        }
    }
    return TRUE;
}

}  // namespace

bool LoadBoardAccessLibrary(std::string& error) {
    // Kept loaded: the product library's import then finds it in the process.
    std::string reason;
    if (loader::LoadLibraryFile(loader::kBoardAccessLibrary, reason) != nullptr) return true;
    error = std::string("cannot load ") + loader::kBoardAccessLibrary +
            ", the board-access library that " + loader::kProductLibrary + " imports: " + reason;
    return false;
}

std::string SiblingProgram(const char* name) {
    char path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length < MAX_PATH ? length : 0);
    folder.erase(folder.find_last_of("\\/") + 1);
    return folder + name + ".exe";
}

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

bool TerminalTakesEscapes(std::FILE* stream) {
    if (!IsTerminal(stream)) return false;
    // wine's own export: its console accepts the mode below but does not act on it.
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    if (ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr) return false;
    const HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (!::GetConsoleMode(console, &mode)) return false;
    if ((mode & kVirtualTerminalProcessing) != 0) return true;
    // Windows before 10 refuses the mode: the line is then redrawn with blanks.
    return ::SetConsoleMode(console, mode | kVirtualTerminalProcessing) != 0;
}

void InstallStopHandler(std::atomic<bool>& stopRequested) {
    stopFlag = &stopRequested;
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void StopHandled() { cleanedUp.store(true, std::memory_order_release); }

void SleepMilliseconds(unsigned ms) { ::Sleep(ms); }

unsigned long ProcessId() { return static_cast<unsigned long>(::GetCurrentProcessId()); }

}  // namespace qvx::tools::os
