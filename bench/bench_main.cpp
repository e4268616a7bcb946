// Runs the benchmarks with the console's table, then prints each result as a ratio to the
// baseline measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>

namespace {

using Run = benchmark::BenchmarkReporter::Run;

// Gathers results while the benchmarks run and compares them only at the end: ReportRuns files
// each usable run in runs_ under its name and arguments, and Finalize, called once every benchmark
// is done, looks the pairs up there. A row whose runs are not all present, because they were
// filtered out or failed, is left out instead of being divided by nothing.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // The base class prints the usual table; without this call the override would silence it.
        ConsoleReporter::ReportRuns(runs);
        // A single run, or the median of repeated ones.
        for (const Run& run : runs) {
            // A run that ended in SkipWithError has no meaningful times, so it stays out of the
            // map and its row is dropped.
            if (run.error_occurred) continue;
            // With repetitions the library also reports mean, stddev and the like under the same
            // function name and arguments; letting them through would overwrite the median.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            std::string key = run.run_name.function_name;
            // The key leaves out suffixes such as iterations and manual_time, which the library
            // keeps in separate fields: a run shown as BM_Fwrite/4096/iterations:20/manual_time is
            // filed as BM_Fwrite/4096.
            if (!run.run_name.args.empty()) key += "/" + run.run_name.args;
            // A later run replaces an earlier one with the same key, so the median, reported after
            // the single repetitions, is what remains.
            runs_[key] = run;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        PrintTransfers();
        PrintLogWriter();
        PrintWakeUp();
        PrintStalls();
        PrintCsvExport();
    }

  private:
    // The pointer leads into runs_, which no longer changes once the tables are being printed.
    const Run* Find(const std::string& key) const {
        auto found = runs_.find(key);
        return found == runs_.end() ? nullptr : &found->second;
    }

    static double Micros(double perIteration, const Run& run) {
        // The adjusted times are already scaled to the benchmark's own unit, so this goes back to
        // seconds first: 250 ms / 1e3 * 1e6 = 250000 us. Benchmarks with different units can then
        // be compared.
        return perIteration / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e6;
    }
    static double CpuMicros(const Run& run) { return Micros(run.GetAdjustedCPUTime(), run); }
    static double RealMicros(const Run& run) { return Micros(run.GetAdjustedRealTime(), run); }
    // A counter the run does not have reads as 0, so the row is still printed.
    static double Counter(const Run& run, const char* name) {
        auto found = run.counters.find(name);
        return found == run.counters.end() ? 0 : found->second.value;
    }

    void PrintTransfers() const {
        std::printf("\nTransfer: CPU time of the calling thread per block (us)\n");
        std::printf("%8s %12s %12s %12s %12s %10s %10s\n", "words", "transfer", "sim DMA", "own",
                    "memcpy", "own/copy", "wall ms");
        for (long words = 4; words <= 65536; words *= 4) {
            const std::string size = std::to_string(words);
            const Run* transfer = Find("BM_Transfer/" + size);
            const Run* dma = Find("BM_DmaFromBoard/" + size);
            const Run* copy = Find("BM_Memcpy/" + size);
            if (transfer == nullptr || dma == nullptr || copy == nullptr) continue;
            // What the transfer costs beyond the simulated DMA: 30 us less 20 us leaves 10 us, and
            // against a 5 us memcpy own/copy prints 2.0.
            const double own = CpuMicros(*transfer) - CpuMicros(*dma);
            std::printf("%8ld %12.2f %12.2f %12.2f %12.4f %10.1f %10.2f\n", words,
                        CpuMicros(*transfer), CpuMicros(*dma), own, CpuMicros(*copy),
                        own / CpuMicros(*copy), RealMicros(*transfer) / 1000);
        }
    }

    void PrintLogWriter() const {
        std::printf("\nLog writer: bytes per second of the writing thread's CPU time (MB/s)\n");
        std::printf("%12s %12s %12s %14s %16s\n", "buffer words", "writer", "fwrite",
                    "writer/fwrite", "idle polls us/s");
        // Listed one by one because the last step only doubles; the sizes must match those
        // registered for BM_LogWriter and BM_Fwrite.
        for (long words : {4096L, 16384L, 65536L, 131072L}) {
            const std::string size = std::to_string(words);
            const Run* writer = Find("BM_LogWriter/" + size);
            const Run* plain = Find("BM_Fwrite/" + size);
            if (writer == nullptr || plain == nullptr) continue;
            // Both benchmarks set their iteration time from thread CPU time, which makes the
            // library's bytes_per_second a rate per CPU second, not per wall second.
            const double writerRate = Counter(*writer, "bytes_per_second") / 1e6;
            const double plainRate = Counter(*plain, "bytes_per_second") / 1e6;
            std::printf("%12ld %12.0f %12.0f %14.2f %16.1f\n", words, writerRate, plainRate,
                        writerRate / plainRate, Counter(*writer, "idle_poll_us_per_s"));
        }
    }

    void PrintStalls() const {
        std::printf("\nWriter stall ridden out at the largest blocks, by ring depth\n");
        std::printf("%8s %12s %12s %10s\n", "depth", "stall ms", "handoff ms", "ratio");
        for (const char* depth : {"2", "4", "16"}) {
            // The depth stays text because it serves both as the end of the key and as the printed
            // column.
            const Run* run = Find(std::string("BM_StallRiddenOut/") + depth);
            if (run == nullptr) continue;
            std::printf("%8s %12.0f %12.1f %10.1f\n", depth, Counter(*run, "stall_ms"),
                        Counter(*run, "handoff_ms"), Counter(*run, "ratio"));
        }
    }

    void PrintCsvExport() const {
        std::printf("\nCSV export of 400 records of 2 x 32768 words: wall time per export (ms)\n");
        std::printf("%8s %10s %16s %12s %10s\n", "data", "to", "fprintf per word", "CSV writer",
                    "faster");
        for (const char* data : {"0", "1"}) {
            for (const char* sink : {"0", "1"}) {
                // Must spell the names given to ArgNames, as they are part of the key, for example
                // BM_CsvWriter/sine:0/null:1.
                const std::string args = std::string("sine:") + data + "/null:" + sink;
                const Run* old = Find("BM_CsvPerWordFprintf/" + args);
                const Run* writer = Find("BM_CsvWriter/" + args);
                if (old == nullptr || writer == nullptr) continue;
                const double oldMs = RealMicros(*old) / 1000;
                const double writerMs = RealMicros(*writer) / 1000;
                std::printf("%8s %10s %16.0f %12.0f %9.1fx\n", *data == '0' ? "pattern" : "sine",
                            *sink == '0' ? "file" : "/dev/null", oldMs, writerMs, oldMs / writerMs);
            }
        }
        // In units the formatting must keep ahead of the file: output-bound.
        const Run* file = Find("BM_CsvWriterInUnits/data:2/null:0");
        // Here the argument is named data, and 2 is the value of Data::FourChannelSine.
        const Run* null = Find("BM_CsvWriterInUnits/data:2/null:1");
        if (file == nullptr || null == nullptr) return;
        std::printf(
            "In units, four channels in volts: %.0f ms to a file, %.0f ms to /dev/null "
            "(the file takes %.1fx the formatting)\n",
            RealMicros(*file) / 1000, RealMicros(*null) / 1000,
            RealMicros(*file) / RealMicros(*null));
    }

    void PrintWakeUp() const {
        const Run* library = Find("BM_WakeUpFromBoardInterrupt");
        const Run* simulator = Find("BM_WakeUpThroughSimulator");
        const Run* bare = Find("BM_WakeUpFromBareEvent");
        // All three are needed, since each row is divided by the bare event's median and the last
        // line divides library by simulator; otherwise not even the heading appears.
        if (library == nullptr || simulator == nullptr || bare == nullptr) return;
        std::printf("\nWake-up latency from the signal to the wait's return (us)\n");
        std::printf("%34s %8s %8s %8s %12s\n", "", "mean", "median", "p99", "median/bare");
        const std::pair<const char*, const Run*> rows[] = {{"QVX_Wait_For_Interrupt", library},
                                                           {"simulator -> own event", simulator},
                                                           {"bare event (baseline)", bare}};
        for (const auto& [name, run] : rows) {
            // The first figure is the run's time per iteration, the percentiles are counters the
            // benchmark set itself. A median of 12 us over a bare 8 us prints 1.50, and the bare
            // row prints 1.00.
            std::printf("%34s %8.1f %8.1f %8.1f %12.2f\n", name, RealMicros(*run),
                        Counter(*run, "p50_us"), Counter(*run, "p99_us"),
                        Counter(*run, "p50_us") / Counter(*bare, "p50_us"));
        }
        std::printf("%34s %8.2f %8.2f %8.2f\n", "QVX_Wait_For_Interrupt / simulator",
                    RealMicros(*library) / RealMicros(*simulator),
                    Counter(*library, "p50_us") / Counter(*simulator, "p50_us"),
                    Counter(*library, "p99_us") / Counter(*simulator, "p99_us"));
    }

    std::map<std::string, Run> runs_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows from argv, so whatever is left is a mistyped
    // option and stops the program before a long run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    // The given reporter takes the place of the library's own display, and its Finalize prints the
    // summary before this call returns.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
