// POSIX: dlopen and dlclose; the product library is the one beside the executable.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include "host_library.h"

namespace unload_host {

const char* const kProductLibrary = "libqvxtarnel.so";
const char* const kBoardAccessLibrary = "libZRebApi.so";
const bool kLastReleaseUnmaps = false;

namespace {

std::string BesideExecutable(const char* name) {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return name;
    std::string folder(path, static_cast<std::size_t>(length));
    folder.erase(folder.find_last_of('/') + 1);
    return folder + name;
}

}  // namespace

void* LoadLibraryFile(const char* name, std::string& error) {
    void* library = dlopen(BesideExecutable(name).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "unknown reason";
    }
    return library;
}

void ReleaseLibrary(void* library) { dlclose(library); }

void* FindFunction(void* library, const char* name) { return dlsym(library, name); }

bool IsMapped(const char* name) {
    // A library loaded as a dependency is known by its soname, the product by its path.
    void* library = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr)
        library = dlopen(BesideExecutable(name).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return false;
    dlclose(library);
    return true;
}

}  // namespace unload_host
