// The newest checked block, handed from the checker thread to the panel's server through a
// triple buffer: neither side ever waits for the other, and the reader always gets a whole block.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvx::tools::panel {

struct BlockCopy {
    std::vector<uint32_t> words;  // one record: board A's block, then board B's
    uint64_t sequence = 0;        // the block's number among all delivered blocks
};

class LatestBlock {
  public:
    explicit LatestBlock(std::size_t recordWords);

    // Writer (one thread): copies the record and makes it the newest.
    void Publish(const uint32_t* words, std::size_t count, uint64_t sequence);
    // Reader (one other thread): true when a block newer than the last taken was published;
    // Taken() then holds it until the next successful call.
    bool TakeNewest();
    const BlockCopy& Taken() const { return copies_[front_]; }

  private:
    static constexpr unsigned kIndexMask = 3;
    static constexpr unsigned kFresh = 4;  // the middle copy was published and not yet taken

    BlockCopy copies_[3];
    unsigned back_ = 0;   // writer only: the copy being filled
    unsigned front_ = 1;  // reader only: the copy taken
    // The copy between them, and kFresh. acq_rel exchanges: the writer's words are published
    // with it, and the reader's finished copy is handed back with it.
    std::atomic<unsigned> middle_{2};
};

}  // namespace qvx::tools::panel
