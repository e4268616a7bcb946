// The words of a record range as waveform points or low/high pairs, and the data file the
// plotting script reads.
#include "plot_export.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "csv_writer.h"
#include "pattern_check.h"

namespace qvx::tools {
namespace {

namespace fs = std::filesystem;

// Collects the words of a record range into buckets, each holding the lowest and highest value it
// saw, and has them drawn as an image. Open must come first: it checks the request, sizes the
// buckets per board and trace, and picks what each board plots. Add can then be called with any
// piece of a record and ignores what lies outside the range. Close writes the buckets as JSON next
// to the image, runs the plotting script on that file and removes it. The image's format comes
// from its file extension, where mixed case such as ".Png" is refused.
std::string FormatOf(const std::string& path) {
    const std::string extension = fs::path(path).extension().string();
    if (extension == ".png" || extension == ".PNG") return "png";
    if (extension == ".svg" || extension == ".SVG") return "svg";
    return "";
}

}  // namespace

bool PlotExport::Open(const PlotRequest& request, const RecordLayout& layout, std::string& error) {
    if (FormatOf(request.path).empty()) {
        error = "the plot's file name must end in .png or .svg";
        return false;
    }
    // The command line takes up to kMaxRecords; an overview spans the whole run, whose
    // points are bounded all the same.
    if (request.records == 0) {
        error = "plot at least one record";
        return false;
    }
    request_ = request;
    layout_ = layout;
    for (int role = 0; role < layout.BoardCount(); ++role) {
        const uint64_t words = request.records * layout.BlockWords(role);
        const uint32_t traces = request.layouts[role] ? request.layouts[role]->channels : 1;
        const uint64_t perTrace = words / traces;
        // The limit counts the board's words over all its traces. Above it, the width is rounded
        // up so a trace never exceeds kMaxPoints buckets: 10 records of 4096 words in one trace
        // are 40960 words, so (40960 + 3999) / 4000 = 11 words per bucket and 3724 buckets.
        bucketWords_[role] =
            words <= kMaxWaveformWords ? 1 : (perTrace + kMaxPoints - 1) / kMaxPoints;
        // Rounded up as well, so a last, partly filled bucket has its place. Assigning also drops
        // what an earlier Open left.
        buckets_[role].assign(traces,
                              std::vector<Bucket>(static_cast<std::size_t>(
                                  (perTrace + bucketWords_[role] - 1) / bucketWords_[role])));
        const std::string& data = request.data[role];
        // An explicit choice wins over the data's name. With Auto and no name, Word is provisional
        // until Add sees the board's first word.
        values_[role] = request.value != PlotValue::Auto   ? request.value
                        : data == "pattern"                ? PlotValue::Index
                        : data == "sine" || data == "ramp" ? PlotValue::Level
                                                           : PlotValue::Word;
        decided_[role] = request.value != PlotValue::Auto || !data.empty();
    }
    open_ = true;
    return true;
}

// A declared layout takes precedence over the requested plot value.
double PlotExport::Value(int role, uint32_t word) const {
    if (request_.layouts[role]) return request_.layouts[role]->Physical(word);
    return values_[role] == PlotValue::Index   ? PatternIndex(word)
           : values_[role] == PlotValue::Level ? WaveValue(word)
                                               : word;
}

void PlotExport::Add(const WordPosition& at, const uint32_t* words, uint32_t count,
                     uint64_t sampleIndex) {
    // The first comparison keeps the subtraction from wrapping. From record 2 with 3 records,
    // record 4 gives 2 and is kept, record 5 gives 3 and is dropped.
    if (at.record < request_.firstRecord || at.record - request_.firstRecord >= request_.records) {
        return;
    }
    const int role = at.board;
    // Records of another block size (a change within the run) keep to the first one's width.
    const uint32_t width = layout_.BlockWords(role);
    // Must come before the clipping below, where width - at.offset would wrap.
    if (at.offset >= width) return;
    count = std::min(count, width - at.offset);
    // Decided once per board, from the first word inside the range, so that one trace never mixes
    // two kinds of value. Needs at least one word in the call.
    if (!decided_[role]) {
        values_[role] = PatternTag(words[0]) != 0 ? PlotValue::Index : PlotValue::Word;
        decided_[role] = true;
    }
    // A trace per channel: a word's place in its trace is its frame's.
    const uint32_t traces = static_cast<uint32_t>(buckets_[role].size());
    // Frames in the range before this record. With 4096-word blocks of 2 channels, the range's
    // third record starts at 2 * 2048 = 4096; its offset 5 is trace 1, frame 2, hence position
    // 4098.
    const uint64_t base = (at.record - request_.firstRecord) * (width / traces);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = at.offset + i;
        const double value = Value(role, words[i]);
        Bucket& bucket =
            buckets_[role][offset % traces]
                    [static_cast<std::size_t>((base + offset / traces) / bucketWords_[role])];
        // The first word sets both ends, since starting from the default 0 would stretch the band
        // to zero. Its stream number becomes the bucket's time.
        if (!bucket.seen) {
            bucket = Bucket{value, value, true, sampleIndex + i};
            continue;
        }
        bucket.low = std::min(bucket.low, value);
        bucket.high = std::max(bucket.high, value);
    }
}

std::string PlotExport::DataJson() const {
    nlohmann::json data;
    // Inclusive, so 0:4 reads "records 0 to 3". Open refuses 0 records, which keeps this from
    // wrapping.
    const uint64_t last = request_.firstRecord + request_.records - 1;
    data["title"] = request_.title + ", records " + std::to_string(request_.firstRecord) + " to " +
                    std::to_string(last);
    data["x_label"] = request_.rate ? "time (s)" : "record";
    data["boards"] = nlohmann::json::array();
    for (int role = 0; role < layout_.BoardCount(); ++role) {
        const std::optional<ChannelLayout>& channels = request_.layouts[role];
        nlohmann::json board;
        board["label"] = request_.boardLabels[role];
        // A layout's unit; without one, a single channel's name, else "value".
        board["y_label"] = channels ? (!channels->unit.empty()   ? channels->unit
                                       : channels->channels == 1 ? channels->names[0]
                                                                 : std::string("value"))
                           : values_[role] == PlotValue::Index ? "sample index (bits 0-27)"
                           : values_[role] == PlotValue::Level ? "level (bits 0-15)"
                                                               : "word value";
        board["kind"] = bucketWords_[role] == 1 ? "waveform" : "band";
        board["traces"] = nlohmann::json::array();
        // Frames of one record in a trace, used to turn a bucket's position into a fraction of a
        // record.
        const double frames = static_cast<double>(layout_.BlockWords(role)) /
                              static_cast<double>(buckets_[role].size());
        for (std::size_t t = 0; t < buckets_[role].size(); ++t) {
            nlohmann::json trace;
            trace["name"] = channels ? channels->names[t] : request_.boardLabels[role];
            trace["x"] = nlohmann::json::array();
            trace["low"] = nlohmann::json::array();
            trace["high"] = nlohmann::json::array();
            for (std::size_t i = 0; i < buckets_[role][t].size(); ++i) {
                const Bucket& bucket = buckets_[role][t][i];
                // A run shorter than the range leaves buckets unfilled; they are skipped rather
                // than drawn as zeros.
                if (!bucket.seen) continue;
                const double frame = static_cast<double>(i * bucketWords_[role]);
                // Time comes from the board's stream number, not from the range's start.
                // Otherwise, with first record 10 and 4096 frames per record, a bucket at frame
                // 3072 lies at 10.75.
                trace["x"].push_back(
                    request_.rate ? static_cast<double>(bucket.firstSample) / *request_.rate
                                  : static_cast<double>(request_.firstRecord) + frame / frames);
                trace["low"].push_back(bucket.low);
                trace["high"].push_back(bucket.high);
            }
            board["traces"].push_back(trace);
        }
        data["boards"].push_back(board);
    }
    // Invalid UTF-8 in a title or name is replaced; the default handler would throw.
    return data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool PlotExport::Close(std::string& error) {
    // Lets a caller close a plot that was never opened; a repeated Close does nothing either, as
    // the flag is cleared before any step can fail.
    if (!open_) return true;
    open_ = false;
    // The first board's first trace stands for the whole run: the word at offset 0 of its block
    // falls there.
    const bool anything = std::any_of(buckets_[0][0].begin(), buckets_[0][0].end(),
                                      [](const Bucket& b) { return b.seen; });
    if (!anything) {
        error = "the run holds none of the records to plot";
        return false;
    }
    const std::string dataPath = request_.path + ".data.json";
    {
        // The inner scope closes the file before the script reads it, and the flush brings out
        // write errors while they can still be reported.
        std::ofstream data(dataPath, std::ios::binary);
        data << DataJson();
        if (!data.flush()) {
            error = "cannot write " + dataPath;
            return false;
        }
    }
    const bool drawn = RunPlotScript(dataPath, request_.path, FormatOf(request_.path), error);
    std::error_code ignored;
    // Done whether or not drawing succeeded; failing to remove the file does not change the
    // result.
    fs::remove(dataPath, ignored);
    return drawn;
}

}  // namespace qvx::tools
