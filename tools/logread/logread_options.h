// The log reader's command line: what to read, how to split it, and which exports to make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "plot_export.h"

namespace qvx::tools {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct Options {
    std::string input;
    uint32_t wordsA = 0;
    uint32_t wordsB = 0;
    std::size_t records = 5;
    std::string csv;
    bool hex = false;
    std::string hdf5;
    std::string plot;
    std::string plotRecords = "0:4";
    std::string plotValue = "auto";
    bool verify = false;
};

// Parses the command line; returns -1 to go on, otherwise the exit status (help: 0).
int ParseLogReadOptions(int argc, const char* const* argv, Options& options, std::ostream& out,
                        std::ostream& err);

// Reads FIRST:COUNT into the request's record range; false when it is not that.
bool ParsePlotRange(const std::string& text, PlotRequest& request);

}  // namespace qvx::tools
