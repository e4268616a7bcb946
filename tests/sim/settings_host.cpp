// A host program in the manner of LabVIEW: it loads the product library by name at run time,
// so the simulator behind it starts fresh and applies its settings file, and prints what
// discovery finds. Usage: sim_settings_host LIBRARY
#include <cstdint>
#include <cstdio>
#include <string>

#include "run_time_library.h"

namespace {

using FindBoardsFunction = int32_t (*)(char* report);

FindBoardsFunction LoadFindBoards(const char* library) {
    std::string error;
    void* module = qvx::tools::loader::LoadLibraryFile(library, error);
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", library, error.c_str());
        return nullptr;
    }
    FindBoardsFunction findBoards = nullptr;
    qvx::tools::loader::Bind(module, "QVX_FindBoards", findBoards);
    return findBoards;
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
