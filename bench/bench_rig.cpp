// The benchmarks' rig, cluster and thread clocks.
#include "bench_rig.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>
#include <cstring>

#include "board_registers.h"
#include "zreb_sim.h"

namespace qvx::bench {
namespace {

using board_regs::kInputBufferControl;
// Prepares the two simulated boards for a benchmark, clears them away afterwards, and supplies
// page-placed arrays, per-thread CPU times and an output folder. This count is both the number of
// boards discovery must report and the last index used in kDeviceOfBoard, whose entry 0 is a
// filler because boards count from 1.
constexpr int32_t kBoards = 2;

double Seconds(const timespec& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

}  // namespace

std::string BringUpBoards(uint32_t wordsPerSecond, uint32_t fifoWords, uint32_t threshold) {
    QVX_Close_Log_File();
    // The reset precedes the capacity and rate settings so that it cannot undo them.
    Sim_Reset();
    for (int32_t board = 1; board <= kBoards; ++board) {
        Sim_SetFifoCapacity(kDeviceOfBoard[board], fifoWords);
        Sim_SetSampleRate(kDeviceOfBoard[board], wordsPerSecond);
    }
    char report[1024];
    if (QVX_FindBoards(report) != kBoards) return "discovery did not find the default rig";
    // One cluster collects the errors of both boards' calls and is read once, after the loop.
    Cluster error;
    for (int32_t board = 1; board <= kBoards; ++board) {
        QVX_Get_Handle(error.get(), board);
        QVX_Write_Local32(board, error.get(), kInputBufferControl, threshold);
        QVX_Open_DMA_Channel(board, 0, error.get());
        QVX_Clear_Input_Buffer(board, error.get());
    }
    return error.failed() ? "bring-up failed: " + error.text() : std::string();
}

void TearDownBoards() {
    QVX_Close_Log_File();
    Sim_Reset();
}

WordArray::WordArray(std::size_t words, std::size_t pageOffsetBytes) {
    constexpr std::size_t kPage = 4096;
    // aligned_alloc needs a multiple of the alignment. 1024 words at offset 2048 need 6144 bytes
    // and get 8192; an exact fit gets one page more, so the size is never zero.
    const std::size_t bytes = (words * sizeof(uint32_t) + pageOffsetBytes + kPage) / kPage * kPage;
    block_ = std::aligned_alloc(kPage, bytes);
    if (block_ == nullptr) std::abort();
    // Writing to the pages makes the kernel supply them now, not during a measurement.
    std::memset(block_, 0x5A, bytes);
    words_ = reinterpret_cast<uint32_t*>(static_cast<char*>(block_) + pageOffsetBytes);
}

// The start of the block is freed, since words_ may point into its middle.
WordArray::~WordArray() { std::free(block_); }

double ThisThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return Seconds(now);
}

// Returns -1 when the clock cannot be read, as for a thread that has ended. For thread id 100 the
// clock id is (-101 * 8) | 6 = -802.
double ThreadCpuSeconds(pid_t tid) {
    // Linux's CPU clock of one thread of this process, as pthread_getcpuclockid builds it:
    // the thread id inverted, shifted past the clock bits, per-thread flag, scheduler clock.
    const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);
    timespec now{};
    if (clock_gettime(clock, &now) != 0) return -1;
    return Seconds(now);
}

std::vector<pid_t> ThreadIds() {
    std::vector<pid_t> ids;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return ids;
    while (dirent* entry = readdir(tasks)) {
        // Skips "." and ".."; the remaining names are thread ids, the caller's included.
        if (entry->d_name[0] != '.') ids.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
    }
    closedir(tasks);
    return ids;
}

std::string FilesFolder() {
    const char* folder = std::getenv("QVX_BENCH_DIR");
    // An empty variable counts as unset.
    std::string path = folder != nullptr && *folder != '\0' ? folder : "/tmp/qvx-bench-files";
    // Creates just the last folder of the path; one that already exists is kept.
    mkdir(path.c_str(), 0755);
    return path;
}

}  // namespace qvx::bench
