// The log reader's CSV export against the way it was first written: one fprintf per word,
// the word in hexadecimal. Both write the same records (400 of two boards' 32,768-word
// blocks, 100 MB of words, as a 10 s acquisition logs) to the same place: a file in the
// benchmarks' folder, removed before each run, or /dev/null, which leaves the formatting
// alone. Wall time per export, from the open to the close that has written everything. The
// export in units (four channels of the simulator's sine in volts, a line per frame) writes
// less text per word; to stay output-bound its time to a file must stay the file's, well
// above its time to /dev/null.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_rig.h"
#include "csv_writer.h"
#include "pattern_check.h"
#include "sample_generator.h"

namespace qvx::bench {
namespace {

constexpr uint32_t kBlockWords = 32768;
constexpr uint64_t kRecords = 400;
constexpr int kRuns = 3;

using Clock = std::chrono::steady_clock;

enum class Data { Pattern, Sine, FourChannelSine };
enum class Sink { File, Null };

// Each board's blocks, record after record, as the simulator's boards with tags 1 and 2 make
// them: the words of board A's block, then board B's.
const std::vector<uint32_t>& Records(Data data) {
    static std::vector<uint32_t> made[3];
    std::vector<uint32_t>& words = made[static_cast<int>(data)];
    if (!words.empty()) return words;
    const SimDataMode mode = data == Data::Pattern ? SIM_DATA_PATTERN : SIM_DATA_SINE;
    const uint32_t channels = data == Data::FourChannelSine ? 4 : 1;
    words.resize(kRecords * 2 * kBlockWords);
    for (uint64_t record = 0; record < kRecords; ++record) {
        for (uint32_t board = 0; board < 2; ++board) {
            zreb::sim::SampleWords(mode, board + 1, channels, record * kBlockWords,
                                   words.data() + (record * 2 + board) * kBlockWords, kBlockWords);
        }
    }
    return words;
}

std::string Target(Sink sink) {
    return sink == Sink::Null ? "/dev/null" : FilesFolder() + "/export.csv";
}

template <class Block>
void ForEachBlock(const std::vector<uint32_t>& words, Block&& block) {
    for (uint64_t record = 0; record < kRecords; ++record) {
        for (int board = 0; board < 2; ++board) {
            block(tools::WordPosition{record, board, 0},
                  words.data() + (record * 2 + static_cast<uint64_t>(board)) * kBlockWords);
        }
    }
}

bool ExportPerWord(const std::vector<uint32_t>& words, const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    std::fputs("record,board,offset,word,tag,index\n", file);
    ForEachBlock(words, [file](const tools::WordPosition& at, const uint32_t* block) {
        const char board = at.board == 0 ? 'A' : 'B';
        for (uint32_t i = 0; i < kBlockWords; ++i) {
            std::fprintf(file, "%llu,%c,%u,0x%08X,%u,%u\n",
                         static_cast<unsigned long long>(at.record), board,
                         static_cast<unsigned>(at.offset + i), static_cast<unsigned>(block[i]),
                         static_cast<unsigned>(tools::PatternTag(block[i])),
                         static_cast<unsigned>(tools::PatternIndex(block[i])));
        }
    });
    const bool ok = std::ferror(file) == 0;
    return std::fclose(file) == 0 && ok;
}

bool ExportWithWriter(const std::vector<uint32_t>& words, const std::string& path) {
    // The pattern's columns, the same lines as the per-word export writes.
    tools::CsvWriter csv;
    if (!csv.Open(path, tools::CsvFormat{tools::CsvColumns::Pattern, false, std::nullopt})) {
        return false;
    }
    ForEachBlock(words, [&csv](const tools::WordPosition& at, const uint32_t* block) {
        csv.Add(at, block, kBlockWords, 0);
    });
    return csv.Close();
}

// The simulator's four channels in volts, as qvx_acquire declares them.
bool ExportInUnits(const std::vector<uint32_t>& words, const std::string& path) {
    tools::ChannelLayout volts;
    volts.channels = 4;
    volts.names.assign(4, std::string("ch0"));
    for (std::size_t channel = 1; channel < 4; ++channel) {
        volts.names[channel].back() = static_cast<char>('0' + channel);
    }
    volts.valueMask = 0xFFFF;
    volts.scale = 20.0 / 65536;
    volts.offset = -10;
    volts.unit.push_back('V');  // (assigning "V" trips a false -Wrestrict of GCC 12 at -O3)
    tools::CsvFormat format{tools::CsvColumns::Raw, false, 100000.0};
    format.layouts[0] = format.layouts[1] = volts;
    tools::CsvWriter csv;
    if (!csv.Open(path, format)) return false;
    ForEachBlock(words, [&csv](const tools::WordPosition& at, const uint32_t* block) {
        csv.Add(at, block, kBlockWords, at.record * kBlockWords);
    });
    return csv.Close();
}

// Runs the export once unmeasured, then kRuns times measured. Removing the file first spares
// every run the release of the last run's pages at the open and the flush that some file
// systems start when a truncated file is closed; the unmeasured run leaves the kernel with
// as many free pages at hand as a measured run needs.
template <class Export>
void MeasureExport(benchmark::State& state, Export&& run) {
    const Data data = static_cast<Data>(state.range(0));
    const Sink sink = static_cast<Sink>(state.range(1));
    const std::vector<uint32_t>& words = Records(data);
    const std::string path = Target(sink);
    const auto prepare = [&] {
        if (sink == Sink::File) std::remove(path.c_str());
    };
    prepare();
    if (!run(words, path)) {
        state.SkipWithError(("cannot write " + path).c_str());
        return;
    }
    for (auto _ : state) {
        prepare();
        const auto start = Clock::now();
        const bool ok = run(words, path);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!ok) {
            state.SkipWithError(("cannot write " + path).c_str());
            break;
        }
    }
    prepare();
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(words.size() * 4));
}

void BM_CsvPerWordFprintf(benchmark::State& state) { MeasureExport(state, ExportPerWord); }
void BM_CsvWriter(benchmark::State& state) { MeasureExport(state, ExportWithWriter); }
void BM_CsvWriterInUnits(benchmark::State& state) { MeasureExport(state, ExportInUnits); }

void ExportArguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"sine", "null"});
    for (int data : {0, 1}) {
        for (int sink : {0, 1}) b->Args({data, sink});
    }
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);
}

BENCHMARK(BM_CsvPerWordFprintf)->Apply(ExportArguments);
BENCHMARK(BM_CsvWriter)->Apply(ExportArguments);
BENCHMARK(BM_CsvWriterInUnits)
    ->ArgNames({"data", "null"})
    ->Args({static_cast<int>(Data::FourChannelSine), 0})
    ->Args({static_cast<int>(Data::FourChannelSine), 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kRuns);

}  // namespace
}  // namespace qvx::bench
