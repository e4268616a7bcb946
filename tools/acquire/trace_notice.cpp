// The tracer as qvx_acquire names it.
#include "trace_notice.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "host_os.h"
#include "run_time_library.h"

namespace qvx::tools {
namespace {

// The tracer writes to QVX_TRACE_FILE, else to qvx-trace-<date>-<time>-<pid>.qvxtrace in the
// current folder: this process's, found by its id.
std::string TraceFileName() {
    if (const char* named = std::getenv("QVX_TRACE_FILE"); named != nullptr && *named != '\0') {
        return named;
    }
    std::string ending("-");
    ending += std::to_string(os::ProcessId());
    ending += ".qvxtrace";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(".", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("qvx-trace-", 0) == 0 && name.size() > ending.size() &&
            name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
            return name;
        }
    }
    return "qvx-trace-<date>-<time>" + ending;
}

}  // namespace

std::optional<BoardAccessInFront> FindTracer() {
    void* const library = loader::LoadedLibrary(loader::kBoardAccessLibrary);
    if (library == nullptr || loader::TraceTargetOf(library) == library) return std::nullopt;
    BoardAccessInFront tracer;
    tracer.tracerPath = loader::LibraryPath(library);
    tracer.targetPath = loader::TraceTargetPath(library);
    tracer.traceFile = TraceFileName();
    return tracer;
}

std::string BoardAccessText(bool simulator, const std::optional<BoardAccessInFront>& tracer) {
    std::string text =
        simulator ? "the board simulator" : std::string(loader::kBoardAccessLibrary) + " (real)";
    if (tracer) text += ", traced to " + tracer->traceFile;
    return text;
}

std::string TraceSizeLine(const BoardAccessInFront& tracer) {
    std::error_code error;
    const auto bytes = std::filesystem::file_size(tracer.traceFile, error);
    if (error) return "trace: " + tracer.traceFile + ": not found (" + error.message() + ")";
    return "trace: " + tracer.traceFile + ", " + std::to_string(bytes) +
           " bytes so far (the tracer adds its last records as the program ends)";
}

}  // namespace qvx::tools
