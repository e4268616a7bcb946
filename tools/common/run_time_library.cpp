// Following a front module of the board-access library to the library behind it.
#include "run_time_library.h"

#include "board_access_extensions.h"

namespace qvx::tools::loader {

std::string TraceTargetPath(void* library) {
    ZrTraceTargetFunction target = nullptr;
    if (library == nullptr || !Bind(library, ZREB_TRACE_TARGET_NAME, target)) return {};
    const char* path = target();
    return path != nullptr ? std::string(path) : std::string();
}

void* TraceTargetOf(void* library) {
    ZrTraceTargetFunction target = nullptr;
    if (library == nullptr || !Bind(library, ZREB_TRACE_TARGET_NAME, target)) return library;
    const char* path = target();
    return path != nullptr ? LoadedLibraryAt(path) : nullptr;
}

}  // namespace qvx::tools::loader
