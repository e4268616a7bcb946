// The acquisition program's options and their parsing.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "serve_address.h"

namespace qvx::tools {

// One --sim-fault: the countdown-th next call of a board-access function (or of any, when
// anyCall) returns status; persistent makes every later call return it too.
struct SimFault {
    int32_t function = 0;  // SimFunction
    bool anyCall = false;
    uint32_t countdown = 1;
    bool persistent = false;
    uint32_t status = 0;
};

// One --sim-delay: every call of the function first sleeps ms milliseconds.
struct SimDelay {
    int32_t function = 0;
    uint32_t ms = 0;
};

struct AcquireOptions {
    int boards = 2;
    uint32_t blockWords = 1024;
    double seconds = 3.0;
    uint64_t blocks = 0;  // non-zero: acquire this many blocks instead of for a time
    int logFiles = 1;
    std::string logFolder = "logs";
    int dmaChannel = 0;
    int inputMode = 1;
    int channelSelection = 0;
    int channelValue = 0;
    bool autocal = true;
    bool keepGoing = false;
    bool untilStopped = false;          // acquire until Ctrl-C (or the panel's Stop)
    std::optional<ServeAddress> serve;  // --serve: the live panel's address
    bool listOnly = false;              // discovery only
    bool measureCeiling = false;        // measure the 5 ms sleep and print the rate against it
    bool describeRun = true;            // false: the library is asked for no run description

    // Simulator settings; refused when the board-access library is not the simulator.
    std::optional<uint32_t> simRate;
    std::optional<uint32_t> simAutocalMs;
    std::optional<bool> simAutocalPasses;
    std::optional<int32_t> simDataMode;  // SimDataMode
    std::optional<uint32_t> simFifoWords;
    std::vector<SimFault> simFaults;
    std::vector<SimDelay> simDelays;

    bool UsesSimulator() const {
        return simRate || simAutocalMs || simAutocalPasses || simDataMode || simFifoWords ||
               !simFaults.empty() || !simDelays.empty();
    }
};

// Exit statuses of the program.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 3;  // Ctrl-C before the given time or block count

// Parses the command line. Returns the options, or sets exitStatus (0 after --help or
// --version, 2 for a usage error, which is explained on err) and returns nothing.
std::optional<AcquireOptions> ParseAcquireOptions(int argc, const char* const* argv,
                                                  std::ostream& out, std::ostream& err,
                                                  int& exitStatus);

// "FUNCTION:N:STATUS", N written "N+" for every call from the Nth on, FUNCTION a
// board-access function name (PlxPci_DmaTransferUserBuffer), its short name (DMA_TRANSFER)
// or "any". Empty with a reason when the text is malformed.
std::optional<SimFault> ParseSimFault(const std::string& text, std::string& reason);
// "FUNCTION:MS".
std::optional<SimDelay> ParseSimDelay(const std::string& text, std::string& reason);

}  // namespace qvx::tools
