// The log reader: a log file's records, per-board statistics, CSV export and pattern check.
#pragma once

#include <ostream>

namespace qvx::tools {

// Runs the log reader on its command line. Returns the exit status: 0 when the file was read
// (and, with --verify, matched the pattern), 1 when it could not be read or did not match,
// 2 for a usage error.
int RunLogRead(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace qvx::tools
