// POSIX: dlopen and dlsym; the product library is the one beside the executable.
#include <dlfcn.h>
#include <limits.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "host_os.h"

namespace qvx::tools::os {

const char* const kProductLibrary = "libqvxtarnel.so";
const char* const kBoardAccessLibrary = "libZRebApi.so";

void* LoadLibraryFile(const std::string& path, std::string& error) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // dlerror starts with the object that could not be found: the library or a dependency.
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "unknown reason";
    }
    return library;
}

bool LoadBoardAccessLibrary(std::string&) { return true; }

void* LoadedLibrary(const char* name) { return dlopen(name, RTLD_NOW | RTLD_NOLOAD); }

void* FindFunction(void* library, const char* name) { return dlsym(library, name); }

namespace {

// This executable's folder with a trailing slash, or empty when it cannot be told.
std::string ExecutableFolder() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    std::string folder(path, static_cast<std::size_t>(length));
    folder.erase(folder.find_last_of('/') + 1);
    return folder;
}

std::atomic<bool>* stopFlag = nullptr;

// Async-signal-safe: a lock-free atomic store and nothing else.
void OnStopSignal(int) {
    if (stopFlag != nullptr) stopFlag->store(true, std::memory_order_relaxed);
}

}  // namespace

std::string ProductLibraryPath() { return ExecutableFolder() + kProductLibrary; }

std::string SiblingProgram(const char* name) { return ExecutableFolder() + name; }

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

std::tm UtcTime(std::time_t seconds) {
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return utc;
}

}  // namespace qvx::tools::os
