// The ring behind the board's FIFOs: words leave in the order they came, across the ring's end,
// into unaligned memory, and through a capacity change.
#include "word_fifo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

namespace {

using zreb::sim::WordFifo;

// Words 1, 2, 3 ... pushed and popped in batches of the given sizes on a small ring.
struct FifoCase {
    const char* what;
    uint32_t capacity;
    std::vector<uint32_t> pushes;  // batch sizes pushed before each pop
    std::vector<uint32_t> pops;    // batch sizes popped, one after each push
};

const FifoCase kFifoCases[] = {
    {"one batch, no wrap", 8, {5}, {5}},
    {"pop wraps at the ring's end", 8, {6, 4}, {4, 6}},
    {"every batch straddles the end", 7, {5, 5, 5, 5}, {5, 5, 5, 5}},
    {"full ring, popped in odd pieces", 8, {8, 3, 5}, {3, 5, 8}},
    {"single words all the way round", 3, {1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1}},
    {"pop asks for more than is held", 8, {3, 8}, {8, 8}},
    {"push offers more than fits", 8, {12, 0}, {8, 8}},
};

void PrintTo(const FifoCase& c, std::ostream* os) { *os << c.what; }

class WordFifoOrder : public ::testing::TestWithParam<FifoCase> {};

TEST_P(WordFifoOrder, NoWordIsLostRepeatedOrReordered) {
    const FifoCase& c = GetParam();
    WordFifo fifo(c.capacity);
    uint32_t nextIn = 1;
    uint32_t nextOut = 1;
    for (std::size_t step = 0; step < c.pushes.size(); ++step) {
        std::vector<uint32_t> batch(c.pushes[step]);
        for (uint32_t& word : batch) word = nextIn++;
        const uint32_t room = fifo.FreeSpace();
        const uint32_t stored = fifo.Push(batch.data(), c.pushes[step]);
        ASSERT_EQ(stored, std::min(room, c.pushes[step])) << c.what << ", push " << step;
        nextIn -= c.pushes[step] - stored;  // words that did not fit are offered again later

        // One byte off alignment, as a caller's array may be.
        std::vector<unsigned char> raw(std::size_t{c.pops[step]} * 4 + 1, 0xCC);
        const uint32_t held = fifo.Size();
        const uint32_t taken = fifo.Pop(raw.data() + 1, c.pops[step]);
        ASSERT_EQ(taken, std::min(held, c.pops[step])) << c.what << ", pop " << step;
        for (uint32_t i = 0; i < taken; ++i) {
            uint32_t word = 0;
            std::memcpy(&word, raw.data() + 1 + std::size_t{i} * 4, 4);
            ASSERT_EQ(word, nextOut++) << c.what << ", pop " << step << ", word " << i;
        }
        EXPECT_EQ(raw[0], 0xCC) << c.what << ": written before the destination";
        EXPECT_EQ(fifo.Size(), held - taken) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Sim, WordFifoOrder, ::testing::ValuesIn(kFifoCases));

// The copy function is called once per stretch: once without a wrap, twice across the end.
int g_copies = 0;
void* CountingCopy(void* to, const void* from, std::size_t bytes) {
    ++g_copies;
    return std::memcpy(to, from, bytes);
}

TEST(WordFifo, PopCopiesAtMostTwoStretches) {
    WordFifo fifo(10);
    std::vector<uint32_t> words(10, 7);
    ASSERT_EQ(fifo.Push(words.data(), 6), 6u);
    g_copies = 0;
    ASSERT_EQ(fifo.Pop(words.data(), 6, CountingCopy), 6u);
    EXPECT_EQ(g_copies, 1) << "an empty ring starts over at its beginning";

    ASSERT_EQ(fifo.Push(words.data(), 7), 7u);
    ASSERT_EQ(fifo.Pop(words.data(), 4, CountingCopy), 4u);
    ASSERT_EQ(fifo.Push(words.data(), 6), 6u);  // slots 7..9, then 0..2
    g_copies = 0;
    ASSERT_EQ(fifo.Pop(words.data(), 9, CountingCopy), 9u);
    EXPECT_EQ(g_copies, 2);
}

TEST(WordFifo, ACapacityChangeKeepsTheOldestWordsInOrder) {
    WordFifo fifo(6);
    std::vector<uint32_t> words = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(fifo.Push(words.data(), 5), 5u);
    uint32_t first[3] = {};
    ASSERT_EQ(fifo.Pop(first, 3), 3u);          // 4, 5 left in slots 3, 4
    ASSERT_EQ(fifo.Push(words.data(), 3), 3u);  // 1, 2, 3 wrap into slots 5, 0, 1
    fifo.SetCapacity(4);
    ASSERT_EQ(fifo.Size(), 4u);
    uint32_t kept[4] = {};
    ASSERT_EQ(fifo.Pop(kept, 4), 4u);
    const uint32_t expected[4] = {4, 5, 1, 2};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(kept[i], expected[i]) << "word " << i;
}

TEST(WordFifo, PushFilledWritesTheFreeStretchesInOrder) {
    WordFifo fifo(5);
    std::vector<uint32_t> words = {0, 0, 0};
    ASSERT_EQ(fifo.Push(words.data(), 3), 3u);
    ASSERT_EQ(fifo.Pop(words.data(), 2), 2u);  // one word left in slot 2
    uint32_t next = 100;
    int calls = 0;
    const uint32_t stored = fifo.PushFilled(6, [&](uint32_t* slots, uint32_t n) {
        ++calls;
        for (uint32_t i = 0; i < n; ++i) slots[i] = next++;
    });
    EXPECT_EQ(stored, 4u);
    EXPECT_EQ(calls, 2);
    uint32_t out[5] = {};
    ASSERT_EQ(fifo.Pop(out, 5), 5u);
    const uint32_t expected[5] = {0, 100, 101, 102, 103};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], expected[i]) << "word " << i;
}

}  // namespace
