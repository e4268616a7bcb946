// A bounded first-in first-out queue of 32-bit words: the board's input and output buffers.
#pragma once

#include <cstdint>
#include <vector>

namespace zreb::sim {

class WordFifo {
  public:
    explicit WordFifo(uint32_t capacity) { SetCapacity(capacity); }

    uint32_t Size() const { return size_; }
    uint32_t Capacity() const { return capacity_; }
    uint32_t FreeSpace() const { return Capacity() - size_; }

    // False (and the word is not stored) when the queue is full.
    bool Push(uint32_t word);
    // Takes up to count words, oldest first; returns how many were taken.
    uint32_t Pop(uint32_t* words, uint32_t count);
    void Clear() { head_ = size_ = 0; }
    // Keeps the oldest words that fit the new capacity. The storage only grows, so a board
    // set back to a capacity it had before allocates and fills nothing.
    void SetCapacity(uint32_t capacity);

  private:
    std::vector<uint32_t> ring_;  // its first capacity_ words are the ring
    uint32_t capacity_ = 0;
    uint32_t head_ = 0;  // index of the oldest word
    uint32_t size_ = 0;
};

}  // namespace zreb::sim
