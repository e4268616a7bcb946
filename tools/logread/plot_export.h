// A plot of each board's words over a range of records, one panel per board, and in it one
// trace per channel where the run declares the board's layout (the values in its unit): every
// word as a waveform when the range is short, else reduced to a few thousand low/high pairs
// per trace; drawn to PNG or SVG by the plotting script.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "channel_layout.h"
#include "record_layout.h"

namespace qvx::tools {

// False in a build that cannot run the plotting script (the Windows build).
bool PlotAvailable();

enum class PlotValue {
    Auto,   // by the board's data: index for the pattern, level for sine and ramp; when
            // nobody says, the index for tagged words, else the word
    Word,   // the whole word
    Index,  // bits 0-27, the pattern's running sample index
    Level,  // bits 0-15, the level of the simulator's sine and ramp
};

struct PlotRequest {
    std::string path;  // ends in .png or .svg
    uint64_t firstRecord = 0;
    uint64_t records = 4;
    PlotValue value = PlotValue::Auto;
    std::string data[2];  // each board's data as its description names it, or ""
    std::string title;
    std::optional<double> rate;  // samples per second per board: a time axis
    std::string boardLabels[2];
    // A board with a layout is drawn one trace per channel, in its unit.
    std::optional<ChannelLayout> layouts[2] = {};
};

class PlotExport {
  public:
    // Checks the request; false with a reason for a bad file name or range.
    bool Open(const PlotRequest& request, const RecordLayout& layout, std::string& error);
    bool IsOpen() const { return open_; }
    // sampleIndex: the first word's number in its board's stream, for the time axis.
    void Add(const WordPosition& at, const uint32_t* words, uint32_t count, uint64_t sampleIndex);
    // Draws the image; false with a reason when there is nothing to draw or drawing failed.
    bool Close(std::string& error);

    static constexpr uint64_t kMaxPoints = 4000;  // low/high pairs per board
    // Up to this many words per board, each word is drawn as it is.
    static constexpr uint64_t kMaxWaveformWords = 20000;
    static constexpr uint64_t kMaxRecords = 1000000;

  private:
    struct Bucket {
        double low = 0;
        double high = 0;
        bool seen = false;
        uint64_t firstSample = 0;  // the stream number of the bucket's first word
    };
    std::string DataJson() const;
    double Value(int role, uint32_t word) const;

    PlotRequest request_;
    RecordLayout layout_;
    bool open_ = false;
    uint64_t bucketWords_[2] = {1, 1};                          // a trace's words per bucket
    std::vector<std::vector<Bucket>> buckets_[2];               // per board, per trace
    PlotValue values_[2] = {PlotValue::Word, PlotValue::Word};  // what each board plots
    bool decided_[2] = {false, false};  // Auto with unnamed data looks at the first word
};

// Runs the plotting script on a data file; false with a reason when it could not draw.
bool RunPlotScript(const std::string& dataPath, const std::string& imagePath,
                   const std::string& format, std::string& error);

}  // namespace qvx::tools
