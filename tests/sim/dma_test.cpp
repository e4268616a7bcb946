// DMA channels and block transfers: the checks of channels and descriptors, input transfers
// that wait for the sample clock or time out, the pattern across blocks, and output.
#include <cstring>
#include <functional>
#include <ostream>
#include <thread>
#include <vector>

#include "sim_fixture.h"

namespace simtest {
namespace {

// Gives each test the first board open with DMA channel 0 open on it. Channel 1 stays closed,
// which some tests rely on.
class DmaTest : public SimulatorTest {
  protected:
    void SetUp() override {
        SimulatorTest::SetUp();
        board_ = Open(kFirstBoard);
        DmaChannelProperties properties = LibraryDmaProperties();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its channel.
        ASSERT_EQ(PlxPci_DmaChannelOpen(&board_, 0, &properties), kApiSuccess);
    }
    DeviceObject board_{};
};

// Each word follows the one before it in the pattern of the board with this tag.
void ExpectConsecutive(const std::vector<uint32_t>& words, uint32_t tag) {
    // The assertions return from this helper only, so a calling test is marked failed but goes on.
    // An empty vector passes.
    for (std::size_t i = 0; i < words.size(); ++i) {
        ASSERT_EQ(SimPatternTag(words[i]), tag) << std::hex << "word " << i << " 0x" << words[i];
        if (i == 0) continue;
        // The sum is not masked, so a run of words must not cross the point where the pattern
        // index wraps to 0.
        ASSERT_EQ(SimPatternIndex(words[i]), SimPatternIndex(words[i - 1]) + 1)
            << std::hex << "word " << i << " 0x" << words[i] << " after 0x" << words[i - 1];
    }
}

TEST_F(DmaTest, ChannelsOpenOnceAndCloseOnce) {
    DmaChannelProperties properties = LibraryDmaProperties();
    // SetUp already opened channel 0, so a second open finds it busy. Channel 2 is refused as an
    // argument, because the board has only channels 0 and 1.
    EXPECT_EQ(PlxPci_DmaChannelOpen(&board_, 0, &properties),
              static_cast<uint32_t>(SIM_STATUS_CHANNEL_BUSY));
    EXPECT_EQ(PlxPci_DmaChannelOpen(&board_, 2, &properties),
              static_cast<uint32_t>(SIM_STATUS_INVALID_ARGUMENT));
    EXPECT_EQ(PlxPci_DmaChannelOpen(&board_, 1, nullptr),
              static_cast<uint32_t>(SIM_STATUS_INVALID_ARGUMENT));
    EXPECT_EQ(Sim_DmaChannelIsOpen(kFirstBoard, 0), 1);
    EXPECT_EQ(Sim_DmaChannelIsOpen(kFirstBoard, 1), 0);

    // Closing a channel that was not opened and closing one twice give the same status.
    EXPECT_EQ(PlxPci_DmaChannelClose(&board_, 1), static_cast<uint32_t>(SIM_STATUS_CHANNEL_CLOSED));
    EXPECT_EQ(PlxPci_DmaChannelClose(&board_, 0), kApiSuccess);
    EXPECT_EQ(PlxPci_DmaChannelClose(&board_, 0), static_cast<uint32_t>(SIM_STATUS_CHANNEL_CLOSED));
    uint32_t word = 0;
    // The object itself is still open here, so the refusal comes from the channel alone.
    EXPECT_EQ(TransferOut(board_, 0, &word, 1), static_cast<uint32_t>(SIM_STATUS_CHANNEL_CLOSED));
}

struct DescriptorCase {
    const char* what;
    uint32_t localAddress;
    uint32_t direction;
    uint32_t byteCount;
    // Passes address 0 instead of the test's buffer.
    bool nullUser;
    uint32_t status;
};

// Direction 2 goes with the input port and 0 with the output port. The oversized row asks for
// 262145 words, 2^18 + 1, while the test supplies a buffer of two, so it must be refused before
// any copying. A count of 0 succeeds even without a user buffer, so the size is settled before the
// address matters.
const DescriptorCase kDescriptorCases[] = {
    {"byte count not a multiple of 4", kInputDataPort, 2, 6, false, SIM_STATUS_INVALID_SIZE},
    {"input port written", kInputDataPort, 0, 4, false, SIM_STATUS_INVALID_ADDRESS},
    {"output port read", kOutputDataPort, 2, 4, false, SIM_STATUS_INVALID_ADDRESS},
    {"a register that is no data port", kInputBufferControl, 2, 4, false,
     SIM_STATUS_INVALID_ADDRESS},
    {"direction 1", kInputDataPort, 1, 4, false, SIM_STATUS_INVALID_ADDRESS},
    {"direction 3", kOutputDataPort, 3, 4, false, SIM_STATUS_INVALID_ADDRESS},
    {"no user buffer", kInputDataPort, 2, 4, true, SIM_STATUS_INVALID_ARGUMENT},
    {"more than the FIFO holds", kInputDataPort, 2, 4 * 262145, false, SIM_STATUS_INVALID_SIZE},
    {"nothing to move in", kInputDataPort, 2, 0, true, SIM_STATUS_SUCCESS},
    {"nothing to move out", kOutputDataPort, 0, 0, false, SIM_STATUS_SUCCESS},
};

void PrintTo(const DescriptorCase& c, std::ostream* os) { *os << c.what; }

// DmaTest is already a GoogleTest fixture, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base.
class DmaDescriptors : public DmaTest, public ::testing::WithParamInterface<DescriptorCase> {};

TEST_P(DmaDescriptors, AreCheckedBeforeAnythingMoves) {
    const DescriptorCase& c = GetParam();
    FillThenIdle(board_, kFirstBoard, 4);
    // With the board idle no new samples arrive, so any change in this count would be the
    // transfer's doing.
    const uint32_t held = Sim_InputFifoCount(kFirstBoard);
    // The fill pattern shows whether a refused transfer wrote to the caller's memory.
    uint32_t buffer[2] = {0xCCCCCCCC, 0xCCCCCCCC};
    DmaTransferDescriptor descriptor{};
    descriptor.userAddress = c.nullUser ? 0 : reinterpret_cast<uintptr_t>(buffer);
    descriptor.localAddress = c.localAddress;
    descriptor.byteCount = c.byteCount;
    descriptor.direction = c.direction;
    EXPECT_EQ(PlxPci_DmaTransferUserBuffer(&board_, 0, &descriptor, 50), c.status) << c.what;
    EXPECT_EQ(Sim_InputFifoCount(kFirstBoard), held) << c.what;
    EXPECT_EQ(buffer[0], 0xCCCCCCCCu) << c.what;
    uint32_t output = 0;
    // An accepted write would leave a word here, so an empty output FIFO shows that nothing went
    // out either.
    EXPECT_EQ(Sim_ReadOutputFifo(kFirstBoard, &output, 1), 0u) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Dma, DmaDescriptors, ::testing::ValuesIn(kDescriptorCases));

TEST_F(DmaTest, InputWaitsForTheSampleClock) {
    MakeIdle(board_);
    // Sampling starts only now, just before the transfer, so the call has to wait while its words
    // are being made.
    ASSERT_EQ(WriteRegister(board_, kBoardControl, 1), kApiSuccess);
    std::vector<uint32_t> words(2000);  // 20 ms of samples at the default rate
    ASSERT_EQ(TransferIn(board_, 0, words.data(), 2000, kLongWaitMs), kApiSuccess);
    ExpectConsecutive(words, 1);
}

TEST_F(DmaTest, InputTimesOutWhenIdleAndTakesNothing) {
    FillThenIdle(board_, kFirstBoard, 10);
    const uint32_t held = Sim_InputFifoCount(kFirstBoard);
    // Asks for 100 words more than are held. As the idle board makes no more, the transfer can
    // only end by its time-out.
    std::vector<uint32_t> words(held + 100, 0xCCCCCCCC);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TransferIn(board_, 0, words.data(), held + 100, 50),
              static_cast<uint32_t>(SIM_STATUS_TIMEOUT));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    // A transfer is all or nothing: the words that were there stay in the FIFO for the next call,
    // and the buffer keeps its fill.
    EXPECT_EQ(Sim_InputFifoCount(kFirstBoard), held);
    EXPECT_EQ(words[0], 0xCCCCCCCCu);
}

TEST_F(DmaTest, ThePatternRunsOnAcrossTransfers) {
    std::vector<uint32_t> words(2048);
    ASSERT_EQ(TransferIn(board_, 0, words.data(), 1024, kLongWaitMs), kApiSuccess);
    // Written right behind the first block, so the check below also covers the joint between words
    // 1023 and 1024.
    ASSERT_EQ(TransferIn(board_, 0, words.data() + 1024, 1024, kLongWaitMs), kApiSuccess);
    ExpectConsecutive(words, 1);

    DeviceObject second = Open(kSecondBoard);
    DmaChannelProperties properties = LibraryDmaProperties();
    // Another board and its other channel: the words must carry that board's own tag, 2.
    ASSERT_EQ(PlxPci_DmaChannelOpen(&second, 1, &properties), kApiSuccess);
    std::vector<uint32_t> other(256);
    ASSERT_EQ(TransferIn(second, 1, other.data(), 256, kLongWaitMs), kApiSuccess);
    ExpectConsecutive(other, 2);
}

TEST_F(DmaTest, AFullFifoDropsSamplesButTheIndexRunsOn) {
    MakeIdle(board_);
    Sim_SetFifoCapacity(kFirstBoard, 256);
    // Taken while the board is idle, so it is exactly the index that the first stored word will
    // carry.
    const uint64_t start = Sim_SamplesGenerated(kFirstBoard);
    ASSERT_EQ(WriteRegister(board_, kBoardControl, 1), kApiSuccess);
    ASSERT_TRUE(WaitUntil([] { return Sim_SamplesDropped(kFirstBoard) > 0; }));
    // Sampling stops before the counters are read. Otherwise they would move between the calls and
    // the sum below would not hold.
    ASSERT_EQ(WriteRegister(board_, kBoardControl, 0), kApiSuccess);
    const uint64_t generated = Sim_SamplesGenerated(kFirstBoard);
    EXPECT_EQ(Sim_InputFifoCount(kFirstBoard), 256u);
    // What was generated is what was stored plus what was dropped. From a start of 1000 with 40
    // dropped, the counter stands at 1000 + 256 + 40 = 1296.
    EXPECT_EQ(generated, start + 256 + Sim_SamplesDropped(kFirstBoard));

    std::vector<uint32_t> words(256);
    ASSERT_EQ(TransferIn(board_, 0, words.data(), 256, kLongWaitMs), kApiSuccess);
    ExpectConsecutive(words, 1);
    // The counter is wider than the index field of a word, so it is masked before the comparison.
    EXPECT_EQ(SimPatternIndex(words[0]), start & SIM_PATTERN_INDEX_MASK);
    // The first word after the gap carries the index of the first sample not dropped.
    ASSERT_EQ(WriteRegister(board_, kBoardControl, 1), kApiSuccess);
    uint32_t next = 0;
    ASSERT_EQ(TransferIn(board_, 0, &next, 1, kLongWaitMs), kApiSuccess);
    EXPECT_EQ(SimPatternIndex(next), generated & SIM_PATTERN_INDEX_MASK);
}

// Blocks of 300 words through a FIFO of 1000, so most transfers straddle the ring's end; the
// caller's buffer is off word alignment, as a LabVIEW array's data need not be aligned.
TEST_F(DmaTest, BlocksAcrossTheFifosEndArriveWhole) {
    MakeIdle(board_);
    Sim_SetFifoCapacity(kFirstBoard, 1000);
    Sim_SetSampleRate(kFirstBoard, 20000);  // a late poll would need 35 ms to overflow the FIFO
    constexpr uint32_t kBlock = 300;
    constexpr uint32_t kBlocks = 12;
    std::vector<unsigned char> raw(std::size_t{kBlock} * kBlocks * 4 + 3,
                                   0xCC);  // 2 before, 1 after
    for (uint32_t block = 0; block < kBlocks; ++block) {
        ASSERT_EQ(WriteRegister(board_, kBoardControl, 1), kApiSuccess);
        // A late poll may find more than 300 words. The surplus stays in the FIFO and begins the
        // next block, so the pattern still runs on. The lambda can use kBlock without capturing it
        // only because it is a constant.
        ASSERT_TRUE(WaitUntil([] { return Sim_InputFifoCount(kFirstBoard) >= kBlock; }));
        // Stopping the clock before the transfer keeps the FIFO from filling up while the words
        // are moved.
        ASSERT_EQ(WriteRegister(board_, kBoardControl, 0), kApiSuccess);
        DmaTransferDescriptor descriptor{};
        // Two bytes past the start of the array, each block directly behind the one before, so
        // together they form one stream of 3600 words.
        descriptor.userAddress =
            reinterpret_cast<uintptr_t>(raw.data() + 2 + std::size_t{block} * kBlock * 4);
        descriptor.localAddress = kInputDataPort;
        descriptor.byteCount = kBlock * 4;
        descriptor.direction = kDirectionFromBoard;
        ASSERT_EQ(PlxPci_DmaTransferUserBuffer(&board_, 0, &descriptor, kLongWaitMs), kApiSuccess)
            << "block " << block;
    }
    // Checked before the pattern, so that a gap caused by a slow machine is reported as such and
    // not as a broken transfer.
    ASSERT_EQ(Sim_SamplesDropped(kFirstBoard), 0u) << "the FIFO overflowed: the test was starved";
    std::vector<uint32_t> words(std::size_t{kBlock} * kBlocks);
    // Brings the words into aligned storage before they are read as integers.
    std::memcpy(words.data(), raw.data() + 2, words.size() * 4);
    ExpectConsecutive(words, 1);
    EXPECT_EQ(raw[1], 0xCC) << "written before the caller's block";
    // The array has 2 + 14400 + 1 bytes, so its last byte is the first one after the final block.
    EXPECT_EQ(raw[raw.size() - 1], 0xCC) << "written past the caller's block";
}

// The FIFO's storage is reused when its capacity changes: the words kept must still come out
// oldest first when the ring had wrapped, and a reset must bring the default capacity back.
TEST_F(DmaTest, ACapacityChangeKeepsTheOldestWordsInOrder) {
    Sim_SetFifoCapacity(kFirstBoard, 256);
    // Fills the FIFO to its capacity, so the 100 words read next free exactly the room that the
    // newer words take.
    FillThenIdle(board_, kFirstBoard, 256);
    std::vector<uint32_t> first(100);
    ASSERT_EQ(TransferIn(board_, 0, first.data(), 100, kLongWaitMs), kApiSuccess);
    // 100 newer words wrap round the ring's end.
    ASSERT_EQ(WriteRegister(board_, kBoardControl, 1), kApiSuccess);
    ASSERT_TRUE(WaitUntil([] { return Sim_InputFifoCount(kFirstBoard) == 256; }));
    ASSERT_EQ(WriteRegister(board_, kBoardControl, 0), kApiSuccess);
    // Of the 256 words held, 156 come from the first fill and 100 are newer. Capacity 200 drops
    // the 56 newest, leaving 156 + 44, which is how the two reads below are split.
    Sim_SetFifoCapacity(kFirstBoard, 200);
    EXPECT_EQ(Sim_InputFifoCount(kFirstBoard), 200u);
    std::vector<uint32_t> older(156);
    std::vector<uint32_t> newer(44);
    ASSERT_EQ(TransferIn(board_, 0, older.data(), 156, kLongWaitMs), kApiSuccess);
    ASSERT_EQ(TransferIn(board_, 0, newer.data(), 44, kLongWaitMs), kApiSuccess);
    ExpectConsecutive(older, 1);
    ExpectConsecutive(newer, 1);
    EXPECT_EQ(SimPatternIndex(older[0]), SimPatternIndex(first[99]) + 1);
    // Only greater, not one more: samples dropped while the FIFO was full leave a gap in the index
    // between the two groups.
    EXPECT_GT(SimPatternIndex(newer[0]), SimPatternIndex(older[155]));
    uint32_t block[201] = {};
    // One word over the capacity of 200 can never be satisfied, so it is refused for its size and
    // does not count as a time-out.
    EXPECT_EQ(TransferIn(board_, 0, block, 201, 0), static_cast<uint32_t>(SIM_STATUS_INVALID_SIZE));

    Sim_Reset();
    // The reset ended the open behind board_, so both the device and its channel have to be opened
    // again.
    board_ = Open(kFirstBoard);
    DmaChannelProperties properties = LibraryDmaProperties();
    ASSERT_EQ(PlxPci_DmaChannelOpen(&board_, 0, &properties), kApiSuccess);
    std::vector<uint32_t> large(4096);
    // At the earlier capacities of 256 or 200 this block would be refused for its size, so success
    // shows that the reset restored a larger FIFO.
    ASSERT_EQ(TransferIn(board_, 0, large.data(), 4096, kLongWaitMs), kApiSuccess);
    ExpectConsecutive(large, 1);
}

TEST_F(DmaTest, OutputAppendsToTheOutputFifo) {
    const uint32_t block[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(TransferOut(board_, 0, block, 3), kApiSuccess);
    ASSERT_EQ(TransferOut(board_, 0, block + 3, 2), kApiSuccess);
    uint32_t words[8] = {};
    // Asks for 8 words and gets the 5 that were written, so the second transfer added to the first
    // and did not replace it.
    ASSERT_EQ(Sim_ReadOutputFifo(kFirstBoard, words, 8), 5u);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(words[i], block[i]) << "word " << i;
}

// A transfer that waits notices when its channel, its object or the whole rig goes away.
struct InterruptedCase {
    const char* what;
    // Runs on the test's thread while the other thread is inside the transfer.
    std::function<void(DeviceObject&)> interrupt;
    uint32_t status;
};

void PrintTo(const InterruptedCase& c, std::ostream* os) { *os << c.what; }

class InterruptedWait : public DmaTest, public ::testing::WithParamInterface<InterruptedCase> {};

TEST_P(InterruptedWait, EndsTheTransfer) {
    const InterruptedCase& c = GetParam();
    // The board is not started again, so no samples arrive and only the interruption or the
    // time-out can end the wait.
    MakeIdle(board_);
    // Written by the waiting thread and read only after join, which orders the two accesses, so it
    // need not be atomic.
    uint32_t status = 0;
    std::thread waiter([&] {
        std::vector<uint32_t> words(64);
        status = TransferIn(board_, 0, words.data(), 64, kLongWaitMs);
    });
    // Let the transfer start waiting; had it not yet, the outcome would be the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The interruption works on its own copy, because closing may write to the object while the
    // waiting thread is still using board_.
    DeviceObject caller = board_;
    c.interrupt(caller);
    waiter.join();  // bounded by the transfer's own time-out
    EXPECT_EQ(status, c.status) << c.what;
}

// Closing the channel leaves the object valid, so the wait reports the channel. Closing the device
// or resetting the simulator ends the object itself, and that is what the wait reports then.
INSTANTIATE_TEST_SUITE_P(
    Dma, InterruptedWait,
    ::testing::Values(InterruptedCase{"channel closed",
                                      [](DeviceObject& o) {
                                          EXPECT_EQ(PlxPci_DmaChannelClose(&o, 0), kApiSuccess);
                                      },
                                      SIM_STATUS_CHANNEL_CLOSED},
                      InterruptedCase{
                          "device closed",
                          [](DeviceObject& o) { EXPECT_EQ(PlxPci_DeviceClose(&o), kApiSuccess); },
                          SIM_STATUS_INVALID_OBJECT},
                      InterruptedCase{"simulator reset", [](DeviceObject&) { Sim_Reset(); },
                                      SIM_STATUS_INVALID_OBJECT}));

}  // namespace
}  // namespace simtest
