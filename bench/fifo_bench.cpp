// The simulator's FIFO on its own: words per second of a 32,768-word pop, with the
// word-by-word loop it replaced as the baseline measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "word_fifo.h"

namespace qvx::bench {
namespace {

using zreb::sim::WordFifo;

constexpr uint32_t kBlock = 32768;
constexpr uint32_t kRing = 262144;  // the simulator's default FIFO

// The former pop: one word per step, a division per word to wrap the index.
uint32_t PopWordByWord(const std::vector<uint32_t>& ring, uint32_t& head, uint32_t count,
                       uint32_t* words) {
    const auto capacity = static_cast<uint32_t>(ring.size());
    for (uint32_t i = 0; i < count; ++i) {
        words[i] = ring[head];
        head = (head + 1) % capacity;
    }
    return count;
}

// A streaming FIFO: one word always waits, so each block starts where the last one ended and
// one block in eight crosses the ring's end, as in a long acquisition.
void BM_FifoPop(benchmark::State& state) {
    WordFifo fifo(kRing);
    std::vector<uint32_t> filler(kBlock, 0x10000001);
    std::vector<uint32_t> block(kBlock);
    fifo.Push(filler.data(), 1);
    for (auto _ : state) {
        fifo.Push(filler.data(), kBlock);
        benchmark::DoNotOptimize(fifo.Pop(block.data(), kBlock));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_FifoPopWordByWord(benchmark::State& state) {
    const std::vector<uint32_t> ring(kRing, 0x10000001);
    std::vector<uint32_t> block(kBlock);
    uint32_t head = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(PopWordByWord(ring, head, kBlock, block.data()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

BENCHMARK(BM_FifoPop);
BENCHMARK(BM_FifoPopWordByWord);

}  // namespace
}  // namespace qvx::bench
