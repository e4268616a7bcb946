// Checks words against the simulator's data pattern: each board's stream carries one tag and
// consecutive sample indices, so a lost, repeated, reordered or foreign word shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "record_layout.h"

namespace qvx::tools {

// Pattern words: board tag in bits 28-31, running sample index below (wrapping).
constexpr uint32_t kPatternIndexMask = 0x0FFFFFFFu;
constexpr uint32_t PatternTag(uint32_t word) { return word >> 28; }
constexpr uint32_t PatternIndex(uint32_t word) { return word & kPatternIndexMask; }
constexpr uint32_t PatternWord(uint32_t tag, uint32_t index) {
    return (tag << 28) | (index & kPatternIndexMask);
}

enum class FaultKind {
    Lost,           // indices skipped: words missing
    Repeated,       // an index already passed, not one that was missing
    Reordered,      // a missing index that arrived late
    ForeignTag,     // a word that is not this board's (another tag, stale or zero data)
    PartialRecord,  // a file that ends inside a record
};

const char* FaultKindName(FaultKind kind);

struct Fault {
    FaultKind kind = FaultKind::Lost;
    WordPosition at;             // the first word of the fault
    uint32_t expectedIndex = 0;  // the index the stream expected there
    uint32_t foundIndex = 0;     // the index found there
    uint32_t expectedTag = 0;
    uint32_t foundTag = 0;
    uint32_t word = 0;   // the word found there
    uint64_t words = 0;  // words lost, repeated or foreign in a row; a partial record's length
};

struct StreamStats {
    uint64_t words = 0;  // every word given to the stream, faulty ones included
    bool started = false;
    uint32_t tag = 0;  // the tag of the stream's first word
    uint32_t firstIndex = 0;
    uint32_t lastIndex = 0;  // the highest index reached
    uint64_t gaps = 0;       // places where indices were skipped
    uint64_t lostWords = 0;  // skipped and never seen later
    uint64_t repeatedWords = 0;
    uint64_t reorderedWords = 0;
    uint64_t foreignWords = 0;

    bool Clean() const {
        return gaps == 0 && repeatedWords == 0 && reorderedWords == 0 && foreignWords == 0;
    }
};

// One board's stream. Its first word sets the tag and the starting index.
class StreamChecker {
  public:
    void Check(const WordPosition& at, const uint32_t* words, uint32_t count);
    const StreamStats& Stats() const { return stats_; }
    // The first faults, in stream order (a run of like faults is one entry).
    const std::vector<Fault>& Faults() const { return faults_; }

    static constexpr std::size_t kMaxFaults = 64;

  private:
    // Positions count indices without wrapping, from a base far above zero: the gaps then
    // stay ordered by position however often the stream's indices wrap.
    struct Gap {
        uint64_t start;  // position of the first skipped index
        uint32_t length;
        std::size_t fault;  // index into faults_, or kNoFault
    };
    static constexpr std::size_t kNoFault = static_cast<std::size_t>(-1);
    static constexpr std::size_t kMaxOpenGaps = 256;

    void CheckWord(const WordPosition& at, uint32_t word);
    void Skipped(const WordPosition& at, uint32_t word, uint32_t skipped);
    void Behind(const WordPosition& at, uint32_t word);
    // The newest open gap that holds this index, or gaps_.end().
    std::vector<Gap>::iterator GapHolding(uint32_t index);
    // Counts a word of a run-forming kind: extends the run the word before began, or adds one.
    void RunFault(FaultKind kind, const WordPosition& at, uint32_t word);
    std::size_t AddFault(FaultKind kind, const WordPosition& at, uint32_t word);

    StreamStats stats_;
    uint32_t expected_ = 0;
    uint64_t expectedPosition_ = 0;  // expected_ without wrapping
    std::vector<Fault> faults_;
    // Skipped ranges whose words may still arrive late, oldest (lowest position) first,
    // disjoint, all below expectedPosition_.
    std::vector<Gap> gaps_;
    std::size_t runFault_ = kNoFault;  // the fault the previous word extended or began
};

// Checks whole records: board A's block, then in two-board mode board B's, each against its
// own stream. Words may be fed in chunks of any size; a file may end only on a record boundary.
class PatternChecker {
  public:
    explicit PatternChecker(RecordLayout layout) : splitter_(layout) {}

    void Feed(const uint32_t* words, std::size_t count) {
        Feed(words, count, [](const WordPosition&, const uint32_t*, uint32_t) {});
    }
    // Feeds and also hands each run of one block to also(position, words, count).
    template <typename RunFn>
    void Feed(const uint32_t* words, std::size_t count, RunFn&& also) {
        splitter_.Feed(words, count, [&](const WordPosition& at, const uint32_t* run, uint32_t n) {
            streams_[at.board].Check(at, run, n);
            also(at, run, n);
        });
    }
    // Ends one file; a record cut short there is a fault.
    void EndOfFile();

    const RecordLayout& Layout() const { return splitter_.Layout(); }
    // Whole records seen (a record cut short is not counted).
    uint64_t Records() const { return splitter_.NextRecord() - partialRecords_; }
    const StreamStats& Stream(int board) const { return streams_[board].Stats(); }
    // Every fault kept, all streams and partial records, in order of position.
    std::vector<Fault> Faults() const;
    bool Clean() const;
    uint64_t WordsLost() const;

  private:
    RecordSplitter splitter_;
    StreamChecker streams_[2];
    std::vector<Fault> partialRecordFaults_;
    uint64_t partialRecords_ = 0;
};

// The fault of a record a file's end cut short, wordsInto words into it.
Fault PartialRecordFault(const RecordLayout& layout, uint64_t record, uint32_t wordsInto);
// Faults in order of position: record, board, offset (stable among equals).
void SortByPosition(std::vector<Fault>& faults);

// One line on a fault: kind, record, board, offset, expected and found index (or tag).
// boardNames names board A and board B ("A"/"B", or the board numbers).
std::string DescribeFault(const Fault& fault, const std::string boardNames[2]);

}  // namespace qvx::tools
