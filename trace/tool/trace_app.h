// qvx_trace's body, callable from the tests: the command line and the three commands.
#pragma once

#include <ostream>

namespace qvx::trace::tool {

// Exit statuses.
inline constexpr int kExitOk = 0;          // the trace was read to its end record
inline constexpr int kExitUnreadable = 1;  // no such file, not a trace, or a read error
inline constexpr int kExitUsage = 2;       // the command line was wrong
// The trace ends abruptly: its last record is torn, or it has no end record (the host
// crashed or was killed). All before was shown.
inline constexpr int kExitTorn = 3;
inline constexpr int kExitCorrupt = 4;  // a record inside the trace is damaged; all before it
                                        // was shown

int RunTraceTool(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace qvx::trace::tool
