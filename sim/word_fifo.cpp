// The ring buffer behind the board's word queues.
#include "word_fifo.h"

#include <algorithm>

namespace zreb::sim {

bool WordFifo::Push(uint32_t word) {
    if (size_ == Capacity()) return false;
    ring_[(head_ + size_) % Capacity()] = word;
    ++size_;
    return true;
}

uint32_t WordFifo::Pop(uint32_t* words, uint32_t count) {
    const uint32_t taken = std::min(count, size_);
    for (uint32_t i = 0; i < taken; ++i) {
        words[i] = ring_[head_];
        head_ = (head_ + 1) % Capacity();
    }
    size_ -= taken;
    return taken;
}

void WordFifo::SetCapacity(uint32_t capacity) {
    capacity = std::max<uint32_t>(capacity, 1);
    const uint32_t kept = std::min(size_, capacity);
    // The kept words move to the front, oldest first, before the ring changes its length.
    if (size_ > 0) {
        const auto begin = ring_.begin();
        std::rotate(begin, begin + static_cast<std::ptrdiff_t>(head_),
                    begin + static_cast<std::ptrdiff_t>(capacity_));
    }
    if (capacity > ring_.size()) ring_.resize(capacity);
    head_ = 0;
    size_ = kept;
    capacity_ = capacity;
}

}  // namespace zreb::sim
