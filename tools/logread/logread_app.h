// The log reader: a run's records (from its description, or one log file with its block
// sizes), per-board statistics, the CSV, HDF5 and plot exports, and the pattern check.
#pragma once

#include <ostream>

namespace qvx::tools {

// Runs the log reader on its command line. Returns the exit status: 0 when every file was
// read whole (and, with --verify, matched the pattern); 1 when a file could not be read, was
// not a whole number of records or not what its description lists, an export failed, or the
// check failed; 2 for a usage error.
int RunLogRead(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace qvx::tools
