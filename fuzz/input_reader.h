// Reads a fuzz input as a stream of choices; past its end every byte reads as 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "call_vocabulary.h"

namespace qvx::fuzz {

class InputReader {
  public:
    InputReader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool AtEnd() const { return position_ >= size_; }

    uint8_t Byte() { return position_ < size_ ? data_[position_++] : 0; }

    uint32_t Raw32() {
        uint32_t value = 0;
        for (int shift = 0; shift < 32; shift += 8) value |= uint32_t{Byte()} << shift;
        return value;
    }

    // A value of the table, or now and then any value at all.
    template <class T, std::size_t N>
    T Pick(const std::array<T, N>& table) {
        const uint8_t choice = Byte();
        if (choice >= kRawChoice) return static_cast<T>(Raw32());
        return table[choice % N];
    }

    // A value of a table only, for arguments whose raw values would mean nothing more.
    template <class T, std::size_t N>
    T PickOnly(const std::array<T, N>& table) {
        return table[Byte() % N];
    }

    template <class Kind>
    Kind PickKind() {
        return static_cast<Kind>(Byte() % static_cast<uint8_t>(Kind::Count));
    }

    uint32_t Below(uint32_t bound) { return Byte() % bound; }

  private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

}  // namespace qvx::fuzz
