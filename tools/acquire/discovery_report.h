// The library's discovery report read back into boards, and the program's own table of them:
// the report gives bus and slot in hexadecimal, the run description and the reader in decimal.
#pragma once

#include <string>
#include <vector>

#include "run_observer.h"

namespace qvx::tools {

// A board as the run's observers are told of it.
using DiscoveredBoard = panel::DiscoveredBoardFacts;

// The boards of a discovery report, one per line it can read.
std::vector<DiscoveredBoard> ParseDiscoveryReport(const std::string& report);

// The report as a table with bus and slot in decimal, each line indented by two blanks; a
// line that names no board ("No Devices Available") is kept as it is.
std::string DiscoveryTable(const std::string& report);

}  // namespace qvx::tools
