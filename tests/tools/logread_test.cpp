// The log reader on files made here: listing, statistics, CSV export, verification and usage.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "logread_app.h"
#include "pattern_check.h"
#include "scratch_folder.h"

namespace qvx::tools {
namespace {

namespace fs = std::filesystem;

class LogRead : public ::testing::Test {
  protected:
    // Two-board records of 8 + 4 words: board A from index 100 (tag 1), B from 10 (tag 2).
    static std::vector<uint32_t> TwoBoardRecords(std::size_t records) {
        std::vector<uint32_t> words;
        for (uint32_t r = 0; r < records; ++r) {
            for (uint32_t i = 0; i < 8; ++i) words.push_back(PatternWord(1, 100 + 8 * r + i));
            for (uint32_t i = 0; i < 4; ++i) words.push_back(PatternWord(2, 10 + 4 * r + i));
        }
        return words;
    }

    std::string Write(const std::vector<uint32_t>& words, std::size_t extraBytes = 0) {
        const std::string path = (folder_ / "log.bin").string();
        std::ofstream file(path, std::ios::binary);
        for (uint32_t word : words) {
            const char bytes[4] = {static_cast<char>(word), static_cast<char>(word >> 8),
                                   static_cast<char>(word >> 16), static_cast<char>(word >> 24)};
            file.write(bytes, 4);
        }
        for (std::size_t i = 0; i < extraBytes; ++i) file.put('\x55');
        return path;
    }

    int Run(std::vector<std::string> args) {
        args.insert(args.begin(), "qvx_logread");
        std::vector<const char*> argv;
        for (const std::string& arg : args) argv.push_back(arg.c_str());
        out_.str("");
        err_.str("");
        return RunLogRead(static_cast<int>(argv.size()), argv.data(), out_, err_);
    }

    ScratchFolder scratch_{"logread"};
    const fs::path& folder_ = scratch_.path();
    std::ostringstream out_;
    std::ostringstream err_;
};

TEST_F(LogRead, CleanFileVerifiesWithItsStatistics) {
    const std::string path = Write(TwoBoardRecords(20));
    ASSERT_EQ(Run({path, "--words-a", "8", "--words-b", "4", "--verify"}), 0) << out_.str();
    const std::string out = out_.str();
    EXPECT_NE(out.find("960 bytes, 240 words, 20 records of 8 + 4 words"), std::string::npos)
        << out;
    EXPECT_NE(out.find("board A: 160 words, tag 1, index 100 .. 259, gaps 0"), std::string::npos)
        << out;
    EXPECT_NE(out.find("board B: 80 words, tag 2, index 10 .. 89, gaps 0"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Verify: passed"), std::string::npos) << out;
}

TEST_F(LogRead, VerifyNamesTheFirstLostWordAndFails) {
    std::vector<uint32_t> words = TwoBoardRecords(20);
    // Record 3's board B block: offset 2 and on jump by one index.
    for (std::size_t i = 3 * 12 + 8 + 2; i < words.size(); i += 1) {
        if (PatternTag(words[i]) == 2) ++words[i];
    }
    const std::string path = Write(words);
    EXPECT_EQ(Run({path, "--words-a", "8", "--words-b", "4", "--verify"}), 1);
    EXPECT_NE(out_.str().find("first fault: lost 1 word at record 3, board B, offset 2: "
                              "expected index 24, found 25"),
              std::string::npos)
        << out_.str();
    EXPECT_NE(out_.str().find("words lost: 1"), std::string::npos) << out_.str();
}

TEST_F(LogRead, WrongBlockSizesShowAsForeignWords) {
    const std::string path = Write(TwoBoardRecords(6));
    EXPECT_EQ(Run({path, "--words-a", "6", "--words-b", "6", "--verify"}), 1);
    EXPECT_NE(out_.str().find("foreign"), std::string::npos) << out_.str();
}

TEST_F(LogRead, WithoutVerifyAFaultyFileStillReadsCleanly) {
    std::vector<uint32_t> words = TwoBoardRecords(4);
    words[5] = 0;
    EXPECT_EQ(Run({Write(words), "--words-a", "8", "--words-b", "4"}), 0);
    EXPECT_NE(out_.str().find("foreign 1"), std::string::npos) << out_.str();
}

TEST_F(LogRead, CutWordAtTheEndFailsVerification) {
    const std::string path = Write(TwoBoardRecords(3), 2);
    EXPECT_EQ(Run({path, "--words-a", "8", "--words-b", "4", "--verify"}), 1);
    EXPECT_NE(out_.str().find("2 bytes after the last whole word"), std::string::npos)
        << out_.str();
}

TEST_F(LogRead, PartialTrailingRecordFailsVerification) {
    std::vector<uint32_t> words = TwoBoardRecords(5);
    words.resize(words.size() - 3);
    EXPECT_EQ(Run({Write(words), "--words-a", "8", "--words-b", "4", "--verify"}), 1);
    EXPECT_NE(out_.str().find("partial record: record 4 holds 9 words"), std::string::npos)
        << out_.str();
}

TEST_F(LogRead, CsvHasOneLinePerWord) {
    const std::string csv = (folder_ / "words.csv").string();
    ASSERT_EQ(Run({Write(TwoBoardRecords(3)), "--words-a", "8", "--words-b", "4", "--csv", csv}), 0)
        << err_.str();
    std::ifstream file(csv);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u + 36u);
    EXPECT_EQ(lines[0], "record,board,offset,word,tag,index");
    EXPECT_EQ(lines[1], "0,A,0,0x10000064,1,100");
    EXPECT_EQ(lines[1 + 12 + 8 + 3], "1,B,3,0x20000011,2,17");
    EXPECT_EQ(lines.back(), "2,B,3,0x20000015,2,21");
}

TEST_F(LogRead, ListsTheFirstAndLastRecords) {
    ASSERT_EQ(
        Run({Write(TwoBoardRecords(10)), "--words-a", "8", "--words-b", "4", "--records", "2"}), 0);
    const std::string out = out_.str();
    EXPECT_NE(out.find("record 0  A: 0x10000064 .. 0x1000006B  B: 0x2000000A .. 0x2000000D"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("record 1  A:"), std::string::npos) << out;
    EXPECT_EQ(out.find("record 2  A:"), std::string::npos) << out;
    EXPECT_NE(out.find("  ...\n"), std::string::npos) << out;
    EXPECT_NE(out.find("record 8  A:"), std::string::npos) << out;
    EXPECT_NE(out.find("record 9  A: 0x100000AC .. 0x100000B3  B: 0x2000002E .. 0x20000031"),
              std::string::npos)
        << out;
}

TEST_F(LogRead, SingleBoardRecords) {
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < 64; ++i) words.push_back(PatternWord(3, i));
    ASSERT_EQ(Run({Write(words), "--words-a", "16", "--verify"}), 0) << out_.str();
    EXPECT_NE(out_.str().find("4 records of 16 words"), std::string::npos) << out_.str();
    EXPECT_EQ(out_.str().find("board B"), std::string::npos) << out_.str();
}

struct UsageCase {
    std::vector<std::string> args;
    int status;
};

TEST_F(LogRead, UsageErrorsAndUnreadableFiles) {
    const std::string path = Write(TwoBoardRecords(1));
    const UsageCase cases[] = {
        {{path}, 2},                        // no block size
        {{path, "--words-a", "0"}, 2},      // below 1
        {{path, "--words-a", "32769"}, 2},  // above the threshold field
        {{path, "--words-a", "8", "--bogus"}, 2},
        {{"--words-a", "8"}, 2},  // no file
        {{(folder_ / "missing.bin").string(), "--words-a", "8"}, 1},
        {{path, "--words-a", "8", "--csv", (folder_ / "no/such/dir.csv").string()}, 1},
        {{"--help"}, 0},
    };
    for (const UsageCase& c : cases) {
        std::string line;
        for (const std::string& arg : c.args) line += arg + ' ';
        EXPECT_EQ(Run(c.args), c.status) << line << '\n' << err_.str();
    }
}

}  // namespace
}  // namespace qvx::tools
