// How a log file or a caller's array is split: records of board A's block, then board B's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qvx::tools {

struct RecordLayout {
    uint32_t wordsA = 0;
    uint32_t wordsB = 0;  // 0: single-board records

    bool TwoBoards() const { return wordsB != 0; }
    int BoardCount() const { return TwoBoards() ? 2 : 1; }
    uint32_t RecordWords() const { return wordsA + wordsB; }
    uint32_t BlockWords(int board) const { return board == 0 ? wordsA : wordsB; }
};

// Where a word lies: its record, its board's block (0 = A, 1 = B) and its offset in the block.
struct WordPosition {
    uint64_t record = 0;
    int board = 0;
    uint32_t offset = 0;
};

// A block size in force from a word offset of the whole run (counted across files) on.
struct LayoutChange {
    uint64_t wordOffset = 0;
    RecordLayout layout;
};

// Splits a stream of words, fed in chunks of any size, into the runs of one board's block.
class RecordSplitter {
  public:
    explicit RecordSplitter(RecordLayout layout) : layout_(layout) {}
    // changes: the first is the layout the stream starts with. A change takes effect at the
    // first record boundary at or after its word offset: files that ended inside a record
    // shift the boundaries, and the records go on being split whole.
    explicit RecordSplitter(std::vector<LayoutChange> changes) : changes_(std::move(changes)) {
        if (!changes_.empty()) layout_ = changes_.front().layout;
    }

    // Calls run(position, words, count) for each stretch of the chunk that lies in one block.
    template <typename RunFn>
    void Feed(const uint32_t* words, std::size_t count, RunFn&& run) {
        if (layout_.RecordWords() == 0) return;  // no layout to split by
        while (count > 0) {
            if (inRecord_ == 0) TakeLayoutChange();
            const int board = inRecord_ < layout_.wordsA ? 0 : 1;
            const uint32_t offset = board == 0 ? inRecord_ : inRecord_ - layout_.wordsA;
            const uint32_t leftInBlock = layout_.BlockWords(board) - offset;
            const uint32_t take = count < leftInBlock ? static_cast<uint32_t>(count) : leftInBlock;
            run(WordPosition{record_, board, offset}, words, take);
            words += take;
            count -= take;
            streamWords_ += take;
            inRecord_ += take;
            if (inRecord_ == layout_.RecordWords()) {
                inRecord_ = 0;
                ++record_;
            }
        }
    }

    // Ends one file: returns the words of a record it left incomplete (0 when it ended on a
    // record boundary). The next file starts a new record.
    uint32_t EndOfFile() {
        const uint32_t partial = inRecord_;
        if (partial != 0) {
            inRecord_ = 0;
            ++record_;
        }
        return partial;
    }

    // Takes on the changes of a list learnt later (a description rewritten while its run goes
    // on): those past the last change known.
    void LearnChanges(const std::vector<LayoutChange>& changes) {
        for (const LayoutChange& change : changes) {
            if (changes_.empty() || change.wordOffset > changes_.back().wordOffset) {
                changes_.push_back(change);
            }
        }
    }

    // Records begun so far, including one still incomplete.
    uint64_t NextRecord() const { return record_; }
    uint32_t WordsIntoRecord() const { return inRecord_; }
    // The layout of the current record (or of the next, on a record boundary).
    const RecordLayout& Layout() const { return layout_; }
    // A change of the block size has taken effect.
    bool LayoutChanged() const { return changed_; }

  private:
    void TakeLayoutChange() {
        while (nextChange_ < changes_.size() && streamWords_ >= changes_[nextChange_].wordOffset) {
            const RecordLayout& next = changes_[nextChange_++].layout;
            changed_ = changed_ || next.wordsA != layout_.wordsA || next.wordsB != layout_.wordsB;
            layout_ = next;
        }
    }

    RecordLayout layout_;
    std::vector<LayoutChange> changes_;
    std::size_t nextChange_ = 1;
    bool changed_ = false;
    uint64_t streamWords_ = 0;
    uint64_t record_ = 0;
    uint32_t inRecord_ = 0;  // words of the current record seen so far
};

}  // namespace qvx::tools
