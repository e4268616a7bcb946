// The pattern check: one expected index per stream, skipped ranges kept so that a late word
// is told apart from a repeated one.
#include "pattern_check.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <sstream>
#include <tuple>

namespace qvx::tools {
namespace {

// Indices wrap at 2^28: a distance below half the range is ahead, above it behind.
constexpr uint32_t kHalfRange = (kPatternIndexMask + 1) / 2;

uint32_t Distance(uint32_t from, uint32_t to) { return (to - from) & kPatternIndexMask; }
uint32_t Next(uint32_t index) { return (index + 1) & kPatternIndexMask; }

constexpr uint64_t kRange = uint64_t{kPatternIndexMask} + 1;
// The first word's position: whole ranges above zero, so a position behind it stays positive.
constexpr uint64_t kFirstPosition = kRange << 8;

}  // namespace

Fault PartialRecordFault(const RecordLayout& layout, uint64_t record, uint32_t wordsInto) {
    const int board = wordsInto < layout.wordsA ? 0 : 1;
    Fault fault;
    fault.kind = FaultKind::PartialRecord;
    fault.at = WordPosition{record, board, board == 0 ? wordsInto : wordsInto - layout.wordsA};
    fault.words = wordsInto;
    return fault;
}

void SortByPosition(std::vector<Fault>& faults) {
    std::stable_sort(faults.begin(), faults.end(), [](const Fault& a, const Fault& b) {
        return std::tie(a.at.record, a.at.board, a.at.offset) <
               std::tie(b.at.record, b.at.board, b.at.offset);
    });
}

const char* FaultKindName(FaultKind kind) {
    switch (kind) {
        case FaultKind::Lost:
            return "lost";
        case FaultKind::Repeated:
            return "repeated";
        case FaultKind::Reordered:
            return "reordered";
        case FaultKind::ForeignTag:
            return "foreign";
        case FaultKind::PartialRecord:
            return "partial record";
    }
    return "?";
}

void StreamChecker::Check(const WordPosition& at, const uint32_t* words, uint32_t count) {
    WordPosition position = at;
    for (uint32_t i = 0; i < count; ++i, ++position.offset) CheckWord(position, words[i]);
}

void StreamChecker::CheckWord(const WordPosition& at, uint32_t word) {
    ++stats_.words;
    const uint32_t index = PatternIndex(word);
    if (!stats_.started) {
        stats_.started = true;
        stats_.tag = PatternTag(word);
        stats_.firstIndex = stats_.lastIndex = index;
        expected_ = Next(index);
        expectedPosition_ = kFirstPosition + index + 1;
        return;
    }
    if (PatternTag(word) != stats_.tag) {
        ++stats_.foreignWords;
        RunFault(FaultKind::ForeignTag, at, word);
        return;
    }
    const uint32_t ahead = Distance(expected_, index);
    if (ahead == 0) {
        runFault_ = kNoFault;
    } else if (ahead < kHalfRange) {
        Skipped(at, word, ahead);
    } else {
        Behind(at, word);
        return;  // a word behind moves the stream on no further
    }
    expected_ = Next(index);
    expectedPosition_ += uint64_t{ahead} + 1;
    stats_.lastIndex = index;
}

void StreamChecker::Skipped(const WordPosition& at, uint32_t word, uint32_t skipped) {
    ++stats_.gaps;
    stats_.lostWords += skipped;
    const std::size_t fault = AddFault(FaultKind::Lost, at, word);
    if (fault != kNoFault) faults_[fault].words = skipped;
    gaps_.push_back(Gap{expectedPosition_, skipped, fault});
    // The oldest skipped range is given up for lost once too many are open.
    if (gaps_.size() > kMaxOpenGaps) gaps_.erase(gaps_.begin());
    runFault_ = kNoFault;
}

// Gaps are shorter than half the range, so each holds at most one position of an index.
// Searching from the highest such position down finds the newest gap first; on data that is
// not the pattern the positions below the oldest gap end the search after a few steps.
std::vector<StreamChecker::Gap>::iterator StreamChecker::GapHolding(uint32_t index) {
    if (gaps_.empty()) return gaps_.end();
    const uint64_t oldest = gaps_.front().start;
    for (uint64_t position = expectedPosition_ - Distance(index, expected_); position >= oldest;
         position -= kRange) {
        // The last gap that starts at or before the position: a search without branches on
        // the data, since on waveforms each step goes either way at random.
        const Gap* gap = gaps_.data();
        for (std::size_t left = gaps_.size(); left > 1;) {
            const std::size_t half = left / 2;
            gap = gap[half].start <= position ? gap + half : gap;
            left -= half;
        }
        if (position - gap->start < gap->length) return gaps_.begin() + (gap - gaps_.data());
        if (position < kRange) break;
    }
    return gaps_.end();
}

void StreamChecker::Behind(const WordPosition& at, uint32_t word) {
    const uint32_t index = PatternIndex(word);
    const auto gap = GapHolding(index);
    if (gap == gaps_.end()) {
        ++stats_.repeatedWords;
        RunFault(FaultKind::Repeated, at, word);
        return;
    }
    // A missing word arrived late: it is no longer lost, and its gap was a reordering.
    --stats_.lostWords;
    ++stats_.reorderedWords;
    if (gap->fault != kNoFault) faults_[gap->fault].kind = FaultKind::Reordered;
    const uint32_t into = Distance(static_cast<uint32_t>(gap->start & kPatternIndexMask), index);
    const Gap right{gap->start + into + 1, gap->length - into - 1, gap->fault};
    gap->length = into;
    auto left = gap;
    if (right.length > 0) left = gaps_.insert(std::next(left), right) - 1;
    if (left->length == 0) gaps_.erase(left);
    runFault_ = kNoFault;
}

void StreamChecker::RunFault(FaultKind kind, const WordPosition& at, uint32_t word) {
    if (runFault_ != kNoFault && faults_[runFault_].kind == kind) {
        ++faults_[runFault_].words;
        return;
    }
    runFault_ = AddFault(kind, at, word);
    if (runFault_ != kNoFault) faults_[runFault_].words = 1;
}

std::size_t StreamChecker::AddFault(FaultKind kind, const WordPosition& at, uint32_t word) {
    if (faults_.size() >= kMaxFaults) return kNoFault;
    Fault fault;
    fault.kind = kind;
    fault.at = at;
    fault.expectedIndex = expected_;
    fault.foundIndex = PatternIndex(word);
    fault.expectedTag = stats_.tag;
    fault.foundTag = PatternTag(word);
    fault.word = word;
    faults_.push_back(fault);
    return faults_.size() - 1;
}

void PatternChecker::EndOfFile() {
    const uint32_t into = splitter_.WordsIntoRecord();
    if (into == 0) return;
    ++partialRecords_;
    partialRecordFaults_.push_back(PartialRecordFault(Layout(), splitter_.NextRecord(), into));
    splitter_.EndOfFile();
}

std::vector<Fault> PatternChecker::Faults() const {
    std::vector<Fault> all = partialRecordFaults_;
    for (const StreamChecker& stream : streams_) {
        all.insert(all.end(), stream.Faults().begin(), stream.Faults().end());
    }
    SortByPosition(all);
    return all;
}

bool PatternChecker::Clean() const {
    return partialRecords_ == 0 && streams_[0].Stats().Clean() && streams_[1].Stats().Clean();
}

uint64_t PatternChecker::WordsLost() const {
    return streams_[0].Stats().lostWords + streams_[1].Stats().lostWords;
}

std::string DescribeFault(const Fault& fault, const std::string boardNames[2]) {
    std::ostringstream line;
    if (fault.kind == FaultKind::PartialRecord) {
        line << "partial record: record " << fault.at.record << " holds " << fault.words
             << " words, the file ends inside it";
        return line.str();
    }
    line << FaultKindName(fault.kind) << ' ';
    switch (fault.kind) {
        case FaultKind::Lost:
            line << fault.words << (fault.words == 1 ? " word" : " words");
            break;
        case FaultKind::Repeated:
        case FaultKind::ForeignTag:
            line << (fault.words == 1 ? "word" : std::to_string(fault.words) + " words");
            break;
        default:
            line << "word";
            break;
    }
    line << " at record " << fault.at.record << ", board " << boardNames[fault.at.board]
         << ", offset " << fault.at.offset << ": ";
    if (fault.kind == FaultKind::ForeignTag) {
        line << "expected tag " << fault.expectedTag << ", found tag " << fault.foundTag;
    } else {
        line << "expected index " << fault.expectedIndex << ", found " << fault.foundIndex;
    }
    char word[16];
    std::snprintf(word, sizeof word, "0x%08X", static_cast<unsigned>(fault.word));
    line << " (word " << word << ')';
    return line.str();
}

}  // namespace qvx::tools
