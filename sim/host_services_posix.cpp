// The settings loader's operating-system services on POSIX systems.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host_services.h"

namespace zreb::sim::host {

std::string TempDirectory() {
    std::string folder = EnvironmentValue("TMPDIR").value_or("/tmp");
    if (folder.back() != '/') folder += '/';
    return folder;
}

std::string PathFromCaller(const char* path) { return path; }

bool FileExists(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

void AppendLine(const std::string& path, const std::string& line) {
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (file == nullptr) return;
    std::fputs((line + "\n").c_str(), file);
    std::fclose(file);
}

bool PinModuleForProcessLife() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&PinModuleForProcessLife), &info) == 0 ||
        info.dli_fname == nullptr) {
        return false;
    }
    // The handle is never closed: RTLD_NODELETE keeps the object for the life of the process.
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

}  // namespace zreb::sim::host
