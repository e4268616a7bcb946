// The run reader's record boundaries, layout changes and faults.
#include "run_reader.h"

#include <utility>

namespace qvx::tools {

// Closes files and sums up faults, while Feed in the header splits the words and runs the stream
// checkers. A cut record becomes an entry in partialFaults_, which Faults, Clean and Records all
// read.
RunReader::RunReader(std::vector<LayoutChange> changes, const bool checked[2])
    : splitter_(std::move(changes)) {
    checked_[0] = checked[0];
    // A request to check board 1 is dropped when the starting layout has one board.
    checked_[1] = checked[1] && splitter_.Layout().TwoBoards();
}

uint32_t RunReader::EndOfFile() {
    const uint32_t partial = splitter_.WordsIntoRecord();
    if (partial == 0) return 0;
    // Built before the splitter's EndOfFile, while its position still describes the cut record;
    // Records() subtracts one per entry.
    partialFaults_.push_back(
        PartialRecordFault(splitter_.Layout(), splitter_.NextRecord(), partial));
    return splitter_.EndOfFile();
}

std::vector<Fault> RunReader::Faults() const {
    std::vector<Fault> all = partialFaults_;
    for (int board = 0; board < 2; ++board) {
        if (!checked_[board]) continue;
        all.insert(all.end(), streams_[board].Faults().begin(), streams_[board].Faults().end());
    }
    // Faults were gathered by source, partial records first, then board 0, then board 1.
    SortByPosition(all);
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
