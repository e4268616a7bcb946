// Interrupt control and notification: InterruptControl before, arguments, value written,
// bridge request and result, one table per operation; then notification end to end.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "board_registers.h"
#include "platform/os_services.h"
#include "test_support.h"

namespace qvx::test {
namespace {

// The exports are called with kBoard, while the simulator is poked and queried with kDevice. Both
// name the same board, one counted from 1 and the other from 0, so they must change together.
constexpr int32_t kBoard = 1;  // sim device 0
constexpr int32_t kDevice = 0;
using board_regs::kInterruptControl;
// The fault tests expect this code back from the error cluster, which shows that the reported code
// is the simulator's own and not one the library put in its place.
constexpr uint32_t kInjected = 0x2D1;

// Test names from the table's name column.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& param) {
    // Google Test needs names that are unique within a suite and made of letters, digits and
    // underscores, so a new table row must keep to that.
    return param.param.name;
}

// Checks the one register write the call made, or that it made none.
void ExpectWritten(std::optional<uint32_t> written) {
    std::vector<SimCall> writes = CallsOf(SIM_BAR_WRITE);
    if (!written) {
        // The message indexes writes[0], which is evaluated only once the check has failed, when
        // the list holds at least one element.
        EXPECT_TRUE(writes.empty()) << "unexpected write of 0x" << std::hex << writes[0].args[5];
        return;
    }
    // A fatal check in a helper ends the helper alone: it guards the indexing below, while the
    // calling test goes on with its other checks.
    ASSERT_EQ(writes.size(), 1u);
    // In a logged register write, argument 1 is the register and argument 5 the value.
    EXPECT_EQ(writes[0].args[1], kInterruptControl);
    EXPECT_EQ(writes[0].args[5], *written)
        << std::hex << "written 0x" << writes[0].args[5] << ", expected 0x" << *written;
}

// Checks the one bridge call of the function (byte 4 only, the other bytes zero), or none.
void ExpectBridge(SimFunction function, std::optional<uint32_t> byte4) {
    std::vector<SimCall> calls = CallsOf(function);
    if (!byte4) {
        EXPECT_TRUE(calls.empty())
            << "unexpected bridge call, byte 4 = 0x" << std::hex << calls[0].args[1];
        return;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[0], 0u);
    EXPECT_EQ(calls[0].args[1], *byte4)
        << std::hex << "byte 4 = 0x" << calls[0].args[1] << ", expected 0x" << *byte4;
    EXPECT_EQ(calls[0].args[2], 0u);
}

class Interrupts : public SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        OpenDefaultBoards();
    }
    void Before(uint32_t value) {
        Sim_PokeRegister(kDevice, kInterruptControl, value);
        // The log is cleared last, so that the calls checked afterwards belong to the operation
        // under test and not to the set-up.
        Sim_ClearCallLog();
    }
};

// An empty optional means that the write or bridge call must not happen at all, which is not the
// same as a value of 0. The result of a local request is the SourceSelect fields of the value
// written, so 0x813 gives 0x013; a DMA request returns its selection unchanged, even -5.
struct EnableCase {
    const char* name;
    uint32_t before;
    int32_t selection, dmaFlag, bridgeFlag;
    std::optional<uint32_t> written;
    std::optional<uint32_t> bridgeByte;
    int32_t result;
};

// Each of the three low hex digits is one group: its low three bits select the source, its top bit
// is the flag. Selection 0x013 names groups 0 and 1, so 0x8A2 becomes 0x813. A digit of 8 is only
// a flag bit and names no group here, yet the register is still written, with its old value. The
// bridge byte has bit 0 set in each request, plus 0x04 for local, 0x40 for DMA 0 or 0x80 for DMA
// 1.
const EnableCase kEnableCases[] = {
    // Groups 0 and 1 named: rewritten whole (group 1's flag written 0); group 2 kept.
    {"LocalNamesTwoGroups", 0x8A2, 0x013, 0, 1, 0x813, 0x05, 0x013},
    {"LocalSelectionZero", 0x8A2, 0x000, 0, 1, 0x8A2, 0x05, 0x022},
    {"LocalSelectionOnlyAFlagBit", 0x8A2, 0x008, 0, 1, 0x8A2, 0x05, 0x022},
    {"LocalKeepsBits12To31", 0xABC008A2, 0x300, 0, 1, 0xABC003A2, 0x05, 0x322},
    {"LocalWithoutBridge", 0x8A2, 0x013, 0, 0, 0x813, std::nullopt, 0x013},
    {"Dma1", 0x8A2, 2, 1, 1, std::nullopt, 0x81, 2},
    {"Dma0", 0x8A2, 0, 1, 1, std::nullopt, 0x41, 0},
    {"AnyNonZeroDmaFlag", 0x8A2, -5, 7, 1, std::nullopt, 0x81, -5},
    {"DmaWithoutBridgeDoesNothing", 0x8A2, 2, 1, 0, std::nullopt, std::nullopt, 2},
};

class Enable : public Interrupts, public ::testing::WithParamInterface<EnableCase> {};

TEST_P(Enable, RewritesNamedGroupsAndAsksTheBridge) {
    const EnableCase& c = GetParam();
    Before(c.before);
    TestCluster error;
    EXPECT_EQ(QVX_EnableInterrupt(kBoard, c.selection, c.dmaFlag, c.bridgeFlag, error), c.result);
    EXPECT_FALSE(error.failed()) << error.text();
    // Only a local request reads the register; a DMA request leaves it alone and goes to the
    // bridge.
    EXPECT_EQ(Sim_CallCount(SIM_BAR_READ), c.written ? 1u : 0u);
    ExpectWritten(c.written);
    ExpectBridge(SIM_INTERRUPT_ENABLE, c.bridgeByte);
}

INSTANTIATE_TEST_SUITE_P(Table, Enable, ::testing::ValuesIn(kEnableCases), CaseName<EnableCase>);

struct DisableCase {
    const char* name;
    uint32_t before;
    int32_t selection, dmaFlag;
    std::optional<uint32_t> written;
    std::optional<uint32_t> bridgeByte;
};

// Unlike in enable, any bit of a digit names its group, the flag bit included: selection 0x080
// clears all of group 1 and turns 0x8A2 into 0x802. The local source is switched off with 0x04
// only when the whole 32-bit value written is zero. DMA requests skip the register and carry 0x40
// or 0x80 without bit 0.
const DisableCase kDisableCases[] = {
    // A register left non-zero keeps the local interrupt on at the bridge.
    {"FlagBitNamesGroup0", 0x019, 0x008, 0, 0x010, std::nullopt},
    {"LastSelectingGroup", 0x009, 0x001, 0, 0x000, 0x04},
    {"Group1ByItsFlag", 0x8A2, 0x080, 0, 0x802, std::nullopt},
    {"AllGroups", 0xFFF, 0x111, 0, 0x000, 0x04},
    {"Bits12To31CountAsNonZero", 0x1000F00, 0xF00, 0, 0x1000000, std::nullopt},
    {"NothingNamedOnZero", 0x000, 0x000, 0, 0x000, 0x04},
    {"Dma0", 0x8A2, 0, 1, std::nullopt, 0x40},
    {"Dma1", 0x8A2, 3, 1, std::nullopt, 0x80},
    {"AnyNonZeroDmaFlag", 0x8A2, 1, -1, std::nullopt, 0x80},
};

class Disable : public Interrupts, public ::testing::WithParamInterface<DisableCase> {};

TEST_P(Disable, ClearsNamedGroupsAndSwitchesOffAtTheBridgeOnlyWhenNothingIsLeft) {
    const DisableCase& c = GetParam();
    Before(c.before);
    TestCluster error;
    // Without a bridge call the result is the register write's, 512 here.
    EXPECT_EQ(QVX_DisableInterrupt(kBoard, c.selection, c.dmaFlag, error), 512);
    EXPECT_FALSE(error.failed()) << error.text();
    ExpectWritten(c.written);
    ExpectBridge(SIM_INTERRUPT_DISABLE, c.bridgeByte);
}

INSTANTIATE_TEST_SUITE_P(Table, Disable, ::testing::ValuesIn(kDisableCases), CaseName<DisableCase>);

struct StatusCase {
    const char* name;
    uint32_t before;
    int32_t mask;
    std::optional<uint32_t> written;
    int32_t result;
};

// The result is the register limited to the mask and to the flag bits 0x888, and the write is the
// register without those flags. With 0x8A2 and mask 0x080 the result is 0x080 and 0x822 is
// written, so group 2's flag, which was not polled, goes back as 1. If no polled flag is set,
// nothing is written.
const StatusCase kStatusCases[] = {
    {"AllFlags", 0x8A2, 0xFFFF, 0x022, 0x880},
    {"MaskWithoutFlags", 0x8A2, 0x7, std::nullopt, 0},
    {"OneFlag", 0x8A2, 0x080, 0x822, 0x080},
    {"FlagNotSet", 0x8A2, 0x008, std::nullopt, 0},
    {"WholeRegister", 0xFFFFFFFF, -1, 0xFFFFF777, 0x888},
};

class Status : public Interrupts, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(Status, AcknowledgesExactlyThePolledFlags) {
    const StatusCase& c = GetParam();
    Before(c.before);
    TestCluster error;
    EXPECT_EQ(QVX_CheckInterruptStatus(kBoard, c.mask, error), c.result);
    EXPECT_FALSE(error.failed()) << error.text();
    // A single read means that the result and the written value come from the same snapshot. With
    // a second read, a flag raised in between could be cleared without being returned.
    EXPECT_EQ(Sim_CallCount(SIM_BAR_READ), 1u);
    ExpectWritten(c.written);
}

INSTANTIATE_TEST_SUITE_P(Table, Status, ::testing::ValuesIn(kStatusCases), CaseName<StatusCase>);

// An event that a test registers, closed at the end.
class TestEvent {
  public:
    TestEvent() : handle_(platform::CreateAutoResetEvent()) { notify_.eventHandle = Value(); }
    // A test that registered the event has to cancel it before this runs, or the registration
    // would still name a closed event.
    ~TestEvent() { platform::CloseEvent(handle_); }
    // A copy would close the same handle a second time.
    TestEvent(const TestEvent&) = delete;
    TestEvent& operator=(const TestEvent&) = delete;
    NotifyObject* notify() { return &notify_; }
    int64_t Value() const { return platform::EventHandleToNotifyValue(handle_); }
    platform::WaitResult Wait(uint32_t ms) { return platform::WaitForEvent(handle_, ms); }

  private:
    platform::EventHandle handle_;
    NotifyObject notify_{};
};

// Only a dmaFlag of exactly 1 selects a DMA source here, whereas enable and disable take any
// non-zero flag. With 2 or -1 the request is for the local interrupt, 0x04. For DMA, any non-zero
// channelSelector means channel 1, so -7 gives 0x80.
struct RegisterCase {
    int32_t channelSelector, dmaFlag;
    uint32_t byte4;
};

class Register : public Interrupts, public ::testing::WithParamInterface<RegisterCase> {};

TEST_P(Register, NamesTheSourceByDmaFlagAndChannel) {
    const RegisterCase& c = GetParam();
    TestEvent event;
    TestCluster error;
    EXPECT_EQ(
        QVX_Register_Interrupt_Notify(kBoard, event.notify(), c.channelSelector, c.dmaFlag, error),
        512);
    EXPECT_FALSE(error.failed()) << error.text();
    // The count relies on the log being empty after SetUp, since this test does not call Before.
    EXPECT_EQ(Sim_TotalCallCount(), 1u) << "registration touches no register";
    ExpectBridge(SIM_REGISTER_NOTIFICATION, c.byte4);
    SimCall call = CallsOf(SIM_REGISTER_NOTIFICATION)[0];
    EXPECT_EQ(call.args[3], static_cast<uint32_t>(event.Value()));
    // The event value travels as two 32-bit halves, low half first: 0x100000002 would give 2 and
    // then 1. It is made unsigned before the shift so that a negative value does not drag its sign
    // along.
    EXPECT_EQ(call.args[4], static_cast<uint32_t>(static_cast<uint64_t>(event.Value()) >> 32));
    EXPECT_EQ(QVX_Cancel_Interrupt_Notify(kBoard, event.notify(), error), 512);
    EXPECT_EQ(Sim_RegistrationCount(kDevice), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, Register,
                         ::testing::Values(RegisterCase{0, 1, 0x40}, RegisterCase{1, 1, 0x80},
                                           RegisterCase{-7, 1, 0x80}, RegisterCase{0, 0, 0x04},
                                           RegisterCase{1, 2, 0x04}, RegisterCase{1, -1, 0x04}));

TEST_F(Interrupts, RegisteredEventIsSetWhenTheSelectedSourceOccurs) {
    TestEvent event;
    TestCluster error;
    ASSERT_EQ(QVX_EnableInterrupt(kBoard, 0x100, 0, 1, error), 0x100);
    ASSERT_EQ(QVX_Register_Interrupt_Notify(kBoard, event.notify(), 0x100, 0, error), 512);
    Sim_RaiseSource(kDevice, 2);
    EXPECT_EQ(event.Wait(5000), platform::WaitResult::Signalled);
    // The mask asks for all three flags, so 0x800 also shows that groups 0 and 1 stayed quiet. The
    // poll clears the flag it returns.
    EXPECT_EQ(QVX_CheckInterruptStatus(kBoard, 0x888, error), 0x800);
    EXPECT_EQ(QVX_Cancel_Interrupt_Notify(kBoard, event.notify(), error), 512);
    EXPECT_EQ(QVX_DisableInterrupt(kBoard, 0x100, 0, error), 512);
    // Group 2 was the only group selected, so disabling it leaves the register zero and the local
    // interrupt goes off at the bridge as well.
    EXPECT_EQ(Sim_BridgeEnables(kDevice), 0u);
    EXPECT_FALSE(error.failed()) << error.text();
}

TEST_F(Interrupts, EachRequestStartsFromAZeroedRecord) {
    TestCluster error;
    QVX_EnableInterrupt(kBoard, 1, 1, 1, error);  // DMA 1
    QVX_EnableInterrupt(kBoard, 0x1, 0, 1, error);
    QVX_DisableInterrupt(kBoard, 0, 1, error);  // DMA 0
    std::vector<SimCall> enables = CallsOf(SIM_INTERRUPT_ENABLE);
    ASSERT_EQ(enables.size(), 2u);
    // Bits left from the DMA 1 request would turn 0x05 into 0x85.
    EXPECT_EQ(enables[1].args[1], 0x05u) << "the DMA 1 bit survived into the local request";
    std::vector<SimCall> disables = CallsOf(SIM_INTERRUPT_DISABLE);
    ASSERT_EQ(disables.size(), 1u);
    EXPECT_EQ(disables[0].args[1], 0x40u) << "HostEnable or a source survived into the disable";
    // Bit 0 is the local interrupt and bit 2 is DMA 1. DMA 0 was never enabled, so its disable
    // takes nothing away.
    EXPECT_EQ(Sim_BridgeEnables(kDevice), 0x5u) << "local and DMA 1 should remain enabled";
}

TEST_F(Interrupts, BridgeFailuresAreReportedUnderTheOperationsText) {
    struct Case {
        SimFunction function;
        const char* text;
        int32_t (*call)(ErrorCluster*, NotifyObject*);
        bool returnsStatusResult;  // false: the result is not a success code at all
    };
    // The lambdas capture nothing, which lets them convert to the plain function pointer in Case.
    // The disable row uses the DMA path, because a local disable asks the bridge only when the
    // register ends up zero.
    const Case cases[] = {
        {SIM_INTERRUPT_ENABLE, "Enable Interrupt ",
         [](ErrorCluster* e, NotifyObject*) { return QVX_EnableInterrupt(kBoard, 0x11, 0, 1, e); },
         false},
        {SIM_INTERRUPT_DISABLE, "Disable Interrupt ",
         [](ErrorCluster* e, NotifyObject*) { return QVX_DisableInterrupt(kBoard, 0, 1, e); },
         true},
        {SIM_REGISTER_NOTIFICATION, "Register Notify ",
         [](ErrorCluster* e, NotifyObject* n) {
             return QVX_Register_Interrupt_Notify(kBoard, n, 0, 0, e);
         },
         true},
        {SIM_CANCEL_NOTIFICATION, "Cancel Notify ",
         [](ErrorCluster* e, NotifyObject* n) { return QVX_Cancel_Interrupt_Notify(kBoard, n, e); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TestEvent event;
        TestCluster error;
        Sim_InjectFault(c.function, 1, 0, kInjected);
        const int32_t result = c.call(error, event.notify());
        if (c.returnsStatusResult) {
            EXPECT_NE(result, 512);
        } else {
            EXPECT_EQ(result, 0x11) << "enable returns the SourceSelect fields whatever the bridge";
        }
        EXPECT_EQ(error.text(), c.text);
        // In the cancel row the event was never registered, so this code, and not the
        // not-registered status, shows that the injected fault was what answered.
        EXPECT_EQ(error.code(), static_cast<int32_t>(kInjected));
    }
}

TEST_F(Interrupts, CancellingWhatIsNotRegisteredReportsTheStatus) {
    TestEvent event;
    TestCluster error;
    EXPECT_NE(QVX_Cancel_Interrupt_Notify(kBoard, event.notify(), error), 512);
    EXPECT_EQ(error.text(), "Cancel Notify ");
    EXPECT_EQ(error.code(), SIM_STATUS_NOT_REGISTERED);
}

TEST_F(Interrupts, FailedRegisterAccessDoesNotEndTheSequence) {
    Before(0x011);
    TestCluster error;
    Sim_InjectFault(SIM_BAR_READ, 1, 0, kInjected);
    Sim_InjectFault(SIM_BAR_WRITE, 1, 0, kInjected + 1);
    // The read gave no value, so the cleared register is zero: the bridge is asked too.
    EXPECT_EQ(QVX_DisableInterrupt(kBoard, 0x1, 0, error), 512);
    EXPECT_EQ(Sim_CallCount(SIM_BAR_WRITE), 1u);
    ExpectBridge(SIM_INTERRUPT_DISABLE, 0x04);
    // Both accesses failed, and the cluster holds the later failure: the write's text and code
    // have replaced the read's.
    EXPECT_EQ(error.text(), "Write Local ");
    EXPECT_EQ(error.code(), static_cast<int32_t>(kInjected + 1));

    Sim_ClearCallLog();
    TestCluster enableError;
    Sim_InjectFault(SIM_BAR_READ, 1, 0, kInjected);
    EXPECT_EQ(QVX_EnableInterrupt(kBoard, 0x010, 0, 1, enableError), 0x010);
    EXPECT_EQ(Sim_CallCount(SIM_BAR_WRITE), 1u);
    ExpectBridge(SIM_INTERRUPT_ENABLE, 0x05);
    // The write and the bridge call after the failed read succeeded, and success does not wipe an
    // error already recorded.
    EXPECT_EQ(enableError.text(), "Read Local ");
}

TEST_F(Interrupts, NullNotifyObjectIsRefusedBeforeTheBoardAccessLibrary) {
    TestCluster registerError, cancelError;
    EXPECT_NE(QVX_Register_Interrupt_Notify(kBoard, nullptr, 0, 0, registerError), 512);
    EXPECT_NE(QVX_Cancel_Interrupt_Notify(kBoard, nullptr, cancelError), 512);
    EXPECT_EQ(registerError.code(), 513);
    EXPECT_EQ(registerError.text(), "Register Notify ");
    EXPECT_EQ(cancelError.code(), 513);
    EXPECT_EQ(cancelError.text(), "Cancel Notify ");
    EXPECT_EQ(Sim_TotalCallCount(), 0u);
}

TEST_F(Interrupts, BoardNumbersOutsideOneToTenAreRefused) {
    TestEvent event;
    // 0 and 11 lie just outside the two ends of the range, and INT32_MIN is the value for which
    // computing board - 1 would overflow.
    for (int32_t board : {0, 11, -1, INT32_MIN}) {
        SCOPED_TRACE(board);
        TestCluster e1, e2, e3, e4, e5;
        // Enable and status return register bits, not a success code, so for them a refusal gives
        // 0 and only the cluster tells it from an ordinary zero.
        EXPECT_EQ(QVX_EnableInterrupt(board, 0x11, 0, 1, e1), 0);
        EXPECT_NE(QVX_DisableInterrupt(board, 0x11, 0, e2), 512);
        EXPECT_EQ(QVX_CheckInterruptStatus(board, 0x888, e3), 0);
        EXPECT_NE(QVX_Register_Interrupt_Notify(board, event.notify(), 0, 0, e4), 512);
        EXPECT_NE(QVX_Cancel_Interrupt_Notify(board, event.notify(), e5), 512);
        for (TestCluster* error : {&e1, &e2, &e3, &e4, &e5}) {
            EXPECT_EQ(error->code(), 518);
            EXPECT_EQ(error->text(), "Invalid Board Number ");
        }
    }
    EXPECT_EQ(Sim_TotalCallCount(), 0u) << "a refused board number reached the board";
}

}  // namespace
}  // namespace qvx::test
