// The run reader's record boundaries, layout changes and faults.
#include "run_reader.h"

#include <algorithm>
#include <tuple>

namespace qvx::tools {

// Sums up what splitting a run into records and checking its boards found. EndOfFile, called as
// each file ends, keeps a record cut short as a fault; Faults and Clean join these with the
// results of the checked streams. Board B is checked only if the splitter's layout has two boards
// at construction.
RunReader::RunReader(std::vector<LayoutChange> changes, const bool checked[2])
    : splitter_(std::move(changes)) {
    checked_[0] = checked[0];
    checked_[1] = checked[1] && splitter_.Layout().TwoBoards();
}

uint32_t RunReader::EndOfFile() {
    const uint32_t partial = splitter_.WordsIntoRecord();
    if (partial == 0) return 0;
    const RecordLayout& layout = splitter_.Layout();
    const int board = partial < layout.wordsA ? 0 : 1;
    Fault fault;
    fault.kind = FaultKind::PartialRecord;
    // With wordsA 1024 and 1500 words read, the fault lies on board 1 at offset 476.
    fault.at =
        WordPosition{splitter_.NextRecord(), board, board == 0 ? partial : partial - layout.wordsA};
    fault.words = partial;
    partialFaults_.push_back(fault);
    return splitter_.EndOfFile();
}

std::vector<Fault> RunReader::Faults() const {
    std::vector<Fault> all = partialFaults_;
    for (int board = 0; board < 2; ++board) {
        if (!checked_[board]) continue;
        all.insert(all.end(), streams_[board].Faults().begin(), streams_[board].Faults().end());
    }
    // Faults at an equal position keep their order, partial records first.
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

// Words of partial records are not counted here.
uint64_t RunReader::WordsLost() const {
    uint64_t lost = 0;
    for (int board = 0; board < 2; ++board) {
        if (checked_[board]) lost += streams_[board].Stats().lostWords;
    }
    return lost;
}

}  // namespace qvx::tools
