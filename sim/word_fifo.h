// A bounded first-in first-out queue of 32-bit words: the board's input and output buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zreb::sim {

class WordFifo {
  public:
    // Copies bytes as std::memcpy does; DMA passes one the compiler cannot inline.
    using CopyBytes = void* (*)(void*, const void*, std::size_t);

    explicit WordFifo(uint32_t capacity) { SetCapacity(capacity); }

    uint32_t Size() const { return size_; }
    uint32_t Capacity() const { return capacity_; }
    uint32_t FreeSpace() const { return Capacity() - size_; }

    // False (and the word is not stored) when the queue is full.
    bool Push(uint32_t word) { return Push(&word, 1) == 1; }
    // Appends up to count words, as many as fit; returns how many were stored.
    uint32_t Push(const uint32_t* words, uint32_t count);
    // Appends up to count words that fill(slots, n) writes in place, at most twice (once per
    // stretch of the ring); returns how many were stored.
    template <class Fill>
    uint32_t PushFilled(uint32_t count, Fill fill);
    // Takes up to count words, oldest first, into destination (any alignment); returns how
    // many were taken. At most two copies: the stretch before the ring's end and the rest.
    uint32_t Pop(void* destination, uint32_t count, CopyBytes copy = std::memcpy);
    void Clear() { head_ = size_ = 0; }
    // Keeps the oldest words that fit the new capacity. The storage only grows, so a board
    // set back to a capacity it had before allocates and fills nothing.
    void SetCapacity(uint32_t capacity);

  private:
    // Index of the slot offset places after the oldest word, wrapped once.
    uint32_t Slot(uint32_t offset) const {
        const uint32_t slot = head_ + offset;
        return slot >= Capacity() ? slot - Capacity() : slot;
    }

    std::vector<uint32_t> ring_;  // its first capacity_ words are the ring
    uint32_t capacity_ = 0;
    uint32_t head_ = 0;  // index of the oldest word
    uint32_t size_ = 0;
};

template <class Fill>
uint32_t WordFifo::PushFilled(uint32_t count, Fill fill) {
    const uint32_t stored = count < FreeSpace() ? count : FreeSpace();
    const uint32_t tail = Slot(size_);
    const uint32_t first = stored < Capacity() - tail ? stored : Capacity() - tail;
    if (first > 0) fill(ring_.data() + tail, first);
    if (stored > first) fill(ring_.data(), stored - first);
    size_ += stored;
    return stored;
}

}  // namespace zreb::sim
