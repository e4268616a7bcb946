// The data layout a run declares for a record board, as run properties layout.X.* (X the
// board letter): how many channels interleave in its block, where a sample (and a channel
// tag) sits in a word, and how a sample becomes a physical value. The library does not know
// what its words hold, so a reader never guesses: without a declaration a board's words stay
// words, and a declaration that contradicts the data is reported, never applied in silence.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "record_layout.h"

namespace qvx::tools {

inline constexpr uint32_t kMaxLayoutChannels = 1024;
inline constexpr std::size_t kMaxChannelNameBytes = 64;
inline constexpr std::size_t kMaxUnitBytes = 64;

struct ChannelLayout {
    uint32_t channels = 1;           // interleaved one word per channel per frame
    std::vector<std::string> names;  // one per channel: declared, or "ch0", "ch1", ...
    uint32_t valueMask = 0xFFFFFFFFu;
    uint32_t valueShift = 0;
    bool isSigned = false;
    double scale = 1.0;  // physical = raw x scale + offset
    double offset = 0.0;
    std::string unit;
    uint32_t tagMask = 0;  // 0: the words carry no channel tag
    uint32_t tagShift = 0;

    bool HasTag() const { return tagMask != 0; }
    // Bits of the sample once shifted down: 1 to 32.
    uint32_t ValueBits() const;
    // The sample of a word: (word & mask) >> shift, sign-extended from its top bit if signed.
    int64_t Raw(uint32_t word) const {
        const uint32_t field = (word & valueMask) >> valueShift;
        if (!isSigned) return field;
        const uint32_t bits = ValueBits();
        const int64_t top = int64_t{1} << (bits - 1);
        return (static_cast<int64_t>(field) ^ top) - top;
    }
    double Physical(uint32_t word) const { return static_cast<double>(Raw(word)) * scale + offset; }
    uint32_t Tag(uint32_t word) const { return (word & tagMask) >> tagShift; }
    // The channel of a word at an offset in its block: blocks start with channel 0.
    uint32_t ChannelAt(uint32_t wordOffset) const { return wordOffset % channels; }
};

// A board's declaration as read: absent (no layout.X.* property), applicable, or refused
// with the reasons (every problem, each naming its property).
struct LayoutDeclaration {
    bool declared = false;
    std::optional<ChannelLayout> layout;  // set when declared and sound
    std::vector<std::string> problems;
};

// The shortest text that reads back as the same number: "0.00030517578125", "-10", "1e+06".
std::string ShortestNumber(double value);

// "layout.A." for board 0, "layout.B." for board 1.
std::string LayoutPrefix(int board);

// Reads board's declaration from a run's properties (name to text).
LayoutDeclaration ParseChannelLayout(const std::map<std::string, std::string>& properties,
                                     int board);

// The properties that declare a layout for board: what a program sets to declare it.
std::vector<std::pair<std::string, std::string>> LayoutProperties(const ChannelLayout& layout,
                                                                  int board);

// What in a sound declaration does not fit the board's blocks: a channel count that does not
// divide the block. Empty when it fits.
std::string LayoutBlockContradiction(const ChannelLayout& layout, int board, uint32_t blockWords);

// The channel tags of one board's words, checked word by word against the channel each word's
// place in its block gives; the first mismatch is kept.
class ChannelTagCheck {
  public:
    explicit ChannelTagCheck(const ChannelLayout& layout) : layout_(layout) {}
    void Check(const WordPosition& at, const uint32_t* words, uint32_t count);
    uint64_t Mismatches() const { return mismatches_; }
    uint64_t WordsChecked() const { return checked_; }
    // "12 words carry another channel's tag; the first at record 3, offset 5: channel 1
    // expected, tag 2 found (word 0x00027FFF)", naming the board's tag property.
    std::string Describe(int board) const;

  private:
    ChannelLayout layout_;
    uint64_t mismatches_ = 0;
    uint64_t checked_ = 0;
    WordPosition first_{};
    uint32_t firstWord_ = 0;
};

}  // namespace qvx::tools
