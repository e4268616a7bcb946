// The ring buffer behind the board's word queues: whole stretches move with one copy each.
#include "word_fifo.h"

#include <algorithm>

namespace zreb::sim {

uint32_t WordFifo::Push(const uint32_t* words, uint32_t count) {
    return PushFilled(count, [&words](uint32_t* slots, uint32_t n) {
        std::memcpy(slots, words, std::size_t{n} * 4);
        words += n;
    });
}

uint32_t WordFifo::Pop(void* destination, uint32_t count, CopyBytes copy) {
    const uint32_t taken = std::min(count, size_);
    const uint32_t first = std::min(taken, Capacity() - head_);
    auto* bytes = static_cast<unsigned char*>(destination);
    if (first > 0) copy(bytes, ring_.data() + head_, std::size_t{first} * 4);
    if (taken > first)
        copy(bytes + std::size_t{first} * 4, ring_.data(), std::size_t{taken - first} * 4);
    head_ = Slot(taken);
    size_ -= taken;
    if (size_ == 0) head_ = 0;  // an empty ring starts over, so later blocks copy in one piece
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
