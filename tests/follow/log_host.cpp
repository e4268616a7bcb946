// A host that logs two boards through the product library as a LabVIEW program does, for the
// follower's tests: usage log_host LOG-FILE BLOCKS WORDS [RATE]. It sets each board's
// InputThreshold to WORDS - 1, names the run, logs BLOCKS blocks at RATE words per second
// per board (the simulator's, default 100000) and closes; BLOCKS 0 logs until it is killed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board_registers.h"
#include "host_cluster.h"
#include "qvx_tarnel.h"
#include "run_time_library.h"
#include "zreb_sim.h"

namespace {

using qvx::tools::HostCluster;

bool Check(const char* step, bool succeeded, HostCluster& error) {
    if (succeeded && !error.failed()) return true;
    std::fprintf(stderr, "log_host: %s failed: %s\n", step, error.Describe().c_str());
    return false;
}

// The follower is under test, not this host: FIFOs that hold 7 s of samples at 300,000
// words/s, so that a host held up by a busy machine still logs every word.
constexpr uint32_t kFifoWords = 2u << 20;

bool SetBoards(uint32_t rate) {
    namespace loader = qvx::tools::loader;
    void* library = loader::LoadedLibrary(loader::kBoardAccessLibrary);
    decltype(&Sim_SetSampleRate) setRate = nullptr;
    decltype(&Sim_SetFifoCapacity) setFifo = nullptr;
    if (library == nullptr || !loader::Bind(library, "Sim_SetSampleRate", setRate) ||
        !loader::Bind(library, "Sim_SetFifoCapacity", setFifo)) {
        return false;
    }
    for (int32_t device : {0, 2}) {
        setRate(device, rate);
        setFifo(device, kFifoWords);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: log_host LOG-FILE BLOCKS WORDS [RATE]\n");
        return 2;
    }
    const std::string log = argv[1];
    const long blocks = std::strtol(argv[2], nullptr, 10);
    const uint32_t words = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    const uint32_t rate =
        argc > 4 ? static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)) : 100000;
    if (words == 0 || words > 32768 || blocks < 0) return 2;

    char report[1024] = {};
    HostCluster error;
    if (!Check("discovery", QVX_FindBoards(report) >= 2, error)) return 1;
    if (!SetBoards(rate)) {
        std::fprintf(stderr, "log_host: the board-access library is not the simulator\n");
        return 1;
    }
    for (int32_t board : {1, 2}) {
        if (!Check("get handle", QVX_Get_Handle(error, board) >= 0, error)) return 1;
        const uint32_t before = QVX_Read_Local32(board, error, board_regs::kInputBufferControl);
        const uint32_t value = (before & ~board_regs::kInputThresholdMask) | (words - 1);
        if (!Check("threshold", true, error)) return 1;
        QVX_Write_Local32(board, error, board_regs::kInputBufferControl, value);
        QVX_Clear_Input_Buffer(board, error);
        if (!Check("open dma", QVX_Open_DMA_Channel(board, 0, error) == 512, error)) return 1;
    }
    if (!Check("setup", QVX_Setup_Interrupts(1, 2, 0, error) == 0, error)) return 1;
    QVX_Set_Run_Property("title", "log_host: a run followed as it is written", error);
    QVX_Set_Run_Property("data_a", "pattern", error);
    QVX_Set_Run_Property("data_b", "pattern", error);
    if (!Check("open log", QVX_Open_Log_File(log.c_str(), error) == 1, error)) return 1;
    std::printf("logging\n");
    std::fflush(stdout);
    std::vector<uint32_t> record(2 * words);
    for (long block = 0; blocks == 0 || block < blocks; ++block) {
        const uint32_t moved =
            QVX_Wait_And_Transfer(1, 2, 0, 0, words, words, record.data(), error);
        if (!Check("transfer", moved == 2 * words, error)) return 1;
    }
    QVX_Close_Log_File();
    for (int32_t board : {1, 2}) {
        QVX_Close_DMA_Channel(board, 0, error);
        QVX_Close_Handle(board, error);
    }
    return error.failed() ? 1 : 0;
}
