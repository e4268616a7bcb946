// The listing of a run's first and last records: each board's first and last word per record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <ostream>

#include "record_layout.h"

namespace qvx::tools {

class RecordListing {
  public:
    explicit RecordListing(std::size_t keep) : keep_(keep) {}

    // blockWords: the block size of this record's board (it may change within a run).
    void Add(const WordPosition& at, const uint32_t* words, uint32_t count, uint32_t blockWords);
    void Print(std::ostream& out, const RecordLayout& layout) const;

  private:
    struct Summary {
        uint64_t record = 0;
        uint32_t words[2] = {};
        uint32_t first[2] = {};
        uint32_t last[2] = {};
        uint32_t blockWords[2] = {};
    };
    void Start(uint64_t record);
    static void PrintRecord(std::ostream& out, const Summary& record, const RecordLayout& layout);

    std::size_t keep_;
    // Deques: adding at either end leaves current_ pointing at its record.
    std::deque<Summary> first_;
    std::deque<Summary> last_;
    Summary* current_ = nullptr;
};

}  // namespace qvx::tools
