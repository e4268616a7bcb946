// Splits a run's words into records by the block size in force at each word offset, counts
// each board's words, and checks the simulator's pattern on the boards that carry it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "description_reader.h"
#include "pattern_check.h"
#include "record_layout.h"

namespace qvx::tools {

// One stretch of a board's block, as handed to the listing and the exports.
struct BlockRun {
    WordPosition at;
    const uint32_t* words = nullptr;
    uint32_t count = 0;
    uint64_t sampleIndex = 0;  // the first word's number in its board's stream (from 0)
    uint32_t blockWords = 0;   // the block size of this record's board
};

class RunReader {
  public:
    // changes: at least one, the first at word offset 0. checked[role]: that board's words
    // are the simulator's pattern and are checked against it.
    RunReader(std::vector<LayoutChange> changes, const bool checked[2]);

    template <typename RunFn>
    void Feed(const uint32_t* words, std::size_t count, RunFn&& also) {
        splitter_.Feed(words, count, [&](WordPosition at, const uint32_t* part, uint32_t take) {
            const BlockRun run{at, part, take, boardWords_[at.board],
                               splitter_.Layout().BlockWords(at.board)};
            if (checked_[at.board]) streams_[at.board].Check(at, part, take);
            also(run);
            boardWords_[at.board] += take;
        });
    }

    // Changes of the block size learnt after the reading began (see RecordSplitter).
    void LearnChanges(const std::vector<LayoutChange>& changes) { splitter_.LearnChanges(changes); }

    // Ends one file: returns the words of a record it left incomplete (0 on a record
    // boundary). The next file starts a new record.
    uint32_t EndOfFile();

    uint64_t Records() const { return splitter_.NextRecord() - partialFaults_.size(); }
    uint64_t Words(int board) const { return boardWords_[board]; }
    uint64_t PartialRecords() const { return partialFaults_.size(); }
    bool Checked(int board) const { return checked_[board]; }
    const StreamStats& Stream(int board) const { return streams_[board].Stats(); }
    // The layout the next record takes, and whether the block size changed within the run.
    const RecordLayout& Layout() const { return splitter_.Layout(); }
    bool LayoutChanged() const { return splitter_.LayoutChanged(); }
    // Every fault kept: partial records and the checked streams', in order of position.
    std::vector<Fault> Faults() const;
    // No partial record and no fault in a checked stream.
    bool Clean() const;
    uint64_t WordsLost() const;

  private:
    RecordSplitter splitter_;
    bool checked_[2] = {false, false};
    StreamChecker streams_[2];
    uint64_t boardWords_[2] = {0, 0};
    std::vector<Fault> partialFaults_;
};

}  // namespace qvx::tools
