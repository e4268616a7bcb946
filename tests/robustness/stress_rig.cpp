// The stress tests' rig, seed and disturber.
#include "stress_rig.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <utility>

#include "acquisition/log_writer.h"
#include "board_registers.h"
#include "platform/fault_seam.h"

namespace qvx::robustness {
namespace {

using std::chrono::milliseconds;

using board_regs::kInputBufferControl;
// Longer than any write a stress test stalls, and the bound on top.
constexpr milliseconds kAbandonedWritersEndWithin{15000};

// Polls the status until no abandoned writer is still in its write, at most limit.
bool AbandonedWritersEnd(milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (test::StatusValues()[test::kAbandonedWritersInWrite] != 0) {
        // Tested after a status read, so even a zero limit reads the status once, and a writer
        // that ends during the last sleep still counts as ended.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return true;
}

// What a host's second loop reads while the acquisition runs: the counters and a counter's
// name, on a thread of its own.
void ReadLikeAStatusLoop(int32_t index) {
    uint64_t values[QVX_STATUS_COUNT];
    EXPECT_EQ(QVX_Get_Status(values, QVX_STATUS_COUNT), QVX_STATUS_COUNT);
    char name[QVX_STATUS_NAME_SIZE];
    ErrorCluster error{};  // a success leaves it as it is: no text handle needed
    EXPECT_EQ(QVX_Get_Status_Name(index % QVX_STATUS_COUNT, name, sizeof name, &error), 512);
    EXPECT_EQ(error.status, 0);
}

}  // namespace

uint32_t SeedOfThisRun() {
    // The value is read as decimal; text that does not start with a number gives seed 0.
    const char* given = std::getenv("QVX_STRESS_SEED");
    const uint32_t seed = given != nullptr ? static_cast<uint32_t>(std::strtoul(given, nullptr, 10))
                                           : std::random_device{}();
    ::testing::Test::RecordProperty("seed", static_cast<int>(seed & 0x7FFFFFFF));
    return seed;
}

Disturber::Disturber(uint32_t seed, DisturbPlan plan) : plan_(std::move(plan)), random_(seed) {
    // Started in the body, when all members are built, since Run uses them at once.
    thread_ = std::thread([this] { Run(); });
}

Disturber::~Disturber() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
    platform::SlowLogWrites(0);
}

void Disturber::Run() {
    std::uniform_int_distribution<size_t> delay(0, plan_.writeDelaysMs.size() - 1);
    std::uniform_int_distribution<int> pause(10, 40);
    std::bernoulli_distribution fast(0.75);
    std::bernoulli_distribution stall(plan_.stallChance);
    std::unique_lock<std::mutex> lock(mutex_);
    int32_t reads = 0;
    while (!wake_.wait_for(lock, milliseconds(pause(random_)), [this] { return stop_; })) {
        ReadLikeAStatusLoop(reads++);
        platform::SlowLogWrites(plan_.writeDelaysMs[delay(random_)]);
        const uint32_t rate = fast(random_) ? kFastRate : kSlowRate;
        for (int32_t device : {kDeviceOfBoard1, kDeviceOfBoard2}) Sim_SetSampleRate(device, rate);
        if (!plan_.stallsMs.empty() && stall(random_)) {
            std::uniform_int_distribution<size_t> which(0, plan_.stallsMs.size() - 1);
            platform::StallNextLogWrite(plan_.stallsMs[which(random_)]);
        }
    }
}

void StressRig::SetUp() {
    SimTest::SetUp();
    for (int32_t device : {kDeviceOfBoard1, kDeviceOfBoard2}) {
        Sim_SetFifoCapacity(device, kFifoWords);
        Sim_SetSampleRate(device, kFastRate);
    }
    char report[1024];
    ASSERT_EQ(QVX_FindBoards(report), 2);
    BringUpBoards();
}

void StressRig::BringUpBoards() {
    for (int32_t board : {kBoard1, kBoard2}) {
        test::TestCluster error;
        ASSERT_EQ(QVX_Get_Handle(error, board), 2) << error.text();
        // The field is one less than the block length: 255 for blocks of 256 words.
        QVX_Write_Local32(board, error, kInputBufferControl, kThresholdField);
        QVX_Clear_Input_Buffer(board, error);
        QVX_Open_DMA_Channel(board, kChannel, error);
        ASSERT_FALSE(error.failed()) << error.text();
    }
    // Reached only when both boards came up, since a failed assertion in the loop returns from
    // this function.
    SetUpInterrupts();
}

void StressRig::SetUpInterrupts() {
    test::TestCluster error;
    ASSERT_EQ(QVX_Setup_Interrupts(kBoard1, kBoard2, 0, error), 0) << error.text();
}

void StressRig::TearDown() {
    QVX_Close_Log_File();
    platform::SlowLogWrites(0);
    platform::StallNextLogWrite(0);
    acquisition::SetFileWordLimit(acquisition::kFileWordLimit);
    for (int32_t board : {kBoard1, kBoard2}) {
        test::TestCluster error;
        QVX_Close_DMA_Channel(board, kChannel, error);
        QVX_Close_Handle(board, error);
    }
    // The next test starts without a writer of this one still in a write.
    EXPECT_TRUE(AbandonedWritersEnd(kAbandonedWritersEndWithin))
        << "an abandoned writer never returned from its write";
    SimTest::TearDown();
}

namespace {

int StreamsOpenOn(const std::filesystem::path& inside) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::directory_iterator descriptors("/proc/self/fd", error);
    if (error) return 0;
    int open = 0;
    for (const fs::directory_entry& descriptor : descriptors) {
        const fs::path target = fs::read_symlink(descriptor.path(), error);
        if (error) continue;  // closed meanwhile, or the iterator's own
        // The room the run description keeps spare on the disk is nameless and no log stream.
        if (target.filename().string().ends_with(".spare (deleted)")) continue;
        if (target.parent_path() == inside) ++open;
    }
    return open;
}

}  // namespace

// A stream of its own on a probe file shows whether the system lets the count see streams.
std::optional<int> OpenStreamsIn(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    // The descriptor links show resolved paths and the comparison is by path, so the folder has to
    // be resolved as well.
    const fs::path inside = fs::weakly_canonical(folder, error);
    const fs::path probePath = inside / "open_stream_probe";
    std::FILE* probe = std::fopen(probePath.string().c_str(), "wb");
    if (probe == nullptr) return std::nullopt;
    const int open = StreamsOpenOn(inside);
    std::fclose(probe);
    fs::remove(probePath, error);
    // The open probe must have been counted itself: a count of 3 means 2 other streams, while 0
    // means that the system does not show them.
    if (open < 1) return std::nullopt;
    return open - 1;
}

}  // namespace qvx::robustness
