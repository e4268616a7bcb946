// What the benchmarks share: the simulated rig brought up through the library, an error
// cluster with a LabVIEW-style text handle, and CPU clocks of single threads.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host_cluster.h"
#include "qvx_tarnel.h"

namespace qvx::bench {

// The default rig's two boards are simulator devices 0 and 2.
constexpr int32_t kDeviceOfBoard[] = {-1, 0, 2};

// An ErrorCluster with a handle from the memory-manager stand-in; freed with it.
using Cluster = tools::HostCluster;

// Resets the simulator, discovers the default rig and opens both boards with DMA channel 0,
// each board sampling at wordsPerSecond into a FIFO of fifoWords with the given
// InputBufferControl threshold. Returns an empty text or what went wrong.
std::string BringUpBoards(uint32_t wordsPerSecond, uint32_t fifoWords, uint32_t threshold);

// Frees what an acquisition left (capture buffers, writer, log files) and resets the rig.
void TearDownBoards();

// Words at a chosen offset into a page. Copies between arrays whose addresses differ by a
// small amount modulo 4 KiB run many times slower on some processors; the arrays of the
// benchmarks keep half a page apart so that no result depends on where malloc put them.
class WordArray {
  public:
    WordArray(std::size_t words, std::size_t pageOffsetBytes);
    ~WordArray();
    WordArray(const WordArray&) = delete;
    WordArray& operator=(const WordArray&) = delete;

    uint32_t* data() { return words_; }

  private:
    void* block_;
    uint32_t* words_;
};
constexpr std::size_t kHalfPage = 2048;

// CPU time of the calling thread, in seconds.
double ThisThreadCpuSeconds();
// CPU time of another thread of this process, by its kernel thread id, in seconds.
double ThreadCpuSeconds(pid_t tid);
// Kernel thread ids of this process's threads.
std::vector<pid_t> ThreadIds();

// A folder for the benchmarks' files: $QVX_BENCH_DIR, else build/bench/files.
std::string FilesFolder();

}  // namespace qvx::bench
