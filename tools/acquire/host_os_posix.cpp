// POSIX: dlopen and dlsym; the product library is the one beside the executable.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include "host_os.h"

namespace qvx::tools::os {

const char* const kProductLibrary = "libqvxtarnel.so";
const char* const kBoardAccessLibrary = "libZRebApi.so";

void* LoadLibraryFile(const std::string& path, std::string& error) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "unknown reason";
    }
    return library;
}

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

}  // namespace

std::string ProductLibraryPath() { return ExecutableFolder() + kProductLibrary; }

std::string SiblingProgram(const char* name) { return ExecutableFolder() + name; }

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

}  // namespace qvx::tools::os
