// The log reader's command line: what to read, how to split it, and which exports to make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "csv_writer.h"
#include "plot_export.h"
#include "serve_address.h"

namespace qvx::tools {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr uint64_t kMaxListedRecords = 1000000;

struct Options {
    std::string input;
    uint32_t wordsA = 0;
    uint32_t wordsB = 0;
    uint64_t records = 5;
    std::string data;  // a bare log file's data: "pattern" to check it, else unchecked
    std::optional<double> rate;
    bool allowOutsidePaths = false;
    std::string csv;
    CsvColumns columns = CsvColumns::Raw;
    bool columnsGiven = false;  // --columns: the CSV of words, whatever the run declares
    bool raw = false;           // --raw: words, not the declared channels in units
    bool hex = false;
    std::string hdf5;
    int compress = 4;
    std::string plot;
    PlotRequest plotRange;        // the records of --plot-records
    bool plotRangeGiven = false;  // else the plot is an overview of the whole run
    std::string plotValue = "auto";
    bool verify = false;
    bool follow = false;  // read the run while it is written, until it ends
    // The live panel of the run (or of a folder's runs) while it is written.
    std::optional<ServeAddress> serve;
};

// Parses the command line; returns -1 to go on, otherwise the exit status (help: 0).
int ParseLogReadOptions(int argc, const char* const* argv, Options& options, std::ostream& out,
                        std::ostream& err);

// Reads FIRST:COUNT into the request's record range; false when it is not that.
bool ParsePlotRange(const std::string& text, PlotRequest& request);

// A count of decimal digits only, at most most; false for a sign, a blank or a larger number.
bool ParseCount(const std::string& text, uint64_t most, uint64_t& value);

}  // namespace qvx::tools
