// A bounded multi-producer multi-consumer queue over a fixed array of cells (after Dmitry
// Vyukov's design): no lock and no allocation once built; a full queue refuses the push.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace qvx::trace::tracer {

template <typename T>
class BoundedQueue {
  public:
    // Capacity is rounded up to a power of two. False when memory ran out.
    bool Build(std::size_t capacity) noexcept {
        std::size_t size = 2;
        while (size < capacity) size *= 2;
        cells_.reset(new (std::nothrow) Cell[size]);
        if (!cells_) return false;
        for (std::size_t i = 0; i < size; ++i)
            cells_[i].sequence.store(i, std::memory_order_relaxed);
        mask_ = size - 1;
        enqueuePosition_.store(0, std::memory_order_relaxed);
        dequeuePosition_.store(0, std::memory_order_relaxed);
        return true;
    }

    std::size_t Capacity() const noexcept { return mask_ + 1; }

    // Copies `value` in; false when the queue is full.
    bool TryPush(const T& value) noexcept {
        Cell* cell = nullptr;
        std::size_t position = enqueuePosition_.load(std::memory_order_relaxed);
        for (;;) {
            cell = &cells_[position & mask_];
            // Acquire: the consumer's release of this cell ends its reading of the value.
            const std::size_t sequence = cell->sequence.load(std::memory_order_acquire);
            const auto difference =
                static_cast<std::intptr_t>(sequence) - static_cast<std::intptr_t>(position);
            if (difference == 0) {
                if (enqueuePosition_.compare_exchange_weak(position, position + 1,
                                                           std::memory_order_relaxed)) {
                    break;
                }
            } else if (difference < 0) {
                return false;
            } else {
                position = enqueuePosition_.load(std::memory_order_relaxed);
            }
        }
        cell->value = value;
        // Release: publishes the value to the consumer that acquires the sequence.
        cell->sequence.store(position + 1, std::memory_order_release);
        return true;
    }

    // Copies the oldest value out; false when the queue is empty (or its oldest cell is
    // still being filled).
    bool TryPop(T& value) noexcept {
        Cell* cell = nullptr;
        std::size_t position = dequeuePosition_.load(std::memory_order_relaxed);
        for (;;) {
            cell = &cells_[position & mask_];
            const std::size_t sequence = cell->sequence.load(std::memory_order_acquire);
            const auto difference =
                static_cast<std::intptr_t>(sequence) - static_cast<std::intptr_t>(position + 1);
            if (difference == 0) {
                if (dequeuePosition_.compare_exchange_weak(position, position + 1,
                                                           std::memory_order_relaxed)) {
                    break;
                }
            } else if (difference < 0) {
                return false;
            } else {
                position = dequeuePosition_.load(std::memory_order_relaxed);
            }
        }
        value = cell->value;
        // Release: the producer that next takes this cell sees the read finished.
        cell->sequence.store(position + mask_ + 1, std::memory_order_release);
        return true;
    }

  private:
    struct Cell {
        std::atomic<std::size_t> sequence{0};
        T value{};
    };

    std::unique_ptr<Cell[]> cells_;
    std::size_t mask_ = 0;
    alignas(64) std::atomic<std::size_t> enqueuePosition_{0};
    alignas(64) std::atomic<std::size_t> dequeuePosition_{0};
};

}  // namespace qvx::trace::tracer
