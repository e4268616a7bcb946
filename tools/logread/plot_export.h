// A plot of each board's words over a range of records: the words are reduced to at most a few
// thousand low/high pairs per board, then drawn to PNG or SVG by the plotting script.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "record_layout.h"

namespace qvx::tools {

// False in a build that cannot run the plotting script (the Windows build).
bool PlotAvailable();

enum class PlotValue {
    Auto,   // the sample index for the simulator's pattern (tagged words), else the word
    Word,   // the whole word
    Index,  // bits 0-27, the pattern's running sample index
};

struct PlotRequest {
    std::string path;  // ends in .png or .svg
    uint64_t firstRecord = 0;
    uint64_t records = 4;
    PlotValue value = PlotValue::Auto;
    std::string title;
    std::string boardLabels[2];
};

class PlotExport {
  public:
    // Checks the request; false with a reason for a bad file name or range.
    bool Open(const PlotRequest& request, const RecordLayout& layout, std::string& error);
    bool IsOpen() const { return open_; }
    void Add(const WordPosition& at, const uint32_t* words, uint32_t count);
    // Draws the image; false with a reason when there is nothing to draw or drawing failed.
    bool Close(std::string& error);

    static constexpr uint64_t kMaxPoints = 4000;  // low/high pairs per board

  private:
    struct Bucket {
        uint32_t low = 0;
        uint32_t high = 0;
        bool seen = false;
    };
    std::string DataJson() const;

    PlotRequest request_;
    RecordLayout layout_;
    bool open_ = false;
    uint64_t bucketWords_[2] = {1, 1};
    std::vector<Bucket> buckets_[2];
    bool indexValues_[2] = {false, false};  // what Auto chose, from the board's first word
    bool decided_[2] = {false, false};
};

// Runs the plotting script on a data file; false with a reason when it could not draw.
bool RunPlotScript(const std::string& dataPath, const std::string& imagePath,
                   const std::string& format, std::string& error);

}  // namespace qvx::tools
