// The board's input FIFO against a plain model of it: every sample the clock made while there
// was room, in order, each word as the settings at its sampling made it, through reads into
// memory of any alignment, drops, clears, capacity changes and changes of data and channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <ostream>
#include <vector>

#include "board_model.h"
#include "sample_generator.h"

namespace {

using namespace zreb::sim;

// Plays scripted steps on a simulated board and on a plain queue that stands for its FIFO,
// comparing the word count after each step and the words themselves at each read. Time is passed
// to the board as an argument, so a step moves the clock by an exact amount and nothing here
// sleeps. The queue gets its expected words one sample at a time from the single-word generator,
// and a separate test ties the block generator to that same function. The last tests leave the
// board aside and work out which lengths of lost block the waveforms would fail to show.
constexpr uint32_t kTag = 5;
// A Run step uses one number both as milliseconds for the board and as the sample count for the
// reference. The two agree only at this rate: Run 10 is 10 ms and 10 words.
constexpr uint32_t kRate = 1000;  // words per second: one word per millisecond

enum class Op { Run, Take, TakeUnaligned, Mode, Channels, PokeChannels, Clear, Capacity };

struct Step {
    Op op;
    uint32_t value;   // milliseconds, words, mode, channel count or capacity
    // Zero counts as one read, since the test raises it to at least 1.
    uint32_t value2;  // for Take: how many reads it is split into
};

struct InputCase {
    const char* what;
    std::vector<Step> steps;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// InputCase; a failing case is then reported by its description instead of its raw bytes.
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.what; }

// Builds the whole register value, the mode bits together with the channel count shifted into its
// field. The count is not range-checked here.
uint32_t ChannelControl(uint32_t channels) {
    return kChannelValueMode | (channels << kChannelValueShift);
}

// What the FIFO must hold: each sample's word made when it was sampled. A waveform's
// interleave starts with channel 0 at each change of the channels and each clearing.
class ReferenceInput {
  public:
    explicit ReferenceInput(uint32_t capacity) : capacity_(capacity) {}
    void Sample(uint32_t count) {
        // The index moves on for dropped samples too, so a gap shows in the words that follow.
        // With capacity 16, 30 samples store indices 0 to 15; after 5 words are taken, the next
        // stored word has index 30, not 16.
        for (uint32_t i = 0; i < count; ++i, ++index_) {
            if (words_.size() < capacity_)
                words_.push_back(SampleWord(mode_, kTag, channels_,
                                            mode_ == SIM_DATA_PATTERN ? index_ : index_ - origin_));
        }
    }
    // Returns fewer words than asked for when fewer are held, and an empty vector when there are
    // none. The test takes the length of this result as the number of words the board must
    // deliver.
    std::vector<uint32_t> Take(uint32_t count) {
        count = std::min<uint32_t>(count, static_cast<uint32_t>(words_.size()));
        std::vector<uint32_t> taken(words_.begin(), words_.begin() + count);
        words_.erase(words_.begin(), words_.begin() + count);
        return taken;
    }
    // Only the origin moves; the sample index runs on, so pattern words after a clearing continue
    // their count while waveforms start again at channel 0.
    void Clear() {
        words_.clear();
        origin_ = index_;
    }
    void SetChannels(uint32_t channels) {
        channels_ = channels;
        origin_ = index_;
    }
    void SetCapacity(uint32_t capacity) {
        capacity_ = capacity;
        // Shrinking cuts from the back, so the oldest words survive and the newest are lost.
        // Growing leaves the held words as they are.
        if (words_.size() > capacity) words_.resize(capacity);
    }
    uint32_t Size() const { return static_cast<uint32_t>(words_.size()); }
    // Set directly by the test, because a change of data must not move the origin. Several cases
    // have no Mode step before their first Run, so a new board has to start with the pattern as
    // well.
    SimDataMode mode_ = SIM_DATA_PATTERN;
    // Also written directly for PokeChannels, which changes the count without restarting the
    // interleave; SetChannels is the path that restarts it.
    uint32_t channels_ = 1;

  private:
    uint32_t capacity_;
    // Number of samples made so far, whether stored or dropped.
    uint64_t index_ = 0;
    uint64_t origin_ = 0;  // the sample that is channel 0 of the waveforms' first frame
    std::deque<uint32_t> words_;
};

// In the channel change case the third run shows how the two ways of changing channels differ.
// Channels 8 comes after 25 samples and moves the origin to 25; after 25 more, PokeChannels 32
// leaves it there, so the next word is number 25 of the waveform and not number 0. In the smaller
// capacity case, 30 words are cut to indices 0 to 11, the next 4 samples find no room, and after
// the read and the growth to 64 the FIFO goes on from index 34.
const InputCase kInputCases[] = {
    {"read as it comes", {{Op::Run, 10, 0}, {Op::Take, 10, 1}, {Op::Run, 7, 0}, {Op::Take, 7, 1}}},
    {"read in many small pieces", {{Op::Run, 50, 0}, {Op::Take, 50, 13}}},
    {"unaligned reads",
     {{Op::Run, 40, 0}, {Op::TakeUnaligned, 33, 1}, {Op::Run, 5, 0}, {Op::TakeUnaligned, 12, 1}}},
    {"a full FIFO drops, the indices run on",
     {{Op::Capacity, 16, 0},
      {Op::Run, 30, 0},
      {Op::Take, 5, 1},
      {Op::Run, 9, 0},
      {Op::Take, 4, 1},
      {Op::Run, 2, 0},
      {Op::Take, 20, 1}}},
    {"the ring wraps between stored and new words",
     {{Op::Capacity, 10, 0},
      {Op::Run, 8, 0},
      {Op::Mode, SIM_DATA_RAMP, 0},
      {Op::Take, 6, 1},
      {Op::Run, 7, 0},
      {Op::Take, 9, 3},
      {Op::Run, 12, 0},
      {Op::Take, 10, 1}}},
    {"a data change keeps the words already sampled",
     {{Op::Run, 20, 0},
      {Op::Mode, SIM_DATA_SINE, 0},
      {Op::Run, 20, 0},
      {Op::Mode, SIM_DATA_RAMP, 0},
      {Op::Run, 20, 0},
      {Op::Take, 60, 4}}},
    {"a channel change keeps the interleave of words already sampled",
     {{Op::Mode, SIM_DATA_SINE, 0},
      {Op::Channels, 3, 0},
      {Op::Run, 25, 0},
      {Op::Channels, 8, 0},
      {Op::Run, 25, 0},
      {Op::PokeChannels, 32, 0},
      {Op::Run, 70, 0},
      {Op::Take, 120, 7}}},
    {"a clear drops stored and new words alike and starts the interleave again",
     {{Op::Run, 12, 0},
      {Op::Mode, SIM_DATA_RAMP, 0},
      {Op::Channels, 3, 0},
      {Op::Run, 13, 0},
      {Op::Clear, 0, 0},
      {Op::Run, 6, 0},
      {Op::Take, 6, 1}}},
    {"a smaller capacity keeps the oldest words",
     {{Op::Run, 30, 0},
      {Op::Capacity, 12, 0},
      {Op::Run, 4, 0},
      {Op::Take, 12, 1},
      {Op::Capacity, 64, 0},
      {Op::Run, 20, 0},
      {Op::Take, 20, 1}}},
    {"a read asks for more than is held",
     {{Op::Run, 6, 0}, {Op::Take, 10, 1}, {Op::Run, 3, 0}, {Op::Take, 3, 1}}},
};

class BoardInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(BoardInput, HoldsWhatTheSampleClockMade) {
    const InputCase& c = GetParam();
    TimePoint now = TimePoint{} + std::chrono::hours(1);
    BoardModel board(kTag, now);
    board.SetSampleRate(kRate, now);
    // The reference starts with the board's own capacity, so cases without a Capacity step still
    // agree on when words are dropped.
    ReferenceInput reference(board.FifoCapacity());
    for (std::size_t s = 0; s < c.steps.size(); ++s) {
        const Step& step = c.steps[s];
        switch (step.op) {
            case Op::Run:
                now += std::chrono::milliseconds(step.value);
                board.Advance(now);
                reference.Sample(step.value);
                break;
            case Op::Take:
            case Op::TakeUnaligned: {
                const uint32_t pieces = std::max<uint32_t>(step.value2, 1);
                // The last piece takes the remainder. 50 words in 13 reads are twelve reads of 3
                // and a final one of 14.
                for (uint32_t p = 0; p < pieces; ++p) {
                    const uint32_t count =
                        step.value / pieces + (p + 1 == pieces ? step.value % pieces : 0);
                    const std::vector<uint32_t> expected = reference.Take(count);
                    const std::size_t offset = step.op == Op::TakeUnaligned ? 1 : 0;
                    // Two spare bytes leave room for the one-byte offset and for one guard byte
                    // behind the last word. For 4 words at offset 1 the data fills bytes 1 to 16
                    // and byte 17 is the guard, the last of 18.
                    std::vector<unsigned char> raw(std::size_t{count} * 4 + 2, 0xCC);
                    board.TakeInput(raw.data() + offset, count, now);
                    for (std::size_t i = 0; i < expected.size(); ++i) {
                        uint32_t word = 0;
                        // Copied bytewise because at offset 1 the word is not aligned, and reading
                        // it through a uint32_t pointer would be undefined behaviour.
                        std::memcpy(&word, raw.data() + offset + i * 4, 4);
                        ASSERT_EQ(word, expected[i])
                            << std::hex << c.what << ", step " << s << ", word " << std::dec << i;
                    }
                    // Nothing is written past what the FIFO held.
                    EXPECT_EQ(raw[offset + expected.size() * 4], 0xCC) << c.what << ", step " << s;
                }
                break;
            }
            case Op::Mode:
                board.SetDataMode(static_cast<SimDataMode>(step.value), now);
                reference.mode_ = static_cast<SimDataMode>(step.value);
                break;
            case Op::Channels:
                board.WriteRegister(kActiveChannelControl, ChannelControl(step.value), now);
                reference.SetChannels(step.value);
                break;
            case Op::PokeChannels:
                // A poke, unlike the register write above, leaves the interleave where it was, so
                // the reference changes its count and keeps its origin.
                board.PokeRegister(kActiveChannelControl, ChannelControl(step.value), now);
                reference.channels_ = step.value;
                break;
            case Op::Clear:
                board.WriteRegister(kInputBufferControl,
                                    kInputBufferControlPowerUp | kInputBufferClear, now);
                reference.Clear();
                break;
            case Op::Capacity:
                board.SetFifoCapacity(step.value, now);
                reference.SetCapacity(step.value);
                break;
        }
        // Checked after each step and fatal, so a difference is reported at the step that caused
        // it and not at some later read.
        ASSERT_EQ(board.InputCount(), reference.Size()) << c.what << ", step " << s;
    }
}

INSTANTIATE_TEST_SUITE_P(Sim, BoardInput, ::testing::ValuesIn(kInputCases));

// A never-read board keeps counting what it drops once full.
TEST(BoardInputCounts, AnUnreadBoardFillsThenDropsTheRest) {
    TimePoint now = TimePoint{} + std::chrono::hours(1);
    BoardModel board(kTag, now);
    board.SetSampleRate(kRate, now);
    board.SetFifoCapacity(100, now);
    // 250 ms at 1000 words per second make 250 samples in one advance: the first 100 fill the FIFO
    // and the other 150 are dropped, so held and dropped add up to generated.
    now += std::chrono::milliseconds(250);
    board.Advance(now);
    EXPECT_EQ(board.InputCount(), 100u);
    EXPECT_EQ(board.SamplesGenerated(), 250u);
    EXPECT_EQ(board.SamplesDropped(), 150u);
}

struct GeneratorCase {
    SimDataMode mode;
    uint32_t channels;
    uint64_t firstIndex;
};

void PrintTo(const GeneratorCase& c, std::ostream* os) {
    *os << "mode " << c.mode << ", " << c.channels << " channels, from " << c.firstIndex;
}

class SampleBlocks : public ::testing::TestWithParam<GeneratorCase> {};

// A block made at once is word for word what each sample alone gives.
TEST_P(SampleBlocks, MatchEachSampleAlone) {
    const GeneratorCase& c = GetParam();
    std::vector<uint32_t> block(3000);
    SampleWords(c.mode, kTag, c.channels, c.firstIndex, block.data(),
                static_cast<uint32_t>(block.size()));
    // The single-word function is the reference here, and the board test's expected words come
    // from it too, so a change to either generator has to keep both in step.
    for (std::size_t i = 0; i < block.size(); ++i) {
        ASSERT_EQ(block[i], SampleWord(c.mode, kTag, c.channels, c.firstIndex + i)) << "word " << i;
    }
}

// The starting points matter more than the modes. The pattern block from 2^28 - 1000 passes 2^28
// at word 1000, a sine block starts above 2^32, and 7 with 3 channels begins in the middle of a
// frame. The ramp with 0 channels requires both functions to treat that count alike.
INSTANTIATE_TEST_SUITE_P(Sim, SampleBlocks,
                         ::testing::Values(GeneratorCase{SIM_DATA_PATTERN, 1, 0},
                                           GeneratorCase{SIM_DATA_PATTERN, 1, (1ull << 28) - 1000},
                                           GeneratorCase{SIM_DATA_SINE, 1, 0},
                                           GeneratorCase{SIM_DATA_SINE, 3, 7},
                                           GeneratorCase{SIM_DATA_SINE, 32, 12345},
                                           GeneratorCase{SIM_DATA_SINE, 5, (1ull << 32) + 3},
                                           GeneratorCase{SIM_DATA_RAMP, 1, 99},
                                           GeneratorCase{SIM_DATA_RAMP, 8, 1001},
                                           GeneratorCase{SIM_DATA_RAMP, 0, 4}));

struct WaveformCase {
    SimDataMode mode;
    uint32_t channels;
    uint32_t blockWords;
};

void PrintTo(const WaveformCase& c, std::ostream* os) {
    *os << (c.mode == SIM_DATA_SINE ? "sine" : "ramp") << ", " << c.channels
        << " channels, blocks of " << c.blockWords;
}

// Makes the block a stream would deliver from the given sample index on, by the block generator
// alone.
std::vector<uint32_t> Block(const WaveformCase& c, uint64_t firstIndex) {
    std::vector<uint32_t> words(c.blockWords);
    SampleWords(c.mode, kTag, c.channels, firstIndex, words.data(), c.blockWords);
    return words;
}

class WaveformBlocks : public ::testing::TestWithParam<WaveformCase> {};

// Block after block the waveform runs on: the next block is the continuation of this one,
// never its repetition, and a block that comes in place of a lost one differs from it.
TEST_P(WaveformBlocks, RunOnSoALostBlockShows) {
    const WaveformCase& c = GetParam();
    const uint64_t start = 777;  // a stream need not start at 0
    const std::vector<uint32_t> first = Block(c, start);
    const std::vector<uint32_t> second = Block(c, start + c.blockWords);
    const std::vector<uint32_t> third = Block(c, start + 2ull * c.blockWords);
    // One double-length block is the yardstick: if its halves equal the first two blocks, the
    // waveform has no seam between them.
    std::vector<uint32_t> both(2ull * c.blockWords);
    SampleWords(c.mode, kTag, c.channels, start, both.data(), 2 * c.blockWords);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), both.begin()));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), both.begin() + c.blockWords));
    EXPECT_NE(second, first) << "the second block repeats the first";
    EXPECT_NE(third, second) << "a lost second block does not show";
}

// A sine block must not be a whole number of 251-frame periods, or it would equal its neighbour.
// 750 words on 3 channels are 250 frames, one short of a period, and 1000 words on 2 channels are
// 500 frames, two short of two periods.
INSTANTIATE_TEST_SUITE_P(
    Sim, WaveformBlocks,
    ::testing::Values(WaveformCase{SIM_DATA_SINE, 1, 256}, WaveformCase{SIM_DATA_SINE, 1, 1024},
                      WaveformCase{SIM_DATA_SINE, 1, 32768}, WaveformCase{SIM_DATA_SINE, 2, 1000},
                      WaveformCase{SIM_DATA_SINE, 4, 4096}, WaveformCase{SIM_DATA_SINE, 3, 750},
                      WaveformCase{SIM_DATA_RAMP, 1, 256}, WaveformCase{SIM_DATA_RAMP, 1, 1024},
                      WaveformCase{SIM_DATA_RAMP, 8, 32768}, WaveformCase{SIM_DATA_RAMP, 2, 1000}));

// A lost block hides in the ramp never (it is longer than any block), in the sine only when it
// holds a whole number of its 251-frame periods; a power-of-two block never does.
TEST(Waveforms, WhichLostBlocksHide) {
    constexpr uint32_t kLargestBlock = 32768;
    for (const uint32_t channels : {1u, 2u, 4u}) {
        // Lengths grow by whole frames, so the word that takes the place of the lost one belongs
        // to the same channel.
        for (uint32_t words = channels; words <= kLargestBlock; words += channels) {
            const uint64_t due = 5000, instead = due + words;
            // One word is enough for the ramp: if the first word after the gap differs, the loss
            // shows.
            const bool rampHides = SampleWord(SIM_DATA_RAMP, kTag, channels, due) ==
                                   SampleWord(SIM_DATA_RAMP, kTag, channels, instead);
            ASSERT_FALSE(rampHides) << words << " words, " << channels << " channels";
            bool sineHides = true;
            // The sine needs a full period on each channel before it counts as hidden, since
            // single values may coincide; the loop ends at the first difference.
            for (uint32_t i = 0; i < channels * 251 && sineHides; ++i) {
                sineHides = SampleWord(SIM_DATA_SINE, kTag, channels, due + i) ==
                            SampleWord(SIM_DATA_SINE, kTag, channels, instead + i);
            }
            // Checks both directions. With 2 channels, 502 words are one period and hide, while
            // 500 words must show.
            ASSERT_EQ(sineHides, words % (channels * 251) == 0)
                << words << " words, " << channels << " channels";
        }
    }
}

}  // namespace
