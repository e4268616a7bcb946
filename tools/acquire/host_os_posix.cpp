// POSIX: signals for the stop request, nanosleep, the process id.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host_os.h"
#include "run_time_library.h"

namespace qvx::tools::os {

bool LoadBoardAccessLibrary(std::string&) { return true; }

namespace {

std::atomic<bool>* stopFlag = nullptr;

// Async-signal-safe: a lock-free atomic store and nothing else.
void OnStopSignal(int) {
    if (stopFlag != nullptr) stopFlag->store(true, std::memory_order_relaxed);
}

}  // namespace

std::string SiblingProgram(const char* name) { return loader::BesideProgram(name); }

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

bool TerminalTakesEscapes(std::FILE* stream) {
    const char* term = std::getenv("TERM");
    return IsTerminal(stream) && term != nullptr && std::strcmp(term, "dumb") != 0;
}

void InstallStopHandler(std::atomic<bool>& stopRequested) {
    static_assert(std::atomic<bool>::is_always_lock_free);
    stopFlag = &stopRequested;
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // The signal may land on any thread, the library's included: calls it interrupts resume.
    // Only the first is caught: a second Ctrl-C ends a run whose clean-up hangs.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void StopHandled() {}

void SleepMilliseconds(unsigned ms) {
    timespec wanted{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&wanted, &wanted) != 0) {
    }
}

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

}  // namespace qvx::tools::os
