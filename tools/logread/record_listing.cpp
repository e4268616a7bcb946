// Keeps the first and the last records of a run for the listing.
#include "record_listing.h"

#include <string>

#include "hex_text.h"

namespace qvx::tools {

// Builds a short listing of a run while its words stream past, holding at most twice keep_ records
// in memory. Add gathers a record's pieces in the summary current_ points at, and Start opens a
// new one when the record number changes, so the pieces of a record must arrive together. Print
// then writes both ends of the run.
void RecordListing::Add(const WordPosition& at, const uint32_t* words, uint32_t count,
                        uint32_t blockWords) {
    if (keep_ == 0) return;
    if (!current_ || current_->record != at.record) Start(at.record);
    current_->blockWords[at.board] = blockWords;
    // The count is still 0 for a board's first piece, so it must be raised after this test. Count
    // must be at least 1, since words[count - 1] is read.
    if (current_->words[at.board] == 0) current_->first[at.board] = words[0];
    current_->last[at.board] = words[count - 1];
    current_->words[at.board] += count;
}

void RecordListing::Print(std::ostream& out, const RecordLayout& layout) const {
    if (keep_ == 0) return;
    for (const Summary& record : first_) PrintRecord(out, record, layout);
    const uint64_t shownFirst = first_.size();
    // Records count from 0, so first_.size() is the number after the last one shown. With 3 kept,
    // a last_ that begins at 3 follows on directly, and one that begins at 4 gets the dots.
    if (!last_.empty() && last_.front().record > shownFirst) out << "  ...\n";
    for (const Summary& record : last_) {
        if (record.record >= shownFirst) PrintRecord(out, record, layout);
    }
}

void RecordListing::Start(uint64_t record) {
    if (first_.size() < keep_) {
        first_.push_back(Summary{record, {}, {}, {}, {}});
        current_ = &first_.back();
        return;
    }
    // Full, so the oldest record makes room; current_ is set anew below.
    if (last_.size() == keep_) last_.pop_front();
    last_.push_back(Summary{record, {}, {}, {}, {}});
    current_ = &last_.back();
}

void RecordListing::PrintRecord(std::ostream& out, const Summary& record,
                                const RecordLayout& layout) {
    static const char* const kBoards[2] = {"A", "B"};
    out << "  record " << record.record;
    for (int board = 0; board < layout.BoardCount(); ++board) {
        out << "  " << kBoards[board] << ": ";
        if (record.words[board] == 0) {
            out << "-";
            continue;
        }
        out << Hex(record.first[board]) << " .. " << Hex(record.last[board]);
        if (record.words[board] != record.blockWords[board]) {
            out << " (" << record.words[board] << " of " << record.blockWords[board] << " words)";
        }
    }
    out << '\n';
}

}  // namespace qvx::tools
