// libFuzzer target: random sequences of the library's exports with random arguments against
// the board simulator. Each input starts from a reset rig and an empty board table and ends
// with QVX_Close_Log_File, so it leaves no buffer, thread or open file behind.
#include <sanitizer/common_interface_defs.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "accounting.h"
#include "acquisition/log_writer.h"
#include "call_checks.h"
#include "call_runner.h"
#include "call_vocabulary.h"
#include "host_side.h"
#include "input_reader.h"
#include "lvrt_standin.h"
#include "platform/fault_seam.h"
#include "platform/fuzz_clock.h"
#include "qvx_tarnel.h"
#include "sim_watch.h"
#include "zreb_sim.h"

namespace qvx::fuzz {
namespace {

constexpr uint16_t kBridgeVendor = 0x10B5;
constexpr uint16_t kDeviceId = 0x2F31;
// Fast enough that any transfer the FIFO can hold is ready within a few milliseconds, and
// the FIFO big enough for the largest threshold block (32768 words) twice over.
constexpr uint32_t kSampleRate = 8000000;
constexpr uint32_t kFifoWords = 65536;
constexpr uint32_t kCalibrationMs = 1;

// The default rig's boards are devices 0 and 2; device 1 is of another vendor.
const std::vector<int32_t> kDefaultBoards{0, 2};

// Twelve boards of the bridge's vendor, with subsystem IDs from the input: discovery keeps
// ten and writes its longest reports.
std::vector<int32_t> InstallTwelveBoards(InputReader& in) {
    Sim_ClearDevices();
    for (int i = 0; i < kTwelveBoards; ++i) {
        const auto subsystem = static_cast<uint16_t>(in.Byte() | (in.Byte() << 8));
        Sim_AddDevice(kBridgeVendor, kDeviceId, static_cast<uint8_t>(0xF0 + i),
                      static_cast<uint8_t>(0x1F - i), subsystem, static_cast<uint32_t>(1 + i % 15));
    }
    std::vector<int32_t> boards;
    for (int32_t device = 0; device < kMaxBoards; ++device) boards.push_back(device);
    return boards;
}

// The simulator keeps the library's virtual time, and its thread is one of the clock's.
uint64_t VirtualNowNs(void*) { return platform::fuzzclock::NowNs(); }
void VirtualSleepUntilNs(void*, uint64_t deadlineNs) {
    platform::fuzzclock::SleepUntilNs(deadlineNs);
}
void* AnnounceSimThread(void*) { return platform::fuzzclock::AnnounceThread(true); }
void EnterSimThread(void*, void* ticket) { platform::fuzzclock::EnterAnnouncedThread(ticket); }

void StartVirtualTime() {
    platform::fuzzclock::AttachThisThread();
    const SimTimeSource source{nullptr, VirtualNowNs, VirtualSleepUntilNs, AnnounceSimThread,
                               EnterSimThread};
    if (Sim_SetTimeSource(&source) != 1) Fail("the simulator refused the virtual clock");
}

// A library thread left after the input's close would run into the next input.
constexpr uint32_t kSettleMs = 60000;

// Every input starts from the same state: the simulator reset, no fault armed, the writer
// untuned, and a board table emptied by a discovery on a rig without devices.
void ResetEverything() {
    QVX_Close_Log_File();
    acquisition::SetFileWordLimit(acquisition::kFileWordLimit);
    QVX_Set_Log_Depth(2, nullptr);
    Sim_Reset();
    platform::DisarmFaults();
    HostSide::Get().BeginInput();
    ClearTrace();
    Sim_ClearDevices();
    char report[64 * 1024];
    QVX_FindBoards(report);
    Sim_Reset();
}

std::vector<int32_t> InstallRig(InputReader& in, uint8_t flags) {
    switch (static_cast<Rig>((flags >> kRigShift) & 0x3)) {
        case Rig::Empty:
            Sim_ClearDevices();
            return {};
        case Rig::TwelveBoards:
            return InstallTwelveBoards(in);
        default:
            return kDefaultBoards;
    }
}

void TuneBoards(uint8_t flags, const std::vector<int32_t>& boards) {
    const uint32_t passed = (flags & kRigAutocalFails) != 0 ? 0 : 1;
    for (int32_t device = 0; device < Sim_DeviceCount(); ++device) {
        // A device that is no board of the table is never opened: its samples would be
        // generated for nothing.
        const bool board = std::find(boards.begin(), boards.end(), device) != boards.end();
        Sim_SetSampleRate(device, board ? kSampleRate : 0);
        Sim_SetFifoCapacity(device, kFifoWords);
        Sim_SetAutocal(device, kCalibrationMs, passed);
    }
}

// The closing close is checked as every other: its time, the counters, the log files.
void CloseAtInputEnd(Accounting& books) {
    const char call[] = "closing QVX_Close_Log_File()";
    books.Before();
    const uint64_t startNs = platform::fuzzclock::NowNs();
    QVX_Close_Log_File();
    const double seconds = static_cast<double>(platform::fuzzclock::NowNs() - startNs) * 1e-9;
    books.After(call, nullptr, seconds, kWriterPatienceMs + books.DrainAllowanceMs());
    books.EndSession(call, SessionEnd::InputEnd);
    if (platform::fuzzclock::FineTimerRaised())
        Fail("the timer resolution stays raised at the end");
}

}  // namespace
}  // namespace qvx::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvx::fuzz::StartVirtualTime();
    qvx::fuzz::HostSide::Get();
    __sanitizer_set_death_callback([] {
        qvx::fuzz::PrintTrace();
        qvx::fuzz::HostSide::Get().RemoveFolder();
    });
    std::atexit([] { qvx::fuzz::HostSide::Get().RemoveFolder(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qvx::fuzz;
    static const bool sharingOneCpu = (qvx::platform::fuzzclock::ShareOneCpu(), true);
    static_cast<void>(sharingOneCpu);
    ResetEverything();
    InputReader in(data, size);
    const uint8_t flags = in.Byte();
    std::vector<int32_t> boards = InstallRig(in, flags);
    TuneBoards(flags, boards);
    const int expectedBoards = static_cast<int>(boards.size());
    SimWatch watch;
    watch.BeginInput(std::move(boards));
    Accounting books;
    books.BeginInput();

    CallRunner(in, watch, books, expectedBoards).RunAll();

    // The input's end: no fault may strike the clean-up, which frees the capture buffers,
    // ends the writer and closes the log files.
    Sim_ClearFaults();
    qvx::platform::DisarmFaults();
    LvStandIn_FailNextResizes(0);
    CloseAtInputEnd(books);
    if (!qvx::platform::fuzzclock::Settle(kSettleMs)) {
        Fail("a library thread still ran 60 s after QVX_Close_Log_File");
    }
    books.EndInput();
    Sim_Reset();
    // What the input allocated is freed within it, so libFuzzer need not re-run it for leaks.
    ClearTrace();
    return 0;
}
