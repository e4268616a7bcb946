// The triple buffer of the latest block.
#include "latest_block.h"

namespace qvx::tools::panel {

LatestBlock::LatestBlock(std::size_t recordWords) {
    for (BlockCopy& copy : copies_) copy.words.reserve(recordWords);
}

void LatestBlock::Publish(const uint32_t* words, std::size_t count, uint64_t sequence) {
    BlockCopy& copy = copies_[back_];
    // Reserved up front: the assignment never allocates for a record of the run's size.
    copy.words.assign(words, words + count);
    copy.sequence = sequence;
    back_ = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel) & kIndexMask;
}

bool LatestBlock::TakeNewest() {
    if ((middle_.load(std::memory_order_relaxed) & kFresh) == 0) return false;
    front_ = middle_.exchange(front_, std::memory_order_acq_rel) & kIndexMask;
    return true;
}

}  // namespace qvx::tools::panel
