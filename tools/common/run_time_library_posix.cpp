// POSIX: dlopen, dlsym and dlclose; libraries beside the program are found by their path.
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include "run_time_library.h"

namespace qvx::tools::loader {

const char* const kProductLibrary = "libqvxtarnel.so";
const char* const kBoardAccessLibrary = "libZRebApi.so";
const bool kLastReleaseUnmaps = false;

std::string BesideProgram(const char* fileName) {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return fileName;
    std::string folder(path, static_cast<std::size_t>(length));
    folder.erase(folder.find_last_of('/') + 1);
    return folder + fileName;
}

void* LoadLibraryFile(const std::string& path, std::string& error) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // dlerror starts with the object that could not be found: the library or a dependency.
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "unknown reason";
    }
    return library;
}

void ReleaseLibrary(void* library) { dlclose(library); }

// The reference it takes is kept: the caller goes on calling into the library.
void* LoadedLibrary(const char* name) { return dlopen(name, RTLD_NOW | RTLD_NOLOAD); }

bool IsMapped(const char* fileName) {
    // A library loaded as a dependency is known by its soname, one loaded by path by its path.
    void* library = dlopen(fileName, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr)
        library = dlopen(BesideProgram(fileName).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return false;
    dlclose(library);
    return true;
}

void* FindFunction(void* library, const char* name) { return dlsym(library, name); }

std::string LibraryPath(void* library) {
    link_map* map = nullptr;
    if (library == nullptr || dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
        map->l_name == nullptr) {
        return {};
    }
    char full[PATH_MAX];
    return realpath(map->l_name, full) != nullptr ? std::string(full) : std::string(map->l_name);
}

void* LoadedLibraryAt(const std::string& path) {
    return dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
}

}  // namespace qvx::tools::loader
