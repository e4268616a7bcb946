// The cost the tracer adds to a board-access call: the same calls, interleaved, straight to
// the simulator and through the tracer in front of it, each timed alone; the medians are
// compared. Register reads are the most frequent call; 32,768-word transfers the largest.
// Usage: qvx_tracer_bench TRACER SIMULATOR [TRACE-FILE]
#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "board_access.h"
#include "zreb_sim.h"

namespace {

using Clock = std::chrono::steady_clock;

using BarRead = uint32_t (*)(DeviceObject*, uint32_t, uint32_t, void*, uint32_t, uint32_t,
                             uint32_t);
using Transfer = uint32_t (*)(DeviceObject*, uint32_t, DmaTransferDescriptor*, uint64_t);

// Measures what a tracing library adds to two board calls by timing them directly and through the
// tracer. Each library is loaded and bound to an Api holding the same two functions, and Compare
// runs one call through both in alternation. The board is set up and opened through the simulator
// alone, and both sides then use that same device object. The environment variables must be set
// before the first traced call, which is made untimed so that the tracer's start-up stays out of
// the results.
struct Api {
    BarRead barRead = nullptr;
    Transfer transfer = nullptr;
};

// Function must match the exported signature exactly, because the cast from dlsym's untyped
// pointer hides a mismatch from the compiler.
template <typename Function>
Function Find(void* library, const char* name) {
    return reinterpret_cast<Function>(dlsym(library, name));
}

Api Bind(void* library) {
    return Api{Find<BarRead>(library, "PlxPci_PciBarSpaceRead"),
               Find<Transfer>(library, "PlxPci_DmaTransferUserBuffer")};
}

// Takes a copy, so sorting leaves the caller's order alone. Needs at least one value; for an even
// count it picks the upper middle, such as index 100,000 of 200,000.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
double P99(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // For 1000 values this is index 990, so nine values lie above it in the sorted order.
    return values[values.size() * 99 / 100];
}

// Times `call` for each library in turn, `rounds` times, a call at most every `spacing`
// (so the writer is not outrun: a full queue would make a dropped record look cheap).
template <typename Call>
void Compare(const char* what, int rounds, std::chrono::microseconds spacing, Call&& call,
             const Api& direct, const Api& traced) {
    std::vector<double> directNs;
    std::vector<double> tracedNs;
    directNs.reserve(rounds);
    tracedNs.reserve(rounds);
    auto next = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        for (int side = 0; side < 2; ++side) {
            // Spins instead of sleeping, so that a wake-up from sleep does not disturb the call
            // timed next.
            while (Clock::now() < next) {
            }
            // Counted from the present, not from the previous deadline, so a late call is not
            // followed by a burst of calls catching up.
            next = Clock::now() + spacing;
            // The order swaps each round: direct then traced in round 0, traced then direct in
            // round 1. Neither side gains from regularly going first.
            const Api& api = ((i + side) % 2 == 0) ? direct : traced;
            const auto start = Clock::now();
            call(api);
            // The time is fixed before the value is stored, so push_back is not part of it. The
            // address of api tells which list it belongs to, so direct and traced must be two
            // separate objects.
            const double ns =
                std::chrono::duration<double, std::nano>(Clock::now() - start).count();
            (&api == &direct ? directNs : tracedNs).push_back(ns);
        }
    }
    std::printf("%s (%d calls each):\n", what, rounds);
    std::printf("  direct:  median %9.2f us, p99 %9.2f us\n", Median(directNs) / 1000,
                P99(directNs) / 1000);
    std::printf("  traced:  median %9.2f us, p99 %9.2f us\n", Median(tracedNs) / 1000,
                P99(tracedNs) / 1000);
    // This is the difference of the medians, not the median of paired differences: 1500 ns traced
    // and 1200 ns direct print as 0.30 us.
    std::printf("  added:   median %9.2f us\n", (Median(tracedNs) - Median(directNs)) / 1000);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: qvx_tracer_bench TRACER SIMULATOR [TRACE-FILE]\n");
        return 2;
    }
    const std::string traceFile = argc > 3 ? argv[3] : "tracer-bench.qvxtrace";
    setenv("QVX_TRACE_TARGET", argv[2], 1);
    setenv("QVX_TRACE_FILE", traceFile.c_str(), 1);
    // RTLD_LOCAL keeps the two libraries' equal function names apart; each is looked up through
    // its own handle.
    void* simulator = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    void* tracer = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (simulator == nullptr || tracer == nullptr) {
        std::fprintf(stderr, "cannot load: %s\n", dlerror());
        return 1;
    }
    const Api direct = Bind(simulator);
    const Api traced = Bind(tracer);
    // The set-up functions come from the simulator's handle, so these calls bypass the tracer.
    auto reset = Find<void (*)()>(simulator, "Sim_Reset");
    auto setRate = Find<void (*)(int32_t, uint32_t)>(simulator, "Sim_SetSampleRate");
    auto setFifo = Find<void (*)(int32_t, uint32_t)>(simulator, "Sim_SetFifoCapacity");
    auto find = Find<uint32_t (*)(DeviceKey*, uint32_t)>(simulator, "PlxPci_DeviceFind");
    auto open = Find<uint32_t (*)(DeviceKey*, DeviceObject*)>(simulator, "PlxPci_DeviceOpen");
    auto openChannel = Find<uint32_t (*)(DeviceObject*, uint32_t, DmaChannelProperties*)>(
        simulator, "PlxPci_DmaChannelOpen");
    reset();
    setRate(0, 16000000);
    setFifo(0, 1u << 22);
    DeviceKey key{};
    std::fill(std::begin(key.bytes), std::end(key.bytes), uint8_t{0xFF});
    DeviceObject device{};
    DmaChannelProperties properties{{0x13, 0x60, 0, 0}};
    // The order matters, since open takes the key that find was given and the channel needs the
    // opened device. The chain stops at the first failure.
    if (find(&key, 0) != kApiSuccess || open(&key, &device) != kApiSuccess ||
        openChannel(&device, 0, &properties) != kApiSuccess) {
        std::fprintf(stderr, "the simulated board did not open\n");
        return 1;
    }
    uint32_t value = 0;
    // The first traced call starts the tracer (loads, opens the file, starts the writer).
    traced.barRead(&device, kRegisterSpace, 0, &value, 4, kRegisterAccessCode, 0);

    // 200,000 rounds of two calls at least 10 us apart take four seconds or more.
    Compare(
        "register read (PlxPci_PciBarSpaceRead)", 200000, std::chrono::microseconds(10),
        [&](const Api& api) {
            api.barRead(&device, kRegisterSpace, 0, &value, 4, kRegisterAccessCode, 0);
        },
        direct, traced);

    // The buffer holds exactly the descriptor's 32768 * 4 = 131,072 bytes and must outlive the
    // comparison, because the descriptor keeps its raw address.
    std::vector<uint32_t> words(32768);
    DmaTransferDescriptor descriptor{};
    descriptor.userAddress = reinterpret_cast<uintptr_t>(words.data());
    descriptor.localAddress = 8;
    descriptor.byteCount = 32768 * 4;
    descriptor.direction = kDirectionFromBoard;
    // At 16,000,000 words per second, the 2.5 ms between calls bring 40,000 words, more than the
    // 32,768 one transfer takes.
    Compare(
        "32,768-word transfer (PlxPci_DmaTransferUserBuffer), words kept", 1000,
        std::chrono::microseconds(2500),
        [&](const Api& api) {
            // The call takes a writable descriptor, so a fresh copy keeps any change from reaching
            // the next call. Both sides pay for the copy inside the timed part, so it cancels out
            // of the added cost.
            DmaTransferDescriptor d = descriptor;
            api.transfer(&device, 0, &d, kDmaTimeoutMs);
        },
        direct, traced);
    return 0;
}
