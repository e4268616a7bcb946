// The tracing library in front of the simulator, loaded by path as a host loads it: calls
// reach the simulator unchanged and the trace holds each with its records; events are seen
// and passed on; a full queue drops records and no call; long transfers are summed.
// Each case runs in a process of its own (CTest sets the tracer's settings per case).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "board_access.h"
#include "board_registers.h"
#include "crc32.h"
#include "run_time_library.h"
#include "trace_reader.h"
#include "zreb_sim.h"

namespace qvx::trace {
namespace {

namespace loader = qvx::tools::loader;
using board_regs::kBoardControl;
using board_regs::kInputBufferControl;
using board_regs::kInterruptControl;

// Drives the tracer through its exported functions and compares three views of the same calls:
// what the caller got back, what the simulator logged, and what the trace file holds.
// TracedLibrary binds both the board functions and the simulator's control functions from the one
// library that QVX_TEST_TRACER names, and the Tracer fixture wraps the usual sequence of find,
// open, open channel and transfer. The file is written while a test runs, so tests poll it through
// WaitForTrace instead of reading it once. Expected call numbers follow from the order of calls in
// each test, so an added board call shifts them.
constexpr uint32_t kGroup2Source1 = 0x100;
constexpr int kWaitBoundMs = 10000;

// An unset variable becomes an empty string, because building a std::string from a null pointer is
// undefined.
std::string Setting(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// The tracer's exports, bound by name.
struct TracedLibrary {
    void* library = nullptr;
    uint32_t(ZREB_CALL* DeviceFind)(DeviceKey*, uint32_t) = nullptr;
    uint32_t(ZREB_CALL* DeviceOpen)(DeviceKey*, DeviceObject*) = nullptr;
    uint32_t(ZREB_CALL* DeviceClose)(DeviceObject*) = nullptr;
    uint32_t(ZREB_CALL* BarRead)(DeviceObject*, uint32_t, uint32_t, void*, uint32_t, uint32_t,
                                 uint32_t) = nullptr;
    uint32_t(ZREB_CALL* BarWrite)(DeviceObject*, uint32_t, uint32_t, void*, uint32_t, uint32_t,
                                  uint32_t) = nullptr;
    uint32_t(ZREB_CALL* InterruptEnable)(DeviceObject*, InterruptSelection*) = nullptr;
    uint32_t(ZREB_CALL* Register)(DeviceObject*, InterruptSelection*, NotifyObject*) = nullptr;
    uint32_t(ZREB_CALL* Cancel)(DeviceObject*, NotifyObject*) = nullptr;
    uint32_t(ZREB_CALL* DmaOpen)(DeviceObject*, uint32_t, DmaChannelProperties*) = nullptr;
    uint32_t(ZREB_CALL* DmaTransfer)(DeviceObject*, uint32_t, DmaTransferDescriptor*,
                                     uint64_t) = nullptr;
    uint32_t(ZREB_CALL* DmaClose)(DeviceObject*, uint32_t) = nullptr;
    // The simulator's control functions are looked up in the tracer too. They can be called even
    // when it has no library behind it; TotalCallCount then returns 0.
    void(SIM_CALL* Reset)() = nullptr;
    uint32_t(SIM_CALL* TotalCallCount)() = nullptr;
    int32_t(SIM_CALL* GetCall)(uint32_t, SimCall*) = nullptr;
    void(SIM_CALL* SetEventSetter)(SimEventSetter) = nullptr;
    void(SIM_CALL* RaiseSource)(int32_t, int32_t) = nullptr;

    bool Load(std::string& error) {
        library = loader::LoadLibraryFile(Setting("QVX_TEST_TRACER"), error);
        if (library == nullptr) return false;
        void* const l = library;
        return loader::Bind(l, "PlxPci_DeviceFind", DeviceFind) &&
               loader::Bind(l, "PlxPci_DeviceOpen", DeviceOpen) &&
               loader::Bind(l, "PlxPci_DeviceClose", DeviceClose) &&
               loader::Bind(l, "PlxPci_PciBarSpaceRead", BarRead) &&
               loader::Bind(l, "PlxPci_PciBarSpaceWrite", BarWrite) &&
               loader::Bind(l, "PlxPci_InterruptEnable", InterruptEnable) &&
               loader::Bind(l, "ZR_RegisterForNotification", Register) &&
               loader::Bind(l, "ZR_CancelNotification", Cancel) &&
               loader::Bind(l, "PlxPci_DmaChannelOpen", DmaOpen) &&
               loader::Bind(l, "PlxPci_DmaTransferUserBuffer", DmaTransfer) &&
               loader::Bind(l, "PlxPci_DmaChannelClose", DmaClose) && BindTarget(error);
    }

    void* target = nullptr;

    // The simulator's control functions come from the library the tracer forwards to, which
    // it names; the tracer itself has none of them.
    bool BindTarget(std::string& error) {
        if (loader::FindFunction(library, "Sim_Reset") != nullptr) {
            error = "the tracer exports the simulator's Sim_Reset";
            return false;
        }
        target = loader::TraceTargetOf(library);
        if (target == library) {
            error = "the tracer has no ZR_TraceTarget";
            return false;
        }
        if (target == nullptr) return true;  // no target loaded: no control functions
        return loader::Bind(target, "Sim_Reset", Reset) &&
               loader::Bind(target, "Sim_TotalCallCount", TotalCallCount) &&
               loader::Bind(target, "Sim_GetCall", GetCall) &&
               loader::Bind(target, "Sim_SetEventSetter", SetEventSetter) &&
               loader::Bind(target, "Sim_RaiseSource", RaiseSource);
    }
};

// One reading of the trace. Calls and events each keep their order in the file, but how they were
// interleaved is lost.
struct TraceContents {
    std::vector<CallRecord> calls;
    std::vector<NotificationPayload> events;
    uint64_t dropped = 0;  // the last drop note's total
    TargetRecord target;
};

// Reads the file from its beginning each time and clears contents first, so repeated polling does
// not collect duplicates. False means the file could not be opened; a file with no complete record
// yet gives true and empty contents.
bool ReadTrace(TraceContents& contents) {
    contents = TraceContents{};
    TraceReader reader;
    if (!reader.Open(Setting("QVX_TRACE_FILE"))) return false;
    TraceRecord record;
    // The writer may be inside a record: a torn end here only means "not yet".
    while (reader.Next(record) == ReadResult::kRecord) {
        if (record.kind == RecordKind::kCall) contents.calls.push_back(record.call);
        if (record.kind == RecordKind::kNotification)
            contents.events.push_back(record.notification);
        // Overwritten, not added up, because the note carries a running total: notes of 3 and then
        // 10 mean 10 dropped records, not 13.
        if (record.kind == RecordKind::kDropped) contents.dropped = record.dropped.totalDropped;
        if (record.kind == RecordKind::kTarget) contents.target = record.target;
    }
    return true;
}

// Reads the growing trace until `done` holds or the bound passes.
bool WaitForTrace(TraceContents& contents, const std::function<bool(const TraceContents&)>& done) {
    // A steady clock, so a change of the system time neither shortens nor stretches the wait.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitBoundMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // An unopened file counts as not ready and is tried again. After a timeout contents still
        // holds the last reading, which the failure messages print.
        if (ReadTrace(contents) && done(contents)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Also used to show that something does not happen: with a short bound, false is then the wanted
// result. A bound of zero returns false without asking done.
bool WaitUntil(const std::function<bool()>& done, int boundMs = kWaitBoundMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class Tracer : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(api_.Load(error)) << "the tracer: " << error;
        if (api_.Reset != nullptr) api_.Reset();
    }

    // Opens the first board (device 0): finds it first, as the library does.
    DeviceObject OpenFirstBoard() {
        DeviceKey key{};
        std::fill(std::begin(key.bytes), std::end(key.bytes), uint8_t{0xFF});
        // EXPECT and not ASSERT, because an ASSERT needs a function that returns void. A failure
        // is reported and the helper still returns its object.
        EXPECT_EQ(api_.DeviceFind(&key, 0), kApiSuccess);
        DeviceObject device{};
        EXPECT_EQ(api_.DeviceOpen(&key, &device), kApiSuccess);
        return device;
    }
    // Hands back the raw status, so a test can also expect a refusal. The library gets the address
    // of this function's own copy of value.
    uint32_t WriteRegister(DeviceObject& device, uint32_t offset, uint32_t value) {
        return api_.BarWrite(&device, kRegisterSpace, offset, &value, 4, kRegisterAccessCode, 0);
    }
    // Fills words from the board through channel 0, which the tests open first with OpenChannel.
    // The vector's size sets the length, 128 words giving 512 bytes, and it must not be resized
    // while the descriptor holds its address.
    uint32_t Transfer(DeviceObject& device, std::vector<uint32_t>& words) {
        DmaTransferDescriptor descriptor{};
        descriptor.userAddress = reinterpret_cast<uintptr_t>(words.data());
        descriptor.localAddress = 8;
        descriptor.byteCount = static_cast<uint32_t>(words.size() * 4);
        descriptor.direction = kDirectionFromBoard;
        return api_.DmaTransfer(&device, 0, &descriptor, kDmaTimeoutMs);
    }
    uint32_t OpenChannel(DeviceObject& device) {
        DmaChannelProperties properties{{0x13, 0x60, 0, 0}};
        return api_.DmaOpen(&device, 0, &properties);
    }

    TracedLibrary api_;
};

TEST_F(Tracer, RecordsEveryCallAsTheLibrarySawIt) {
    DeviceObject device = OpenFirstBoard();
    // Copied before later calls receive a pointer to device and may change it; call 1's record is
    // compared with this state.
    const DeviceObject opened = device;
    uint32_t value = 0;
    EXPECT_EQ(api_.BarRead(&device, kRegisterSpace, kInputBufferControl, &value, 4,
                           kRegisterAccessCode, 0),
              kApiSuccess);
    // Refused on purpose: the failed call must still be logged and traced, as call 3.
    EXPECT_EQ(WriteRegister(device, 0x400, 1), static_cast<uint32_t>(SIM_STATUS_INVALID_ADDRESS));
    ASSERT_EQ(OpenChannel(device), kApiSuccess);
    std::vector<uint32_t> words(128);
    ASSERT_EQ(Transfer(device, words), kApiSuccess);
    EXPECT_EQ(api_.DmaClose(&device, 0), kApiSuccess);
    EXPECT_EQ(api_.DeviceClose(&device), kApiSuccess);
    // Closing an object that is already closed fails, yet it counts as the ninth call, after find,
    // open, read, write, channel open, transfer, channel close and the first close.
    DeviceObject closed = device;
    EXPECT_EQ(api_.DeviceClose(&closed), static_cast<uint32_t>(SIM_STATUS_INVALID_OBJECT));

    const uint32_t made = api_.TotalCallCount();
    ASSERT_EQ(made, 9u);
    TraceContents trace;
    ASSERT_TRUE(WaitForTrace(trace, [&](const TraceContents& t) { return t.calls.size() == made; }))
        << trace.calls.size() << " of " << made << " calls in the trace";
    // With one calling thread and nothing dropped, position i in the trace, callIndex i and entry
    // i of the simulator's log are the same call.
    for (uint32_t i = 0; i < made; ++i) {
        SimCall seen{};
        ASSERT_EQ(api_.GetCall(i, &seen), 1);
        const CallRecord& call = trace.calls[i];
        EXPECT_EQ(call.fixed.callIndex, i);
        EXPECT_EQ(call.fixed.function, static_cast<uint16_t>(seen.function)) << "call " << i;
        EXPECT_EQ(call.fixed.status, seen.status) << "call " << i;
        // Either record will do, since DeviceFind takes a key and no device object, while the
        // calls after opening take a device object and no key.
        EXPECT_TRUE(call.Has(SectionKind::kDeviceBefore) || call.Has(SectionKind::kKeyBefore))
            << "call " << i << " carries no record";
    }
    // The key the library filled, the object it opened, the register read, the words moved.
    EXPECT_EQ(trace.calls[0].keyAfter.bytes[kKeyVendorId], 0xB5);
    EXPECT_EQ(std::memcmp(&trace.calls[1].deviceAfter, &opened, sizeof opened), 0);
    EXPECT_EQ(trace.calls[2].fixed.args[2], kInputBufferControl);
    EXPECT_EQ(std::memcmp(trace.calls[2].barData, &value, 4), 0);
    EXPECT_FALSE(trace.calls[3].Has(SectionKind::kBarData)) << "a failed write kept its data";
    // Compared with the buffer after the transfer, so the trace must hold the words that arrived,
    // not what the buffer held before.
    EXPECT_EQ(trace.calls[5].dmaWords, words);
    EXPECT_EQ(trace.calls[5].descriptorBefore.byteCount, 512u);
    EXPECT_EQ(trace.calls[5].fixed.args[3], kDmaTimeoutMs);
}

// Globals, because the setter is a plain function pointer and cannot carry state; atomic, because
// it may run on a thread other than the test's.
std::atomic<int64_t> g_handleSet{0};
std::atomic<uint32_t> g_sets{0};
void CountSet(int64_t handle) {
    // Stored before the count goes up, so a thread that sees the new count also sees the handle
    // that belongs to it.
    g_handleSet.store(handle);
    g_sets.fetch_add(1);
}

TEST_F(Tracer, RecordsWhenAnEventIsSetAndPassesItOn) {
    // A made-up number and no real event, so CountSet has to be installed before a source is
    // raised.
    constexpr int64_t kCallerEvent = 0x5EED;
    api_.SetEventSetter(CountSet);
    DeviceObject device = OpenFirstBoard();
    ASSERT_EQ(WriteRegister(device, kInterruptControl, kGroup2Source1), kApiSuccess);
    InterruptSelection enable{};
    enable.words[1] = kHostEnable | kLocalInterrupt;
    ASSERT_EQ(api_.InterruptEnable(&device, &enable), kApiSuccess);
    InterruptSelection local{};
    local.words[1] = kLocalInterrupt;
    NotifyObject notify{};
    notify.eventHandle = kCallerEvent;
    ASSERT_EQ(api_.Register(&device, &local, &notify), kApiSuccess);
    EXPECT_EQ(notify.eventHandle, kCallerEvent) << "the caller's record names the tracer's event";
    // Call numbers start at zero, so the call just made is the total minus one: find, open, write,
    // enable and register make 5, and the registration is 4. No board call may come between the
    // two lines.
    const uint64_t registration = api_.TotalCallCount() - 1;

    api_.RaiseSource(0, 2);
    ASSERT_TRUE(WaitUntil([] { return g_sets.load() == 1; })) << "the caller's event was not set";
    EXPECT_EQ(g_handleSet.load(), kCallerEvent);
    TraceContents trace;
    ASSERT_TRUE(WaitForTrace(trace, [](const TraceContents& t) { return !t.events.empty(); }));
    EXPECT_EQ(trace.events[0].registrationCall, registration);
    EXPECT_EQ(trace.events[0].callerEventHandle, kCallerEvent);
    // No board call was made between registering and raising, so the registration is also the last
    // call begun.
    EXPECT_EQ(trace.events[0].lastCallBegun, registration);
    EXPECT_EQ(trace.events[0].setCount, 1u);

    ASSERT_EQ(api_.Cancel(&device, &notify), kApiSuccess);
    // The second cancellation is refused, but it is still a call and is one of the seven awaited
    // below.
    EXPECT_EQ(api_.Cancel(&device, &notify), static_cast<uint32_t>(SIM_STATUS_NOT_REGISTERED));
    api_.RaiseSource(0, 2);
    // Success means waiting out the whole bound, so it is 200 ms here instead of the default ten
    // seconds.
    EXPECT_FALSE(WaitUntil([] { return g_sets.load() != 1; }, 200)) << "set after its cancellation";
    ASSERT_TRUE(WaitForTrace(trace, [](const TraceContents& t) { return t.calls.size() == 7; }));
    // Taken from the same reading as the seven calls: the source raised after the cancellation
    // left no event record.
    EXPECT_EQ(trace.events.size(), 1u);
    api_.SetEventSetter(nullptr);
    // Closed only after the wait for exactly seven calls, because this one is the eighth.
    EXPECT_EQ(api_.DeviceClose(&device), kApiSuccess);
}

// The simulator tells the tracer (through the front-module extension) that a reset ended every
// registration: the tracer's slots come free, and a registration after more resets than slots is
// still traced. Kept registrations would have used up the slots: that one would go untraced.
TEST_F(Tracer, AResetEndsTheTracersRegistrations) {
    api_.SetEventSetter(CountSet);
    InterruptSelection local{};
    local.words[1] = kLocalInterrupt;
    NotifyObject notify{};
    notify.eventHandle = 0x5EED;
    constexpr uint32_t kTracerSlots = 64;  // registrations the tracer traces at once
    for (uint32_t round = 0; round < kTracerSlots + 2; ++round) {
        DeviceObject device = OpenFirstBoard();
        ASSERT_EQ(api_.Register(&device, &local, &notify), kApiSuccess);
        api_.Reset();
    }
    DeviceObject device = OpenFirstBoard();
    ASSERT_EQ(WriteRegister(device, kInterruptControl, kGroup2Source1), kApiSuccess);
    InterruptSelection enable{};
    enable.words[1] = kHostEnable | kLocalInterrupt;
    ASSERT_EQ(api_.InterruptEnable(&device, &enable), kApiSuccess);
    const uint32_t setsBefore = g_sets.load();
    ASSERT_EQ(api_.Register(&device, &local, &notify), kApiSuccess);
    api_.RaiseSource(0, 2);
    ASSERT_TRUE(WaitUntil([&] { return g_sets.load() == setsBefore + 1; }));
    TraceContents trace;
    ASSERT_TRUE(WaitForTrace(trace, [](const TraceContents& t) { return !t.events.empty(); }))
        << "the last registration went untraced";
    EXPECT_EQ(trace.events.back().registrationCall, trace.calls.back().fixed.callIndex);
    api_.SetEventSetter(nullptr);
}

// Run with a queue of four records: the writer cannot keep up, records are dropped and
// counted, and every call still reaches the library.
TEST_F(Tracer, AFullQueueDropsRecordsButNoCall) {
    DeviceObject device = OpenFirstBoard();
    constexpr uint32_t kReads = 20000;
    uint32_t failures = 0;
    for (uint32_t i = 0; i < kReads; ++i) {
        uint32_t value = 0;
        if (api_.BarRead(&device, kRegisterSpace, kBoardControl, &value, 4, kRegisterAccessCode,
                         0) != kApiSuccess) {
            // Counted and checked once after the loop, so a broken tracer gives one message
            // instead of up to 20000.
            ++failures;
        }
    }
    EXPECT_EQ(failures, 0u);
    const uint32_t made = api_.TotalCallCount();
    // The two extra calls are the find and the open in OpenFirstBoard, 20002 in all.
    ASSERT_EQ(made, kReads + 2);
    TraceContents trace;
    // Both numbers come from one reading, and the sum fits only once the final drop total is in
    // the file: 15000 calls recorded need a total of 5002. No event is registered here, so no
    // event record can upset the sum.
    ASSERT_TRUE(WaitForTrace(
        trace, [&](const TraceContents& t) { return t.calls.size() + t.dropped == made; }))
        << trace.calls.size() << " recorded + " << trace.dropped << " dropped of " << made;
    EXPECT_GT(trace.dropped, 0u) << "a queue of four never filled";
    // Numbers count every call, so the records kept show where the gaps are.
    for (std::size_t i = 1; i < trace.calls.size(); ++i) {
        // Strictly rising allows gaps but no duplicate or reordered record: 5 followed by 9 means
        // that 6, 7 and 8 were dropped.
        ASSERT_GT(trace.calls[i].fixed.callIndex, trace.calls[i - 1].fixed.callIndex);
    }
    EXPECT_LT(trace.calls.back().fixed.callIndex, made);
}

// Run with QVX_TRACE_DMA_WORDS=256.
TEST_F(Tracer, TransfersBeyondTheLimitKeepTheirChecksumAndEnds) {
    DeviceObject device = OpenFirstBoard();
    ASSERT_EQ(OpenChannel(device), kApiSuccess);
    // Exactly at the limit, which shows that it is inclusive: 256 words are kept whole and need no
    // summary.
    std::vector<uint32_t> small(256);
    std::vector<uint32_t> large(1024);
    ASSERT_EQ(Transfer(device, small), kApiSuccess);
    ASSERT_EQ(Transfer(device, large), kApiSuccess);
    TraceContents trace;
    // Find, open and channel open are calls 0 to 2, so the small transfer is call 3 and the large
    // one call 4.
    ASSERT_TRUE(WaitForTrace(trace, [](const TraceContents& t) { return t.calls.size() == 5; }));
    const CallRecord& kept = trace.calls[3];
    EXPECT_EQ(kept.dmaWords, small);
    EXPECT_FALSE(kept.Has(SectionKind::kDmaSummary));
    const CallRecord& summed = trace.calls[4];
    ASSERT_TRUE(summed.Has(SectionKind::kDmaSummary));
    EXPECT_FALSE(summed.Has(SectionKind::kDmaWords));
    EXPECT_EQ(summed.dmaSummary.wordCount, 1024u);
    // Computed afresh from the caller's buffer, all 4096 bytes of it, so the buffer must stay
    // untouched after the transfer.
    EXPECT_EQ(summed.dmaSummary.crc32, Crc32(large.data(), large.size() * 4));
    EXPECT_EQ(summed.dmaSummary.firstWord, large.front());
    EXPECT_EQ(summed.dmaSummary.lastWord, large.back());
    EXPECT_EQ(summed.dmaSummary.reason, static_cast<uint32_t>(SummaryReason::kBeyondLimit));
    // If both ends held the same word, a summary with firstWord and lastWord swapped would pass
    // the checks above.
    EXPECT_NE(large.front(), large.back()) << "the pattern should tell the ends apart";
}

// Run with QVX_TRACE_DMA_BUFFERS=0: no buffer can take the words while the writer is
// behind, so even a short transfer is summed, and says why.
TEST_F(Tracer, WordsWithoutAFreeBufferAreSummed) {
    DeviceObject device = OpenFirstBoard();
    ASSERT_EQ(OpenChannel(device), kApiSuccess);
    std::vector<uint32_t> words(64);
    ASSERT_EQ(Transfer(device, words), kApiSuccess);
    TraceContents trace;
    ASSERT_TRUE(WaitForTrace(trace, [](const TraceContents& t) { return t.calls.size() == 4; }));
    const CallRecord& summed = trace.calls[3];
    ASSERT_TRUE(summed.Has(SectionKind::kDmaSummary));
    EXPECT_EQ(summed.dmaSummary.reason, static_cast<uint32_t>(SummaryReason::kNoRoom));
    EXPECT_EQ(summed.dmaSummary.crc32, Crc32(words.data(), words.size() * 4));
    EXPECT_EQ(summed.dmaSummary.wordCount, 64u);
}

// ZR_TraceTarget names the simulator by its full path, the module the control functions came
// from.
TEST_F(Tracer, NamesTheLibraryItForwardsTo) {
    const std::string path = loader::TraceTargetPath(api_.library);
    const std::string file = Setting("QVX_TRACE_TARGET");
    const std::string name = file.substr(file.find_last_of("/\\") + 1);
    ASSERT_GT(path.size(), name.size());
    EXPECT_EQ(path.substr(path.size() - name.size()), name);
    EXPECT_TRUE(path[0] == '/' || (path.size() > 2 && path[1] == ':')) << path << " is not full";
    EXPECT_EQ(loader::LoadedLibraryAt(path), api_.target);
}

// Run with QVX_TRACE_TARGET naming no library: calls fail with the tracer's own status, are
// traced, and the trace says why.
TEST_F(Tracer, WithoutItsLibraryEveryCallFailsAndIsTraced) {
    DeviceKey key{};
    EXPECT_EQ(api_.DeviceFind(&key, 0), 0xFFFFFFFFu);
    EXPECT_EQ(api_.target, nullptr);
    EXPECT_EQ(loader::TraceTargetPath(api_.library), "") << "ZR_TraceTarget named a library";
    TraceContents trace;
    ASSERT_TRUE(WaitForTrace(trace, [](const TraceContents& t) { return t.calls.size() == 1; }));
    EXPECT_EQ(trace.calls[0].fixed.status, 0xFFFFFFFFu);
    EXPECT_EQ(trace.target.payload.loaded, 0u);
    EXPECT_EQ(trace.target.path, Setting("QVX_TRACE_TARGET"));
}

}  // namespace
}  // namespace qvx::trace
