// The run reader's record boundaries, layout changes and faults.
#include "run_reader.h"

#include <algorithm>
#include <tuple>

namespace qvx::tools {

RunReader::RunReader(std::vector<LayoutChange> changes, const bool checked[2])
    : changes_(std::move(changes)) {
    if (!changes_.empty()) layout_ = changes_.front().layout;
    checked_[0] = checked[0];
    checked_[1] = checked[1] && layout_.TwoBoards();
}

// A change takes effect at the first record boundary at or after its word offset: files that
// ended inside a record shift the boundaries, and the records go on being split whole.
void RunReader::TakeLayoutChange() {
    while (nextChange_ < changes_.size() && runWords_ >= changes_[nextChange_].wordOffset) {
        const RecordLayout& next = changes_[nextChange_++].layout;
        changed_ = changed_ || next.wordsA != layout_.wordsA || next.wordsB != layout_.wordsB;
        layout_ = next;
    }
}

uint32_t RunReader::EndOfFile() {
    const uint32_t partial = inRecord_;
    if (partial == 0) return 0;
    const int board = inRecord_ < layout_.wordsA ? 0 : 1;
    Fault fault;
    fault.kind = FaultKind::PartialRecord;
    fault.at = WordPosition{record_, board, board == 0 ? inRecord_ : inRecord_ - layout_.wordsA};
    fault.words = partial;
    partialFaults_.push_back(fault);
    inRecord_ = 0;
    ++record_;
    return partial;
}

std::vector<Fault> RunReader::Faults() const {
    std::vector<Fault> all = partialFaults_;
    for (int board = 0; board < 2; ++board) {
        if (!checked_[board]) continue;
        all.insert(all.end(), streams_[board].Faults().begin(), streams_[board].Faults().end());
    }
    std::stable_sort(all.begin(), all.end(), [](const Fault& a, const Fault& b) {
        return std::tie(a.at.record, a.at.board, a.at.offset) <
               std::tie(b.at.record, b.at.board, b.at.offset);
    });
    return all;
}

bool RunReader::Clean() const {
    for (int board = 0; board < 2; ++board) {
        if (checked_[board] && !streams_[board].Stats().Clean()) return false;
    }
    return partialFaults_.empty();
}

uint64_t RunReader::WordsLost() const {
    uint64_t lost = 0;
    for (int board = 0; board < 2; ++board) {
        if (checked_[board]) lost += streams_[board].Stats().lostWords;
    }
    return lost;
}

}  // namespace qvx::tools
