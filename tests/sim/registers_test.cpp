// The board's register file through BAR space 2: what each register stores, what writes do
// to the board, and the driver's checks of the access arguments.
#include <chrono>
#include <cstring>
#include <ostream>
#include <thread>
#include <vector>

#include "sim_fixture.h"

namespace simtest {
namespace {

// Checks the simulated register file from both sides: driver calls read and write it, while peeks
// and pokes look at it or set it up directly. One table gives the value before a write, the value
// written and the value read back; further tests cover effects on the FIFOs, the reset and the
// channel order. A second table drives reads and writes with bad arguments and demands that a
// refused call changes nothing. Most tests idle the board first or stop it after a fill, so that
// arriving samples do not disturb the counts.
struct RegisterCase {
    const char* what;
    uint32_t offset;
    uint32_t before;   // poked raw
    uint32_t written;  // through BAR space 2
    uint32_t after;    // read back through BAR space 2
};

// Bits that trigger an action are not kept: 0x1234C321 written to the output control reads back as
// 0x12344321, without bit 15. A request flag survives only if it was set and is written 1. Writing
// 0x833 over 0x8A2 therefore keeps flag 0x800, clears flag 0x080 and takes both new selects.
const RegisterCase kRegisterCases[] = {
    {"BoardControl stores modes and plain bits", kBoardControl, 0x0, 0xFFFF1F05, 0xFFFF1F05},
    {"AutocalStatus ignores a write of 1", kBoardControl, 0x0, kAutocalStatus, 0x0},
    {"AutocalStatus ignores a write of 0", kBoardControl, kAutocalStatus, 0x0, kAutocalStatus},
    {"AutocalStart reads 1 while calibrating", kBoardControl, 0x0, kAutocalStart, kAutocalStart},
    {"BoardInitialize restores power-up", kBoardControl, 0x0106, 0x8106, 0x0001},
    {"RequestFlags written 0 are cleared", kInterruptControl, 0x8A2, 0x000, 0x000},
    {"RequestFlags written 1 stay as they were", kInterruptControl, 0x8A2, 0x8AA, 0x8A2},
    {"one RequestFlag cleared, SourceSelects replaced", kInterruptControl, 0x8A2, 0x833, 0x833},
    {"InterruptControl bits 12-31 are storage", kInterruptControl, 0x0, 0xABCDE000, 0xABCDE000},
    {"InputBufferClear reads 0", kInputBufferControl, 0x3FF, 0x83FF, 0x3FF},
    {"InputThreshold and bits 16-31 stored", kInputBufferControl, 0x0, 0xFFFF7FFF, 0xFFFF7FFF},
    {"OutputBufferClear reads 0", kOutputBufferControl, 0x0, 0x1234C321, 0x12344321},
    {"ActiveChannelControl is storage", kActiveChannelControl, 0x0, 0xFFFFFFFF, 0xFFFFFFFF},
    {"InputDataPort ignores writes, reads 0 when empty", kInputDataPort, 0x0, 0x1234, 0x0},
    {"OutputDataPort reads 0", kOutputDataPort, 0x0, 0x5678, 0x0},
    {"unnamed offset 16 is storage", 16, 0x0, 0xDEADBEEF, 0xDEADBEEF},
    {"last offset 252 is storage", 252, 0x1, 0xCAFEF00D, 0xCAFEF00D},
};

// GoogleTest finds this by argument lookup and prints the row's description in place of its raw
// bytes.
void PrintTo(const RegisterCase& c, std::ostream* os) { *os << c.what; }

class RegisterSemantics : public SimulatorTest,
                          public ::testing::WithParamInterface<RegisterCase> {};

// Sets the old value, writes through the bus, and compares what the bus then reads with the table.
TEST_P(RegisterSemantics, WriteThenRead) {
    const RegisterCase& c = GetParam();
    DeviceObject board = Open(kFirstBoard);
    MakeIdle(board);
    Sim_SetAutocal(kFirstBoard, 60000, 1);  // a started calibration outlasts the test
    // A poke bypasses the write rules, so it can set bits such as AutocalStatus that a bus write
    // would ignore.
    Sim_PokeRegister(kFirstBoard, c.offset, c.before);
    ASSERT_EQ(WriteRegister(board, c.offset, c.written), kApiSuccess);
    // No row expects this filler, so a read that reported success without storing a value would
    // fail.
    uint32_t value = 0xCCCCCCCC;
    ASSERT_EQ(ReadRegister(board, c.offset, &value), kApiSuccess);
    EXPECT_EQ(value, c.after) << std::hex << c.what << ": offset 0x" << c.offset << ", before 0x"
                              << c.before << ", written 0x" << c.written;
}

INSTANTIATE_TEST_SUITE_P(Registers, RegisterSemantics, ::testing::ValuesIn(kRegisterCases));

using RegisterEffects = SimulatorTest;

TEST_F(RegisterEffects, PowerUpValues) {
    EXPECT_EQ(Sim_PeekRegister(kFirstBoard, kBoardControl), 0x0001u);
    EXPECT_EQ(Sim_PeekRegister(kFirstBoard, kInputBufferControl), 0x03FFu);
    EXPECT_EQ(Sim_PeekRegister(kFirstBoard, kInterruptControl), 0x0u);
}

// Each read must take one word off the FIFO, in the order the words were generated. The first
// index is taken from the data, because the test does not depend on where the pattern stands.
TEST_F(RegisterEffects, InputDataPortPopsThePatternInOrder) {
    DeviceObject board = Open(kFirstBoard);
    FillThenIdle(board, kFirstBoard, 8);
    const uint32_t held = Sim_InputFifoCount(kFirstBoard);
    const uint32_t first = ReadOrZero(board, kInputDataPort);
    const uint32_t second = ReadOrZero(board, kInputDataPort);
    EXPECT_EQ(SimPatternTag(first), 1u);
    EXPECT_EQ(second, SimPatternWord(1, SimPatternIndex(first) + 1));
    EXPECT_EQ(Sim_InputFifoCount(kFirstBoard), held - 2);
}

TEST_F(RegisterEffects, InputBufferClearEmptiesTheInputFifo) {
    DeviceObject board = Open(kFirstBoard);
    FillThenIdle(board, kFirstBoard, 100);
    // Makes sure there is something to clear; an empty FIFO would pass the last check without any
    // clearing.
    ASSERT_GE(Sim_InputFifoCount(kFirstBoard), 100u);
    // The threshold 0x3FF is written along with the clear bit, since the write replaces the whole
    // register.
    ASSERT_EQ(WriteRegister(board, kInputBufferControl, 0x3FF | kInputBufferClear), kApiSuccess);
    EXPECT_EQ(Sim_InputFifoCount(kFirstBoard), 0u);
}

TEST_F(RegisterEffects, OutputPortFeedsTheOutputFifoAndClearEmptiesIt) {
    DeviceObject board = Open(kFirstBoard);
    ASSERT_EQ(WriteRegister(board, kOutputDataPort, 0x11), kApiSuccess);
    ASSERT_EQ(WriteRegister(board, kOutputDataPort, 0x22), kApiSuccess);
    uint32_t words[4] = {};
    // Asks for four words and gets 2, the number really held, so the return value has to be
    // checked before the words are used.
    ASSERT_EQ(Sim_ReadOutputFifo(kFirstBoard, words, 4), 2u);
    EXPECT_EQ(words[0], 0x11u);
    EXPECT_EQ(words[1], 0x22u);

    ASSERT_EQ(WriteRegister(board, kOutputDataPort, 0x33), kApiSuccess);
    ASSERT_EQ(WriteRegister(board, kOutputBufferControl, kOutputBufferClear), kApiSuccess);
    EXPECT_EQ(Sim_ReadOutputFifo(kFirstBoard, words, 4), 0u);
}

// Puts a mark on everything the reset should undo, resets the board, and then looks at every
// register, both FIFOs and the running calibration.
TEST_F(RegisterEffects, BoardInitializeResetsRegistersFifosAndCalibration) {
    DeviceObject board = Open(kFirstBoard);
    FillThenIdle(board, kFirstBoard, 10);
    Sim_SetSampleRate(kFirstBoard, 0);  // so the FIFO stays empty after the reset
    // Fills the registers from offset 4 to 252 with ones, so that one the reset missed cannot pass
    // for 0 or for its power-up value.
    for (uint32_t offset = 4; offset < 256; offset += 4) {
        Sim_PokeRegister(kFirstBoard, offset, 0xFFFFFFFF);
    }
    ASSERT_EQ(WriteRegister(board, kOutputDataPort, 0x44), kApiSuccess);
    Sim_SetAutocal(kFirstBoard, 30, 1);
    ASSERT_EQ(WriteRegister(board, kBoardControl, kAutocalStart), kApiSuccess);

    // The reset has to come within the 30 ms of the calibration started just above, so that it is
    // cut short and does not end by itself.
    ASSERT_EQ(WriteRegister(board, kBoardControl, kBoardInitialize), kApiSuccess);
    for (uint32_t offset = 0; offset < 256; offset += 4) {
        const uint32_t expected = offset == kBoardControl         ? 0x0001u
                                  : offset == kInputBufferControl ? 0x03FFu
                                                                  : 0u;
        EXPECT_EQ(Sim_PeekRegister(kFirstBoard, offset), expected) << "offset " << offset;
    }
    EXPECT_EQ(Sim_InputFifoCount(kFirstBoard), 0u);
    uint32_t word = 0;
    EXPECT_EQ(Sim_ReadOutputFifo(kFirstBoard, &word, 1), 0u);
    // The aborted calibration never ends: no status, no request flag.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    // The 80 ms wait is well past the calibration's 30 ms, so a completion that survived the reset
    // would have changed this register by now.
    EXPECT_EQ(Sim_PeekRegister(kFirstBoard, kBoardControl), 0x0001u);
}

// A value for kActiveChannelControl and the number of channels the board must then cycle through.
struct ChannelCase {
    uint32_t activeChannelControl;
    uint32_t channels;
};

class ChannelInterleave : public SimulatorTest,
                          public ::testing::WithParamInterface<ChannelCase> {};

// Waveform words carry their channel in bits 16-23; consecutive words walk the channels.
TEST_P(ChannelInterleave, WaveformWordsCycleThroughTheChannels) {
    const ChannelCase& c = GetParam();
    DeviceObject board = Open(kFirstBoard);
    MakeIdle(board);
    // Data mode and channel control are set while the board is idle, before the words to be
    // checked are collected.
    Sim_SetDataMode(kFirstBoard, SIM_DATA_RAMP);
    ASSERT_EQ(WriteRegister(board, kActiveChannelControl, c.activeChannelControl), kApiSuccess);
    // At least 80 words are held before the 80 reads; an empty port reads 0, which would look like
    // a word of channel 0. Even 32 channels are then walked two and a half times.
    FillThenIdle(board, kFirstBoard, 80);
    std::vector<uint32_t> words(80);
    for (uint32_t& word : words) word = ReadOrZero(board, kInputDataPort);
    // The sequence may start at any channel, so the first word sets the phase. With 12 channels
    // and a first channel of 5, word 9 must carry (5 + 9) % 12 = 2.
    const uint32_t firstChannel = (words[0] >> 16) & 0xFF;
    ASSERT_LT(firstChannel, c.channels);
    for (uint32_t i = 0; i < words.size(); ++i) {
        ASSERT_EQ((words[i] >> 16) & 0xFF, (firstChannel + i) % c.channels)
            << std::hex << "word " << i << " 0x" << words[i] << ", control 0x"
            << c.activeChannelControl;
    }
}

// Without bit 0x800 the low bits give a power of two, so 3 means 8 channels. With it the count is
// taken from bit 12 upwards and the low bits no longer matter: 12 gives 12, 40 is limited to 32,
// and 0 counts as 1.
INSTANTIATE_TEST_SUITE_P(Registers, ChannelInterleave,
                         ::testing::Values(ChannelCase{0x0, 1}, ChannelCase{0x1, 2},
                                           ChannelCase{0x2, 4}, ChannelCase{0x3, 8},
                                           ChannelCase{0x800 | (12u << 12), 12},
                                           ChannelCase{0x803 | (40u << 12), 32},
                                           ChannelCase{0x800, 1}));

// All arguments of one BAR access apart from the device, and the status that both the read and the
// write must return.
struct BarCase {
    const char* what;
    uint32_t space;
    uint32_t offset;
    uint32_t byteCount;
    uint32_t accessCode;
    uint32_t finalFlag;
    bool nullBuffer;
    uint32_t status;
};

// Each refused row differs from the first in a single argument, so the status can be traced to it.
// The file ends at 256, which makes 252 the last valid offset. 0xFFFFFFFC is aligned, and adding 4
// to it wraps to 0 in 32 bits, so a bounds check on that sum would let it through.
const BarCase kBarCases[] = {
    {"as the library calls it", 2, 0x40, 4, 2, 0, false, SIM_STATUS_SUCCESS},
    {"last register", 2, 252, 4, 2, 0, false, SIM_STATUS_SUCCESS},
    {"space 0", 0, 0x40, 4, 2, 0, false, SIM_STATUS_INVALID_ARGUMENT},
    {"space 3", 3, 0x40, 4, 2, 0, false, SIM_STATUS_INVALID_ARGUMENT},
    {"one byte", 2, 0x40, 1, 2, 0, false, SIM_STATUS_INVALID_ARGUMENT},
    {"eight bytes", 2, 0x40, 8, 2, 0, false, SIM_STATUS_INVALID_ARGUMENT},
    {"access code 0", 2, 0x40, 4, 0, 0, false, SIM_STATUS_INVALID_ARGUMENT},
    {"access code 4", 2, 0x40, 4, 4, 0, false, SIM_STATUS_INVALID_ARGUMENT},
    {"final flag 1", 2, 0x40, 4, 2, 1, false, SIM_STATUS_INVALID_ARGUMENT},
    {"null buffer", 2, 0x40, 4, 2, 0, true, SIM_STATUS_INVALID_ARGUMENT},
    {"unaligned offset", 2, 0x42, 4, 2, 0, false, SIM_STATUS_INVALID_ADDRESS},
    {"offset past the file", 2, 256, 4, 2, 0, false, SIM_STATUS_INVALID_ADDRESS},
    {"offset far past the file", 2, 0xFFFFFFFC, 4, 2, 0, false, SIM_STATUS_INVALID_ADDRESS},
};

void PrintTo(const BarCase& c, std::ostream* os) { *os << c.what; }

class BarArguments : public SimulatorTest, public ::testing::WithParamInterface<BarCase> {};

TEST_P(BarArguments, ReadChecksItsArguments) {
    const BarCase& c = GetParam();
    DeviceObject board = Open(kFirstBoard);
    Sim_PokeRegister(kFirstBoard, c.offset, 0x600DF00D);
    // Two words, so that even the eight-byte row names a buffer that is large enough.
    uint32_t buffer[2] = {0xCCCCCCCC, 0xCCCCCCCC};
    const uint32_t status =
        PlxPci_PciBarSpaceRead(&board, c.space, c.offset, c.nullBuffer ? nullptr : buffer,
                               c.byteCount, c.accessCode, c.finalFlag);
    EXPECT_EQ(status, c.status) << c.what;
    // A refused read must leave the filler in place; only a successful one may bring in the poked
    // value.
    const uint32_t expected = status == kApiSuccess ? 0x600DF00D : 0xCCCCCCCC;
    EXPECT_EQ(buffer[0], expected) << c.what;
}

// Runs the same rows as writes and looks at the register directly, since a status alone would not
// show a write that was refused but still carried out.
TEST_P(BarArguments, WriteChecksItsArgumentsAndRefusesWithoutEffect) {
    const BarCase& c = GetParam();
    DeviceObject board = Open(kFirstBoard);
    uint32_t buffer[2] = {0x12345678, 0x9ABCDEF0};
    const uint32_t status =
        PlxPci_PciBarSpaceWrite(&board, c.space, c.offset, c.nullBuffer ? nullptr : buffer,
                                c.byteCount, c.accessCode, c.finalFlag);
    EXPECT_EQ(status, c.status) << c.what;
    // Nothing was poked beforehand, so a refused write must leave the register at 0.
    const uint32_t expected = status == kApiSuccess ? 0x12345678 : 0u;
    EXPECT_EQ(Sim_PeekRegister(kFirstBoard, c.offset), expected) << c.what;
}

// Both tests of the suite run on each row, so a new row has to hold for reads and for writes.
INSTANTIATE_TEST_SUITE_P(Registers, BarArguments, ::testing::ValuesIn(kBarCases));

}  // namespace
}  // namespace simtest
