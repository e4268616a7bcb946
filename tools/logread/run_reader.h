// Splits a run's words into records by the block size in force at each word offset, counts
// each board's words, and checks the simulator's pattern on the boards that carry it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pattern_check.h"
#include "record_layout.h"
#include "run_description.h"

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
        if (layout_.RecordWords() == 0) return;  // no layout to split by
        while (count > 0) {
            if (inRecord_ == 0) TakeLayoutChange();
            const int board = inRecord_ < layout_.wordsA ? 0 : 1;
            const uint32_t offset = board == 0 ? inRecord_ : inRecord_ - layout_.wordsA;
            const uint32_t leftInBlock = layout_.BlockWords(board) - offset;
            const uint32_t take = count < leftInBlock ? static_cast<uint32_t>(count) : leftInBlock;
            const BlockRun run{WordPosition{record_, board, offset}, words, take,
                               boardWords_[board], layout_.BlockWords(board)};
            if (checked_[board]) streams_[board].Check(run.at, words, take);
            also(run);
            boardWords_[board] += take;
            runWords_ += take;
            words += take;
            count -= take;
            inRecord_ += take;
            if (inRecord_ == layout_.RecordWords()) {
                inRecord_ = 0;
                ++record_;
                ++wholeRecords_;
            }
        }
    }

    // Ends one file: returns the words of a record it left incomplete (0 on a record
    // boundary). The next file starts a new record.
    uint32_t EndOfFile();

    uint64_t Records() const { return wholeRecords_; }
    uint64_t Words(int board) const { return boardWords_[board]; }
    uint64_t PartialRecords() const { return partialFaults_.size(); }
    bool Checked(int board) const { return checked_[board]; }
    const StreamStats& Stream(int board) const { return streams_[board].Stats(); }
    // The layout the next record takes, and whether the block size changed within the run.
    const RecordLayout& Layout() const { return layout_; }
    bool LayoutChanged() const { return changed_; }
    // Every fault kept: partial records and the checked streams', in order of position.
    std::vector<Fault> Faults() const;
    // No partial record and no fault in a checked stream.
    bool Clean() const;
    uint64_t WordsLost() const;

  private:
    void TakeLayoutChange();

    std::vector<LayoutChange> changes_;
    std::size_t nextChange_ = 1;
    RecordLayout layout_;
    bool changed_ = false;
    bool checked_[2] = {false, false};
    StreamChecker streams_[2];
    uint64_t boardWords_[2] = {0, 0};
    uint64_t runWords_ = 0;
    uint64_t record_ = 0;
    uint64_t wholeRecords_ = 0;
    uint32_t inRecord_ = 0;
    std::vector<Fault> partialFaults_;
};

}  // namespace qvx::tools
