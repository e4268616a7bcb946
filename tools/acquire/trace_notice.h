// What qvx_acquire says about the board-access library it drives: the simulator or the real
// library, and, behind the tracer, the tracer, the library it forwards to and its trace file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qvx::tools {

struct BoardAccessInFront {
    std::string tracerPath;  // the tracer, loaded as the board-access library
    std::string targetPath;  // the library it forwards to; empty when none is loaded
    std::string traceFile;   // where it writes, as QVX_TRACE_FILE or its default name says
};

// The tracer when the loaded board-access library is one (it has ZR_TraceTarget).
std::optional<BoardAccessInFront> FindTracer();

// "the board simulator", "ZRebApi.dll (real)", each with ", traced to FILE" behind the tracer.
std::string BoardAccessText(bool simulator, const std::optional<BoardAccessInFront>& tracer);
// "trace: FILE, N bytes written so far (...)" for the summary's end.
std::string TraceSizeLine(const BoardAccessInFront& tracer);

}  // namespace qvx::tools
