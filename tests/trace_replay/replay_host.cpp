// A host that runs a whole scenario through the product library and prints every board-access
// call the simulator logged and every report, step by step. Run once with the tracer in front
// of the simulator (record) and once on the simulator replaying that trace (replay), its two
// outputs must be the same. Usage: trace_replay_host record|replay SCENARIO LOG-FOLDER, with the
// scenario acquisition, faults, or handles (discovery and the boards' handles alone).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "board_registers.h"
#include "crc32.h"
#include "host_cluster.h"
#include "qvx_tarnel.h"
#include "run_time_library.h"
#include "zreb_sim.h"

namespace {

using qvx::tools::HostCluster;

constexpr uint32_t kThreshold = 0x3F;
constexpr uint32_t kBlockWords = kThreshold + 1;
constexpr int32_t kStatusCount = 27;
constexpr int32_t kWaitsFailed = 2;
constexpr int32_t kTransfersCompleted = 0;
constexpr int32_t kWordsWritten = 7;

// The simulator's control API as the board-access library the product loaded has it: the
// simulator itself, or the tracer, which passes it through. The replay's part is the
// simulator's alone.
struct Control {
    decltype(&Sim_CallLogSize) CallLogSize = nullptr;
    decltype(&Sim_GetCall) GetCall = nullptr;
    decltype(&Sim_PokeRegister) PokeRegister = nullptr;
    decltype(&Sim_SetSampleRate) SetSampleRate = nullptr;
    decltype(&Sim_InjectFault) InjectFault = nullptr;
    decltype(&Sim_NotificationsDelivered) NotificationsDelivered = nullptr;
    decltype(&Sim_ReplayDepartures) ReplayDepartures = nullptr;
    decltype(&Sim_ReplayCallsLeft) ReplayCallsLeft = nullptr;
    decltype(&Sim_LastReplayMessage) LastReplayMessage = nullptr;
};

bool FindControl(Control& control, bool replaying) {
    namespace loader = qvx::tools::loader;
    // Behind the tracer, the simulator it forwards to.
    void* library = loader::TraceTargetOf(loader::LoadedLibrary(loader::kBoardAccessLibrary));
    if (library == nullptr) return false;
    bool found =
        loader::Bind(library, "Sim_CallLogSize", control.CallLogSize) &&
        loader::Bind(library, "Sim_GetCall", control.GetCall) &&
        loader::Bind(library, "Sim_PokeRegister", control.PokeRegister) &&
        loader::Bind(library, "Sim_SetSampleRate", control.SetSampleRate) &&
        loader::Bind(library, "Sim_InjectFault", control.InjectFault) &&
        loader::Bind(library, "Sim_NotificationsDelivered", control.NotificationsDelivered);
    if (replaying) {
        found = found && loader::Bind(library, "Sim_ReplayDepartures", control.ReplayDepartures) &&
                loader::Bind(library, "Sim_ReplayCallsLeft", control.ReplayCallsLeft) &&
                loader::Bind(library, "Sim_LastReplayMessage", control.LastReplayMessage);
    }
    return found;
}

// Prints the calls logged since the last step, then the step's result and the cluster.
// Event handles and buffer addresses differ from run to run: they are left out.
class Steps {
  public:
    explicit Steps(const Control& control) : control_(control) {}
    void Step(const char* name, long long result, HostCluster& error) {
        Calls();
        std::printf("%s -> %lld | %d %d '%s'\n", name, result, int(error.status()),
                    int(error.code()), error.text().c_str());
    }
    void Note(const std::string& line) {
        Calls();
        std::printf("%s\n", line.c_str());
    }

  private:
    void Calls() {
        const uint32_t size = control_.CallLogSize();
        for (; next_ < size; ++next_) {
            SimCall call{};
            if (control_.GetCall(next_, &call) != 1) continue;
            std::printf("  call %d dev %d status %u", int(call.function), int(call.device),
                        unsigned(call.status));
            for (int i = 0; i < 10; ++i) {
                const bool varies = ((call.function == SIM_REGISTER_NOTIFICATION ||
                                      call.function == SIM_CANCEL_NOTIFICATION) &&
                                     (i == 3 || i == 4)) ||
                                    (call.function == SIM_DMA_TRANSFER && (i == 1 || i == 2));
                if (varies) {
                    std::printf(" *");
                } else {
                    std::printf(" %u", unsigned(call.args[i]));
                }
            }
            std::printf("\n");
        }
    }
    const Control& control_;
    uint32_t next_ = 0;
};

std::string Crc(const void* data, std::size_t bytes) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", unsigned(qvx::trace::Crc32(data, bytes)));
    return text;
}

std::string FileSummary(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        uint8_t chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        std::fclose(file);
    }
    return std::to_string(bytes.size()) + " bytes, crc " + Crc(bytes.data(), bytes.size());
}

std::string StatusSummary() {
    uint64_t values[kStatusCount] = {};
    QVX_Get_Status(values, kStatusCount);
    return "status: transfers " + std::to_string(values[kTransfersCompleted]) + ", waits failed " +
           std::to_string(values[kWaitsFailed]) + ", words written " +
           std::to_string(values[kWordsWritten]);
}

void OpenBoards(Steps& steps, int32_t boards) {
    char report[1024] = {};
    const int32_t found = QVX_FindBoards(report);
    HostCluster none;
    steps.Step("find boards", found, none);
    std::printf("%s\n", report);
    for (int32_t board = 1; board <= boards; ++board) {
        HostCluster error;
        steps.Step("get handle", QVX_Get_Handle(error, board), error);
    }
}

// Two boards logged block by block, as the golden call-log test's acquisition.
void TwoBoardAcquisition(const Control& control, bool recording, const std::string& folder) {
    if (recording) {
        for (int32_t device : {0, 2}) {
            control.PokeRegister(device, board_regs::kInputBufferControl, kThreshold);
            control.SetSampleRate(device, 12800);
        }
    }
    Steps steps(control);
    OpenBoards(steps, 2);
    HostCluster error;
    steps.Step("autocal", QVX_Autocal(1, error), error);
    steps.Step("open dma 1", QVX_Open_DMA_Channel(1, 0, error), error);
    steps.Step("open dma 2", QVX_Open_DMA_Channel(2, 1, error), error);
    steps.Step("setup", QVX_Setup_Interrupts(1, 2, 0, error), error);
    const std::string log = folder + "/two_board.raw";
    steps.Step("open log", QVX_Open_Log_File(log.c_str(), error), error);
    std::vector<uint32_t> record(2 * kBlockWords);
    for (int i = 0; i < 9; ++i) {
        const uint32_t moved =
            QVX_Wait_And_Transfer(1, 2, 0, 1, kBlockWords, kBlockWords, record.data(), error);
        steps.Step("transfer", moved, error);
        steps.Note("  words crc " + Crc(record.data(), record.size() * 4));
    }
    QVX_Close_Log_File();
    steps.Step("close log", 0, error);
    steps.Step("close dma 1", QVX_Close_DMA_Channel(1, 0, error), error);
    steps.Step("close dma 2", QVX_Close_DMA_Channel(2, 1, error), error);
    steps.Note(StatusSummary());
    steps.Note("log file: " + FileSummary(log));
}

// One board: two blocks, a transfer whose DMA fails, then a board that stops sampling, so no
// interrupt comes and the transfer's wait runs out.
void DmaFailureAndStuckInterrupt(const Control& control, bool recording) {
    if (recording) {
        control.PokeRegister(0, board_regs::kInputBufferControl, kThreshold);
        control.SetSampleRate(0, 12800);
    }
    Steps steps(control);
    OpenBoards(steps, 1);
    HostCluster error;
    steps.Step("open dma", QVX_Open_DMA_Channel(1, 0, error), error);
    steps.Step("setup", QVX_Setup_Interrupts(1, 0, 0, error), error);
    std::vector<uint32_t> record(kBlockWords);
    auto transfer = [&](const char* name) {
        steps.Step(name, QVX_Wait_And_Transfer(1, 0, 0, 0, kBlockWords, 0, record.data(), error),
                   error);
        steps.Note("  words crc " + Crc(record.data(), record.size() * 4));
    };
    transfer("transfer");
    transfer("transfer");
    if (recording) control.InjectFault(SIM_DMA_TRANSFER, 1, 0, SIM_STATUS_TIMEOUT);
    transfer("transfer whose dma fails");
    if (recording) {
        // The recording keeps an interrupt pending for the wait below: the board stops only
        // once it has raised one after that transfer, which a late clock thread would
        // otherwise leave to chance.
        const uint32_t raised = control.NotificationsDelivered(0);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (control.NotificationsDelivered(0) == raised &&
               std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        control.SetSampleRate(0, 0);
    }
    HostCluster clearing;
    steps.Step("clear input", QVX_Clear_Input_Buffer(1, clearing), clearing);
    // Interrupts raised before the clear may still be on their way or pending: after a quiet
    // while, long past any of them, this wait takes what is pending, in both runs alike.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    steps.Step("wait for a pending interrupt", QVX_Wait_For_Interrupt(1, 0), clearing);
    transfer("transfer without interrupt");
    steps.Step("close dma", QVX_Close_DMA_Channel(1, 0, error), error);
    steps.Note(StatusSummary());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: trace_replay_host record|replay SCENARIO LOG-FOLDER\n");
        return 2;
    }
    const bool replaying = std::strcmp(argv[1], "replay") == 0;
    const std::string scenario = argv[2];
    // The product imports the board-access library, so it is loaded before main.
    Control control;
    if (!FindControl(control, replaying)) {
        std::fprintf(stderr, "the board-access library has no simulator control API\n");
        return 1;
    }
    if (scenario == "acquisition") {
        TwoBoardAcquisition(control, !replaying, argv[3]);
    } else if (scenario == "faults") {
        DmaFailureAndStuckInterrupt(control, !replaying);
    } else if (scenario == "handles") {
        Steps steps(control);
        OpenBoards(steps, 2);
    } else {
        std::fprintf(stderr, "no scenario %s\n", scenario.c_str());
        return 2;
    }
    std::fflush(stdout);
    if (replaying) {
        char message[2048] = {};
        control.LastReplayMessage(message, sizeof message);
        const uint32_t departures = control.ReplayDepartures();
        const uint32_t left = control.ReplayCallsLeft();
        std::fprintf(stderr, "replay: %u departures, %u calls left%s%s\n", unsigned(departures),
                     unsigned(left), message[0] != '\0' ? "; last message: " : "", message);
        if (departures != 0 || left != 0) return 3;
    }
    return 0;
}
