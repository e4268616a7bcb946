// A host that loads the product library at run time, as LabVIEW does, runs a short logged
// acquisition and unloads the library while the library's or the simulator's threads run.
// It exits 0 when every check held; a crash in unmapped code ends it with another status.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "board_access.h"
#include "board_registers.h"
#include "process_census.h"
#include "qvx_tarnel.h"
#include "run_time_library.h"

namespace unload_host {
namespace {

using board_regs::kInputBufferClear;
using board_regs::kInputBufferControl;
using board_regs::kInputThresholdMask;
using qvx::tools::loader::BesideProgram;
using qvx::tools::loader::Bind;
using qvx::tools::loader::FindFunction;
using qvx::tools::loader::IsMapped;
using qvx::tools::loader::kBoardAccessLibrary;
using qvx::tools::loader::kLastReleaseUnmaps;
using qvx::tools::loader::kProductLibrary;
using qvx::tools::loader::LoadLibraryFile;
using qvx::tools::loader::ReleaseLibrary;

// The exports pass the board-access library's success status on.
constexpr int32_t kSuccess = static_cast<int32_t>(kApiSuccess);
constexpr uint32_t kBlockWords = 256;  // four blocks fill a capture buffer
constexpr int kBlocks = 10;            // two buffers handed, two blocks left in capture
constexpr auto kAfterUnload = std::chrono::milliseconds(300);
constexpr auto kReleaseBound = std::chrono::milliseconds(2000);
constexpr int kBoard = 1;
constexpr int kDmaChannel = 0;

bool Check(bool condition, const std::string& what) {
    if (!condition) std::fprintf(stderr, "check failed: %s\n", what.c_str());
    return condition;
}

// The exports the host calls, looked up by name.
struct Product {
    void* module = nullptr;
    decltype(&QVX_FindBoards) FindBoards = nullptr;
    decltype(&QVX_Get_Handle) GetHandle = nullptr;
    decltype(&QVX_Close_Handle) CloseHandle = nullptr;
    decltype(&QVX_Read_Local32) ReadLocal32 = nullptr;
    decltype(&QVX_Write_Local32) WriteLocal32 = nullptr;
    decltype(&QVX_Initialize) Initialize = nullptr;
    decltype(&QVX_Clear_Input_Buffer) ClearInputBuffer = nullptr;
    decltype(&QVX_Open_DMA_Channel) OpenDmaChannel = nullptr;
    decltype(&QVX_Close_DMA_Channel) CloseDmaChannel = nullptr;
    decltype(&QVX_Setup_Interrupts) SetupInterrupts = nullptr;
    decltype(&QVX_Wait_And_Transfer) WaitAndTransfer = nullptr;
    decltype(&QVX_Open_Log_File) OpenLogFile = nullptr;
    decltype(&QVX_Close_Log_File) CloseLogFile = nullptr;
};

template <class Function>
bool Find(void* module, const char* name, Function& function) {
    return Check(Bind(module, name, function), std::string("export ") + name + " found");
}

bool Load(Product& product) {
    std::string error;
    product.module = LoadLibraryFile(BesideProgram(kProductLibrary), error);
    if (!Check(product.module != nullptr, std::string(kProductLibrary) + " loads: " + error)) {
        return false;
    }
    void* m = product.module;
    return Find(m, "QVX_FindBoards", product.FindBoards) &&
           Find(m, "QVX_Get_Handle", product.GetHandle) &&
           Find(m, "QVX_Close_Handle", product.CloseHandle) &&
           Find(m, "QVX_Read_Local32", product.ReadLocal32) &&
           Find(m, "QVX_Write_Local32", product.WriteLocal32) &&
           Find(m, "QVX_Initialize", product.Initialize) &&
           Find(m, "QVX_Clear_Input_Buffer", product.ClearInputBuffer) &&
           Find(m, "QVX_Open_DMA_Channel", product.OpenDmaChannel) &&
           Find(m, "QVX_Close_DMA_Channel", product.CloseDmaChannel) &&
           Find(m, "QVX_Setup_Interrupts", product.SetupInterrupts) &&
           Find(m, "QVX_Wait_And_Transfer", product.WaitAndTransfer) &&
           Find(m, "QVX_Open_Log_File", product.OpenLogFile) &&
           Find(m, "QVX_Close_Log_File", product.CloseLogFile);
}

void Unload(Product& product) {
    ReleaseLibrary(product.module);
    product = Product{};
}

// The error cluster is only read: with nothing failing the library never touches its text.
struct Cluster {
    ErrorCluster cluster{0, 0, nullptr};
    bool Clean(const std::string& step) {
        return Check(cluster.status == 0,
                     step + " reports nothing (code " + std::to_string(cluster.code) + ")");
    }
};

// Board 1 opened, its block size set, a DMA channel open and the interrupts set up; with a
// log file, the writer runs.
bool Prepare(Product& product, const std::string& logPath) {
    char report[1024] = {};
    if (!Check(product.FindBoards(report) >= 1, "discovery finds a board")) return false;
    Cluster error;
    if (!Check(product.GetHandle(&error.cluster, kBoard) >= kBoard, "board 1 opens")) return false;
    product.Initialize(kBoard, &error.cluster);
    const uint32_t control = product.ReadLocal32(kBoard, &error.cluster, kInputBufferControl);
    product.WriteLocal32(
        kBoard, &error.cluster, kInputBufferControl,
        (control & ~(kInputThresholdMask | kInputBufferClear)) | (kBlockWords - 1));
    if (!Check(product.OpenDmaChannel(kBoard, kDmaChannel, &error.cluster) == kSuccess,
               "the DMA channel opens") ||
        !Check(product.SetupInterrupts(kBoard, 0, 0, &error.cluster) == 0, "the set-up succeeds")) {
        return false;
    }
    if (!logPath.empty() &&
        !Check(product.OpenLogFile(logPath.c_str(), &error.cluster) == 1, "the log file opens")) {
        return false;
    }
    // The writer's start takes half a second: begin from an emptied input buffer.
    product.ClearInputBuffer(kBoard, &error.cluster);
    return error.Clean("preparing");
}

bool Transfer(Product& product, int blocks, std::vector<uint32_t>& delivered) {
    Cluster error;
    std::vector<uint32_t> block(kBlockWords);
    for (int n = 0; n < blocks; ++n) {
        const uint32_t got = product.WaitAndTransfer(kBoard, 0, kDmaChannel, 0, kBlockWords, 0,
                                                     block.data(), &error.cluster);
        if (!Check(got == kBlockWords, "block " + std::to_string(n) + " delivered")) return false;
        delivered.insert(delivered.end(), block.begin(), block.end());
    }
    return error.Clean("the transfers");
}

std::vector<uint32_t> ReadLog(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<uint32_t> words;
    uint32_t word = 0;
    while (file.read(reinterpret_cast<char*>(&word), sizeof word)) words.push_back(word);
    return words;
}

bool LogIsPrefix(const std::string& path, const std::vector<uint32_t>& delivered) {
    const std::vector<uint32_t> logged = ReadLog(path);
    const bool prefix = logged.size() <= delivered.size() &&
                        std::equal(logged.begin(), logged.end(), delivered.begin());
    return Check(prefix, "the log holds the first " + std::to_string(logged.size()) +
                             " delivered words, unchanged");
}

// Waits, within the bound, until the library is no longer mapped.
bool Unmapped(const char* name) {
    const auto deadline = std::chrono::steady_clock::now() + kReleaseBound;
    while (IsMapped(name)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string ScratchLog(const std::string& scenario) {
    const std::filesystem::path folder = "unload-scratch";
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / (scenario + ".bin");
    std::filesystem::remove(path);
    return path.string();
}

// The library is released while its writer runs; the writer keeps it mapped, and the host
// ends with the writer still running.
bool WriterRunning() {
    const std::string log = ScratchLog("writer-running");
    Product product;
    std::vector<uint32_t> delivered;
    if (!Load(product) || !Prepare(product, log) || !Transfer(product, kBlocks, delivered)) {
        return false;
    }
    Unload(product);
    bool ok = Check(IsMapped(kProductLibrary), "the library stays mapped while its writer runs");
    std::this_thread::sleep_for(kAfterUnload);
    return LogIsPrefix(log, delivered) && ok;
}

// As above; then the host loads the library again, finds the same writer, closes the log and
// releases the library: the writer ends and gives its reference back.
bool WriterEnds() {
    const std::string log = ScratchLog("writer-ends");
    Product product;
    std::vector<uint32_t> delivered;
    if (!Load(product) || !Prepare(product, log) || !Transfer(product, kBlocks, delivered)) {
        return false;
    }
    Unload(product);
    std::this_thread::sleep_for(kAfterUnload);
    if (!Load(product)) return false;
    // The same library: its writer and its capture state outlived the release.
    product.CloseLogFile();
    Cluster error;
    product.CloseDmaChannel(kBoard, kDmaChannel, &error.cluster);
    product.CloseHandle(kBoard, &error.cluster);
    Unload(product);
    bool ok = error.Clean("closing");
    if (kLastReleaseUnmaps) {
        ok = Check(Unmapped(kProductLibrary), "the ended writer released the library") && ok;
    }
    ok = Check(ReadLog(log) == delivered, "the closed log holds every delivered word") && ok;
    std::error_code removed;
    std::filesystem::remove(log, removed);
    ok = Check(!removed, "the log file is closed and can be deleted: " + removed.message()) && ok;
    return Check(IsMapped(kBoardAccessLibrary), "the simulator's clock keeps it mapped") && ok;
}

// No writer: the library goes at once, the board-access library it imported stays while the
// simulator's clock thread runs and signals the library's still registered event.
bool ClockRunning() {
    Product product;
    std::vector<uint32_t> delivered;
    if (!Load(product) || !Prepare(product, std::string()) || !Transfer(product, 4, delivered)) {
        return false;
    }
    Unload(product);
    bool ok = true;
    if (kLastReleaseUnmaps) ok = Check(Unmapped(kProductLibrary), "the library is unmapped");
    std::this_thread::sleep_for(kAfterUnload);
    return Check(IsMapped(kBoardAccessLibrary), "the simulator's clock keeps it mapped") && ok;
}

// Load, use and unload, again and again: each cycle opens board 1, sets up its interrupts
// (which raises the timer resolution), runs a logged acquisition, closes everything and
// unloads the library. What stays for the life of the process by design is measured first
// and kept out of the counts: the system timer library's state on its first use (wine's
// winmm keeps registry keys) and the simulator's, which pins itself and keeps its clock
// thread once a board-access call has started it. After the cycles the process holds no
// more threads than before, and no more handles but those the simulator's thread runtime
// makes once, lazily: a condition variable's two semaphores at its first wait, a mutex's
// event at its first contention (three were seen). A leak of one handle per cycle is 50.
constexpr int kCycles = 50;
constexpr long kLazyHandles = 4;
constexpr auto kCensusBound = std::chrono::milliseconds(2000);

bool OneCycle(int cycle, const std::string& log) {
    Product product;
    std::vector<uint32_t> delivered;
    const std::string step = "cycle " + std::to_string(cycle) + ": ";
    if (!Load(product) || !Prepare(product, log) || !Transfer(product, 4, delivered)) {
        return Check(false, step + "the acquisition runs");
    }
    product.CloseLogFile();
    Cluster error;
    product.CloseDmaChannel(kBoard, kDmaChannel, &error.cluster);
    product.CloseHandle(kBoard, &error.cluster);
    Unload(product);
    bool ok = error.Clean(step + "closing");
    if (kLastReleaseUnmaps) ok = Check(Unmapped(kProductLibrary), step + "unmapped") && ok;
    return Check(ReadLog(log) == delivered, step + "the log holds every word") && ok;
}

std::string Counts(const Census& census) {
    return std::to_string(census.handles) + " handles, " + std::to_string(census.threads) +
           " threads";
}

Census Less(const Census& after, const Census& before) {
    return Census{after.handles - before.handles, after.threads - before.threads};
}

// Threads that ended may still be counted for a moment: the count is taken again, within a
// bound, until it is back.
Census SettledCensus(const Census& limit) {
    const auto deadline = std::chrono::steady_clock::now() + kCensusBound;
    Census census = TakeCensus();
    while ((census.handles > limit.handles || census.threads > limit.threads) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        census = TakeCensus();
    }
    return census;
}

// The simulator's first use, through its own control functions: raising a source that no
// group selects changes nothing but starts its clock thread.
bool StartSimulator(Census& cost) {
    const Census before = TakeCensus();
    std::string error;
    void* simulator = LoadLibraryFile(BesideProgram(kBoardAccessLibrary), error);
    if (!Check(simulator != nullptr, std::string(kBoardAccessLibrary) + " loads: " + error)) {
        return false;
    }
    using RaiseSource = void (*)(int32_t, int32_t);
    using Reset = void (*)();
    const auto raise = reinterpret_cast<RaiseSource>(FindFunction(simulator, "Sim_RaiseSource"));
    const auto reset = reinterpret_cast<Reset>(FindFunction(simulator, "Sim_Reset"));
    if (!Check(raise != nullptr && reset != nullptr, "the simulator's control functions found")) {
        return false;
    }
    raise(0, 0);
    reset();
    ReleaseLibrary(simulator);
    cost = Less(TakeCensus(), before);
    return true;
}

bool Cycles() {
    std::string error;
    const Census timer = TimerResolutionCost(error);
    if (!Check(error.empty(), error)) return false;
    Census simulator;
    if (!StartSimulator(simulator)) return false;
    std::printf("kept out: the timer resolution's first use %s, the simulator's first use %s\n",
                Counts(timer).c_str(), Counts(simulator).c_str());
    const std::string log = ScratchLog("cycles");
    const Census before = TakeCensus();
    if (!Check(before.handles >= 0 && before.threads >= 0, "the process's counts are taken")) {
        return false;
    }
    std::printf("before the first load: %s\n", Counts(before).c_str());
    Census limit = before;
    limit.handles += kLazyHandles;
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        if (!OneCycle(cycle, log)) return false;
        if (cycle == 1) std::printf("after 1 cycle: %s\n", Counts(SettledCensus(limit)).c_str());
    }
    const Census after = SettledCensus(limit);
    std::printf("after %d cycles: %s\n", kCycles, Counts(after).c_str());
    std::error_code removed;
    std::filesystem::remove(log, removed);
    return Check(after.threads <= before.threads,
                 std::to_string(kCycles) + " cycles leave no thread behind") &&
           Check(after.handles <= limit.handles,
                 std::to_string(kCycles) + " cycles leave no handle behind: " +
                     std::to_string(Less(after, before).handles) + " more");
}

}  // namespace
}  // namespace unload_host

int main(int argc, char** argv) {
    const std::string scenario = argc == 2 ? argv[1] : "";
    bool passed = false;
    if (scenario == "writer-running") {
        passed = unload_host::WriterRunning();
    } else if (scenario == "writer-ends") {
        passed = unload_host::WriterEnds();
    } else if (scenario == "clock-running") {
        passed = unload_host::ClockRunning();
    } else if (scenario == "cycles") {
        passed = unload_host::Cycles();
    } else {
        std::fprintf(stderr,
                     "usage: qvx_unload_host writer-running|writer-ends|clock-running|cycles\n");
        return 2;
    }
    std::printf("%s: %s\n", scenario.c_str(), passed ? "passed" : "FAILED");
    return passed ? 0 : 1;
}
