// Fault injection, call delays, call counts and the call log.
#include <chrono>
#include <cstring>
#include <string>

#include "sim_fixture.h"

namespace simtest {
namespace {

// Arms faults, delays and the call log of the simulated driver, then makes ordinary driver calls
// and checks what they return and what was recorded. A fault counts down over matching calls and
// replaces the result of the call it strikes, while the log still records that call. Tests that
// look at log entry 0 clear the log after their setup calls, so that the call under test comes
// first. The injected codes differ from kApiSuccess, which lets a failure be traced to the fault
// that caused it.
constexpr uint32_t kInjected = 0x777;

// A countdown of 1 strikes the very next call and 0 arms nothing, even with persistent set.
// Without persistent the fault strikes once; with it, each later call fails as well.
struct CountdownCase {
    uint32_t countdown;
    bool persistent;
    const char* outcomes;  // of the next five calls: S success, F injected
};

class FaultCountdown : public SimulatorTest, public ::testing::WithParamInterface<CountdownCase> {};

// Builds one letter per call and compares the whole string, so a fault that strikes early, late or
// too often shows its position. Countdown 3 without persistent gives SSFSS: two reads pass, the
// third fails, and the last two pass again.
TEST_P(FaultCountdown, StrikesTheCountedCalls) {
    const CountdownCase& c = GetParam();
    DeviceObject board = Open(kFirstBoard);
    Sim_InjectFault(SIM_BAR_READ, c.countdown, c.persistent ? 1 : 0, kInjected);
    std::string outcomes;
    for (int call = 0; call < 5; ++call) {
        uint32_t value = 0;
        const uint32_t status = ReadRegister(board, kBoardControl, &value);
        // Any status that is neither success nor the injected code becomes '?', which matches no
        // expected string.
        outcomes += status == kApiSuccess ? 'S' : status == kInjected ? 'F' : '?';
    }
    EXPECT_EQ(outcomes, c.outcomes)
        << "countdown " << c.countdown << ", persistent " << c.persistent;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultCountdown,
                         ::testing::Values(CountdownCase{1, false, "FSSSS"},
                                           CountdownCase{3, false, "SSFSS"},
                                           CountdownCase{2, true, "SFFFF"},
                                           CountdownCase{0, true, "SSSSS"}));

using FaultInjection = SimulatorTest;

TEST_F(FaultInjection, AnInjectedCallHasNoEffectButIsCountedAndLogged) {
    DeviceObject board = Open(kFirstBoard);
    // Clearing also resets the call counts, so the write below is both entry 0 and the only
    // counted write.
    Sim_ClearCallLog();
    Sim_InjectFault(SIM_BAR_WRITE, 1, 0, kInjected);
    EXPECT_EQ(WriteRegister(board, 0x40, 0x1234), kInjected);
    EXPECT_EQ(Sim_PeekRegister(kFirstBoard, 0x40), 0u);
    EXPECT_EQ(Sim_CallCount(SIM_BAR_WRITE), 1u);
    SimCall call{};
    ASSERT_EQ(Sim_GetCall(0, &call), 1);
    EXPECT_EQ(call.status, kInjected);
    // Argument 5 holds the value that was to be written, logged although the register stayed 0.
    EXPECT_EQ(call.args[5], 0x1234u);

    // An injected find leaves the key as it came.
    Sim_InjectFault(SIM_DEVICE_FIND, 1, 0, kInjected);
    DeviceKey key;
    // The 0xFF fill makes any byte written by the struck call visible.
    std::memset(key.bytes, 0xFF, sizeof key.bytes);
    EXPECT_EQ(PlxPci_DeviceFind(&key, 0), kInjected);
    for (uint8_t byte : key.bytes) ASSERT_EQ(byte, 0xFF);
}

TEST_F(FaultInjection, AnyCallCountdownSpansFunctions) {
    DeviceObject board = Open(kFirstBoard);
    // The count runs over calls of every function: the read is call 1 and passes, the write is
    // call 2 and gets 0x999.
    Sim_InjectFaultAnyCall(2, 0x999);
    uint32_t value = 0;
    EXPECT_EQ(ReadRegister(board, kBoardControl, &value), kApiSuccess);
    EXPECT_EQ(WriteRegister(board, 0x40, 1), 0x999u);
    DeviceKey key = FindKey(0);  // the any-call fault has struck once and is spent
    EXPECT_EQ(key.bytes[kKeyBus], 0x1A);
}

TEST_F(FaultInjection, FunctionFaultWinsWhenBothStrike) {
    DeviceObject board = Open(kFirstBoard);
    Sim_InjectFaultAnyCall(1, 0x999);
    Sim_InjectFault(SIM_BAR_READ, 1, 0, kInjected);
    uint32_t value = 0;
    EXPECT_EQ(ReadRegister(board, kBoardControl, &value), kInjected);
    // Success here shows that the first read used up both faults; the any-call fault was not kept
    // back for the second read.
    EXPECT_EQ(ReadRegister(board, kBoardControl, &value), kApiSuccess);
}

TEST_F(FaultInjection, ClearFaultsDisarmsEverything) {
    DeviceObject board = Open(kFirstBoard);
    // Either of these two faults alone would make the read below fail, so its success needs both
    // to be gone.
    Sim_InjectFault(SIM_BAR_READ, 1, 1, kInjected);
    Sim_InjectFaultAnyCall(1, 0x999);
    Sim_ClearFaults();
    uint32_t value = 0;
    EXPECT_EQ(ReadRegister(board, kBoardControl, &value), kApiSuccess);
}

TEST_F(FaultInjection, DelaySleepsBeforeTheCall) {
    DeviceObject board = Open(kFirstBoard);
    Sim_SetCallDelay(SIM_BAR_READ, 40);
    uint32_t value = 0;
    // The clock starts after the board is open, so only the read is timed. Only a lower bound is
    // checked, because a busy machine may take longer than 40 ms.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadRegister(board, kBoardControl, &value), kApiSuccess);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
}

using CallLog = SimulatorTest;

TEST_F(CallLog, RegisterWriteAndReadArguments) {
    DeviceObject board = Open(kSecondBoard);
    Sim_ClearCallLog();
    ASSERT_EQ(WriteRegister(board, 0x40, 0xA5A5F00D), kApiSuccess);
    uint32_t value = 0;
    ASSERT_EQ(ReadRegister(board, 0x40, &value), kApiSuccess);

    ASSERT_EQ(Sim_CallLogSize(), 2u);
    // One array serves both calls, since the read must log the value it returned where the write
    // logs the value it was given. The first five entries are BAR space, offset, byte count,
    // access code and final flag.
    const uint32_t expected[7] = {2, 0x40, 4, 2, 0, 0xA5A5F00D, 1};
    const SimFunction functions[2] = {SIM_BAR_WRITE, SIM_BAR_READ};
    for (uint32_t i = 0; i < 2; ++i) {
        SimCall call{};
        ASSERT_EQ(Sim_GetCall(i, &call), 1);
        EXPECT_EQ(call.function, functions[i]);
        EXPECT_EQ(call.device, kSecondBoard);
        EXPECT_EQ(call.status, kApiSuccess);
        for (int a = 0; a < 7; ++a)
            EXPECT_EQ(call.args[a], expected[a]) << "call " << i << " arg " << a;
    }
}

TEST_F(CallLog, DmaTransferArguments) {
    DeviceObject board = Open(kFirstBoard);
    DmaChannelProperties properties = LibraryDmaProperties();
    ASSERT_EQ(PlxPci_DmaChannelOpen(&board, 1, &properties), kApiSuccess);
    // Opening the channel is logged too; clearing here makes the transfer entry 0.
    Sim_ClearCallLog();
    uint32_t words[8] = {};
    DmaTransferDescriptor descriptor{};
    descriptor.userAddress = reinterpret_cast<uintptr_t>(words);
    descriptor.reserved = 0x5;
    descriptor.localAddress = kOutputDataPort;
    descriptor.byteCount = sizeof words;
    descriptor.direction = kDirectionToBoard;
    // The halves differ, 3 above and 2000 below, so swapped or dropped halves would show in the
    // last two arguments.
    const uint64_t timeout = (uint64_t{3} << 32) | 2000;
    ASSERT_EQ(PlxPci_DmaTransferUserBuffer(&board, 1, &descriptor, timeout), kApiSuccess);

    SimCall call{};
    ASSERT_EQ(Sim_GetCall(0, &call), 1);
    EXPECT_EQ(call.function, SIM_DMA_TRANSFER);
    EXPECT_EQ(call.device, kFirstBoard);
    // Widening to 64 bits keeps the shift by 32 below defined even where pointers have 32 bits.
    const uint64_t address = reinterpret_cast<uintptr_t>(words);
    const uint32_t expected[9] = {1,
                                  static_cast<uint32_t>(address),
                                  static_cast<uint32_t>(address >> 32),
                                  0x5,
                                  kOutputDataPort,
                                  32,
                                  kDirectionToBoard,
                                  2000,
                                  3};
    for (int a = 0; a < 9; ++a) EXPECT_EQ(call.args[a], expected[a]) << "arg " << a;
}

// A call on an object that was never opened belongs to no board, so it is logged with device -1.
// Sim_GetCall returns 0 for an index past the end and for a null output.
TEST_F(CallLog, RefusedCallsAreLoggedWithTheirStatus) {
    Sim_ClearCallLog();
    DeviceObject never{};
    uint32_t value = 0;
    EXPECT_EQ(ReadRegister(never, kBoardControl, &value),
              static_cast<uint32_t>(SIM_STATUS_INVALID_OBJECT));
    SimCall call{};
    ASSERT_EQ(Sim_GetCall(0, &call), 1);
    EXPECT_EQ(call.device, -1);
    EXPECT_EQ(call.status, static_cast<uint32_t>(SIM_STATUS_INVALID_OBJECT));
    EXPECT_EQ(Sim_GetCall(1, &call), 0);
    EXPECT_EQ(Sim_GetCall(0, nullptr), 0);
}

TEST_F(CallLog, KeepsTheFirstCallsAndCountsThemAll) {
    const uint32_t capacity = 65536;
    DeviceKey key;
    // Ten calls more than the log can hold. The totals checked below are exact only because the
    // log is empty when the test starts.
    for (uint32_t i = 0; i < capacity + 10; ++i) PlxPci_DeviceFind(&key, i % 4);
    EXPECT_EQ(Sim_CallLogSize(), capacity);
    EXPECT_EQ(Sim_TotalCallCount(), capacity + 10);
    EXPECT_EQ(Sim_CallCount(SIM_DEVICE_FIND), capacity + 10);
    SimCall last{};
    ASSERT_EQ(Sim_GetCall(capacity - 1, &last), 1);
    // Entry 65535 must come from call 65535, whose index argument is 3. A log that dropped its
    // oldest entries would hold call 65545 there, with index 1.
    EXPECT_EQ(last.args[0], (capacity - 1) % 4);

    Sim_ClearCallLog();
    EXPECT_EQ(Sim_CallLogSize(), 0u);
    EXPECT_EQ(Sim_TotalCallCount(), 0u);
    EXPECT_EQ(Sim_CallCount(SIM_DEVICE_FIND), 0u);
}

}  // namespace
}  // namespace simtest
