// HDF5 export: one two-dimensional dataset per board (records x block words, uint32), chunked,
// compressed and written a batch of records at a time, so memory stays the same however long
// the run; dimension scales name each row's record (and time) and each column's word.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "channel_layout.h"
#include "description_reader.h"
#include "record_layout.h"

namespace qvx::tools {

// False in a build without HDF5 (the Windows build).
bool Hdf5ExportAvailable();

struct Hdf5Settings {
    int compress = 4;            // deflate level after shuffle; 0 for none
    std::optional<double> rate;  // samples per second per board: time coordinates
    // A board with a layout is stored as (record, sample, channel) of its samples, with the
    // scale, offset and unit as CF attributes; without one, as (record, word) of its words.
    std::optional<ChannelLayout> layouts[2] = {};
};

class Hdf5Export {
  public:
    Hdf5Export();
    ~Hdf5Export();
    Hdf5Export(const Hdf5Export&) = delete;
    Hdf5Export& operator=(const Hdf5Export&) = delete;

    // run may be null (explicit block sizes): then only the layout becomes attributes.
    bool Open(const std::string& path, const RecordLayout& layout, const RunDescription* run,
              const Hdf5Settings& settings, std::string& error);
    bool IsOpen() const;
    // sampleIndex: the first word's number in its board's stream, for the time scale.
    void Add(const WordPosition& at, const uint32_t* words, uint32_t count, uint64_t sampleIndex);
    // Ends one log file: a record it left incomplete is not exported.
    void EndOfFile();
    // Notes on a board's dataset (attribute layout_problem) that the words contradict its
    // layout, so that a reader of the file learns it too.
    void NoteLayoutProblem(int board, const std::string& problem);
    bool Close(std::string& error);

    uint64_t Records() const;
    uint64_t DroppedWords() const;  // words of incomplete records, left out

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace qvx::tools
