// Logging onto a real disk that fills: a 1 MB tmpfs mounted for the test (which needs the
// right to mount; skipped without it). The file must end at the last whole record that reached
// the disk, and words_written and the file's own count must be exactly what is in it; the run
// description must still tell how the run ended when no page of the disk is left.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "acquisition/log_writer.h"
#include "acquisition_fixture.h"

namespace qvx::test {
namespace {

constexpr uint32_t kLargeThreshold = 24999;  // records of 100,000 bytes: no multiple of a page
constexpr uint32_t kLargeBlockWords = kLargeThreshold + 1;
constexpr uint32_t kFastRate = 2000000;  // a block every 12.5 ms
constexpr uint64_t kFillAll = UINT64_MAX;

// A 1 MB tmpfs on a folder, unmounted again at the end.
class TinyDisk {
  public:
    explicit TinyDisk(const std::string& folder) : folder_(folder) {
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") == 0;
        if (!mounted_) error_ = std::strerror(errno);
    }
    ~TinyDisk() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    TinyDisk(const TinyDisk&) = delete;
    TinyDisk& operator=(const TinyDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

  private:
    std::string folder_;
    bool mounted_ = false;
    std::string error_;
};

// Takes bytes of the disk's room, or all of it.
void Fill(const std::string& path, uint64_t bytes) {
    std::ofstream filler(path, std::ios::binary);
    const std::vector<char> chunk(4096, 'f');
    for (uint64_t done = 0; done < bytes && filler.good(); done += chunk.size()) {
        filler.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        filler.flush();
    }
}

struct FullDiskCase {
    const char* name;
    bool inFolderOnDisk;  // the log's folder is made on the disk too
    uint64_t fillerBytes;
};
const FullDiskCase kFullDisks[] = {
    {"the log alone on the disk", false, 0},
    {"the log folder on the disk, 700,000 bytes taken", true, 700000},
    {"the log folder on a disk already full", true, kFillAll},
};

class FullDisk : public AcquisitionTest {
  protected:
    // Board 1 set up for records of 100,000 bytes at the fast rate, logging to path.
    void StartLargeRun(const std::string& path) {
        SetThreshold(kDeviceOfBoard1, kLargeThreshold);
        Sim_SetSampleRate(kDeviceOfBoard1, kFastRate);
        ASSERT_EQ(SetUpCapture(0), 0);
        TestCluster error;
        ASSERT_EQ(QVX_Open_Log_File(path.c_str(), error), 1) << error.text();
    }
};

TEST_F(FullDisk, TheFileEndsAtTheLastWholeRecordAndTheCountsSayIt) {
    for (const FullDiskCase& c : kFullDisks) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch("full_disk");
        const std::string mountPoint = scratch.File("disk");
        std::filesystem::create_directory(mountPoint);
        TinyDisk disk(mountPoint);
        if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
        std::string folder = mountPoint;
        if (c.inFolderOnDisk) {
            folder += "/logs";
            std::filesystem::create_directory(folder);
        }
        if (c.fillerBytes != 0) Fill(mountPoint + "/filler", c.fillerBytes);
        const std::string path = folder + "/run.log";

        const std::vector<uint64_t> before = StatusValues();
        ASSERT_NO_FATAL_FAILURE(StartLargeRun(path));
        Capture capture(0, kLargeBlockWords, 0);
        int reports = 0;
        for (int i = 0; i < 40 && reports == 0; ++i) {
            TestCluster error;
            ASSERT_TRUE(capture.Transfer(error)) << "transfer " << i;
            if (!error.failed()) continue;
            EXPECT_EQ(error.text(), "Wait & Xfer - Log Write Failed ");
            ++reports;
        }
        EXPECT_EQ(reports, 1) << "the full disk was not reported once";
        QVX_Close_Log_File();

        const uint64_t bytes = std::filesystem::file_size(path);
        const std::vector<uint64_t> status = StatusValues();
        const uint64_t written = status[kWordsWritten] - before[kWordsWritten];
        EXPECT_EQ(bytes, written * sizeof(uint32_t)) << "the file against words_written";
        EXPECT_EQ(acquisition::LogFileWords(0), written) << "the file's own count";
        EXPECT_EQ(written % kLargeBlockWords, 0u) << "the file ends inside a record";
        EXPECT_LT(bytes, 1u << 20);
        ASSERT_LE(written, capture.words().size());
        const std::vector<uint32_t> expected(
            capture.words().begin(),
            capture.words().begin() + static_cast<std::ptrdiff_t>(written));
        EXPECT_TRUE(SameWords(ReadLog(path), expected));
        EXPECT_GE(status[kFailedWrites] - before[kFailedWrites], 1u);
        EXPECT_TRUE(CountersBalance(status));
        if (c.fillerBytes == 0) {
            // Two buffers of four records fit, and one record of the third, beside the run
            // description and the 64 KiB kept spare for its end.
            EXPECT_EQ(written, 9u * kLargeBlockWords);
        }
    }
}

// The log files fill the disk, then something else takes every page that is left: the run's
// end must still reach its description, so a reader tells the full disk from a crash.
TEST_F(FullDisk, TheRunsEndReachesItsDescriptionWithNoPageLeft) {
    ScratchFolder scratch("full_disk_end");
    const std::string mountPoint = scratch.File("disk");
    std::filesystem::create_directory(mountPoint);
    TinyDisk disk(mountPoint);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
    const std::string path = mountPoint + "/run.log";

    const std::vector<uint64_t> before = StatusValues();
    ASSERT_NO_FATAL_FAILURE(StartLargeRun(path));
    ASSERT_TRUE(std::filesystem::exists(path + ".run.json"));
    Capture capture(0, kLargeBlockWords, 0);
    bool failed = false;
    for (int i = 0; i < 40 && !failed; ++i) {
        TestCluster error;
        ASSERT_TRUE(capture.Transfer(error)) << "transfer " << i;
        failed = error.failed();
    }
    ASSERT_TRUE(failed) << "the disk never filled";
    Fill(mountPoint + "/filler", kFillAll);
    {
        std::ofstream probe(mountPoint + "/probe", std::ios::binary);
        probe << std::string(4096, 'p') << std::flush;
        ASSERT_FALSE(probe.good()) << "a page of the disk is still free";
    }
    QVX_Close_Log_File();

    std::ifstream file(path + ".run.json", std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    const nlohmann::json description = nlohmann::json::parse(text.str(), nullptr, false);
    ASSERT_TRUE(description.is_object()) << text.str();
    EXPECT_EQ(description["end_reason"], "failed_write") << text.str();
    EXPECT_TRUE(description["end_utc"].is_string()) << text.str();
    EXPECT_EQ(description["ended_cleanly"], false);
    const uint64_t written = StatusValues()[kWordsWritten] - before[kWordsWritten];
    EXPECT_EQ(description["files"][0]["words"], written);
    EXPECT_EQ(description["status"]["words_written"], StatusValues()[kWordsWritten]);
    EXPECT_FALSE(std::filesystem::exists(path + ".run.json.spare"));
}

}  // namespace
}  // namespace qvx::test
