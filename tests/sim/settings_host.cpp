// A host program in the manner of LabVIEW: it loads the product library by name at run time,
// so the simulator behind it starts fresh and applies its settings file, and prints what
// discovery finds. Usage: sim_settings_host LIBRARY
#include <cstdint>
#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using FindBoardsFunction = int32_t (*)(char* report);

FindBoardsFunction LoadFindBoards(const char* library) {
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(library);
    if (module == nullptr) {
        std::fprintf(stderr, "LoadLibrary: error %lu\n", GetLastError());
        return nullptr;
    }
    return reinterpret_cast<FindBoardsFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, "QVX_FindBoards")));
#else
    void* module = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return nullptr;
    }
    return reinterpret_cast<FindBoardsFunction>(dlsym(module, "QVX_FindBoards"));
#endif
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sim_settings_host LIBRARY\n");
        return 2;
    }
    FindBoardsFunction findBoards = LoadFindBoards(argv[1]);
    if (findBoards == nullptr) {
        std::fprintf(stderr, "cannot load QVX_FindBoards from %s\n", argv[1]);
        return 1;
    }
    char report[771] = {};
    const int32_t boards = findBoards(report);
    std::printf("boards found: %d\n%s\n", static_cast<int>(boards), report);
    return 0;
}
