// The log reader on files made here: listing, statistics, CSV export, verification and usage.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "csv_writer.h"
#include "hdf5_export.h"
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
        return WriteAs("log.bin", words, extraBytes);
    }

    std::string WriteAs(const std::string& name, const std::vector<uint32_t>& words,
                        std::size_t extraBytes = 0) {
        const std::string path = (folder_ / name).string();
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

    // A run description of the agreed schema; files as (path as written, words listed).
    std::string Describe(const std::vector<std::pair<std::string, uint64_t>>& files,
                         const std::string& blockWords = "[8, 4]", bool twoBoards = true,
                         const std::string& format = "qvx-run/1") {
        std::ostringstream text;
        text << "{\"format\": \"" << format << "\", \"library_version\": \"1.1.0\",\n"
             << " \"boards\": [{\"number\": 1, \"bus\": 26, \"slot\": 15, \"ssid\": \"0x3A11\","
             << " \"model\": \"QVX-A16\"}, {\"number\": 2, \"bus\": 27, \"slot\": 3,"
             << " \"ssid\": \"0x3A12\", \"model\": \"QVX-B32\"}],\n"
             << " \"board_a\": 1, \"board_b\": " << (twoBoards ? 2 : 0)
             << ", \"two_boards\": " << (twoBoards ? "true" : "false")
             << ", \"block_words\": " << blockWords << ", \"input_threshold\": [7, 3],"
             << " \"input_mode\": 1, \"channels\": {\"selection\": 0, \"value\": 0},"
             << " \"simulator\": {\"sample_rate\": 100000},"
             << " \"start_utc\": \"2026-12-24T05:00:00.123Z\", \"end_utc\": "
                "\"2026-12-24T05:00:09.000Z\","
             << " \"files\": [";
        for (std::size_t i = 0; i < files.size(); ++i) {
            std::string path;  // JSON-escaped: Windows paths hold backslashes
            for (const char c : files[i].first) {
                if (c == '\\' || c == '"') path += '\\';
                path += c;
            }
            text << (i ? ", " : "") << "{\"path\": \"" << path
                 << "\", \"words\": " << files[i].second << "}";
        }
        text << "], \"status\": null, \"ended_cleanly\": true}\n";
        const std::string path = (folder_ / "run.run.json").string();
        std::ofstream(path, std::ios::binary) << text.str();
        return path;
    }

    static std::vector<std::string> Lines(const std::string& path) {
        std::ifstream file(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        return lines;
    }

    ScratchFolder scratch_{"logread"};
    const fs::path& folder_ = scratch_.path();
    std::ostringstream out_;
    std::ostringstream err_;
};

TEST_F(LogRead, CleanFileVerifiesWithItsStatistics) {
    const std::string path = Write(TwoBoardRecords(20));
    ASSERT_EQ(Run({path, "--words-a", "8", "--words-b", "4", "--data", "pattern", "--verify"}), 0)
        << out_.str();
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
    EXPECT_EQ(Run({path, "--words-a", "8", "--words-b", "4", "--data", "pattern", "--verify"}), 1);
    EXPECT_NE(out_.str().find("first fault: lost 1 word at record 3, board B, offset 2: "
                              "expected index 24, found 25"),
              std::string::npos)
        << out_.str();
    EXPECT_NE(out_.str().find("words lost: 1"), std::string::npos) << out_.str();
}

TEST_F(LogRead, WrongBlockSizesShowAsForeignWords) {
    const std::string path = Write(TwoBoardRecords(6));
    EXPECT_EQ(Run({path, "--words-a", "6", "--words-b", "6", "--data", "pattern", "--verify"}), 1);
    EXPECT_NE(out_.str().find("foreign"), std::string::npos) << out_.str();
}

TEST_F(LogRead, WithoutVerifyAFaultyFileStillReadsCleanly) {
    std::vector<uint32_t> words = TwoBoardRecords(4);
    words[5] = 0;
    EXPECT_EQ(Run({Write(words), "--words-a", "8", "--words-b", "4", "--data", "pattern"}), 0);
    EXPECT_NE(out_.str().find("foreign 1"), std::string::npos) << out_.str();
}

TEST_F(LogRead, CutWordAtTheEndFailsVerification) {
    const std::string path = Write(TwoBoardRecords(3), 2);
    EXPECT_EQ(Run({path, "--words-a", "8", "--words-b", "4", "--data", "pattern", "--verify"}), 1);
    EXPECT_NE(out_.str().find("2 bytes after the last whole word"), std::string::npos)
        << out_.str();
}

TEST_F(LogRead, PartialTrailingRecordFailsVerification) {
    std::vector<uint32_t> words = TwoBoardRecords(5);
    words.resize(words.size() - 3);
    EXPECT_EQ(
        Run({Write(words), "--words-a", "8", "--words-b", "4", "--data", "pattern", "--verify"}),
        1);
    EXPECT_NE(out_.str().find("partial record: record 4 holds 9 words"), std::string::npos)
        << out_.str();
}

TEST_F(LogRead, CsvHasOneLinePerWordInTheColumnsAskedFor) {
    const std::string log = Write(TwoBoardRecords(3));
    struct Case {
        std::vector<std::string> flags;
        const char* header;
        const char* first;
        const char* lastOfRecord1;
        const char* last;
    };
    const Case cases[] = {
        {{}, "record,board,offset,word", "0,A,0,268435556", "1,B,3,536870929", "2,B,3,536870933"},
        {{"--columns", "pattern"},
         "record,board,offset,word,tag,index",
         "0,A,0,268435556,1,100",
         "1,B,3,536870929,2,17",
         "2,B,3,536870933,2,21"},
        {{"--columns", "pattern", "--hex"},
         "record,board,offset,word,tag,index",
         "0,A,0,0x10000064,1,100",
         "1,B,3,0x20000011,2,17",
         "2,B,3,0x20000015,2,21"},
        // A word 0x10000064 read as a waveform: level 0x0064, channel 0x00.
        {{"--columns", "wave"},
         "record,board,offset,word,value,channel",
         "0,A,0,268435556,100,0",
         "1,B,3,536870929,17,0",
         "2,B,3,536870933,21,0"},
        // Board B's word 7 is its stream's 7th: 7 / 1000 s.
        {{"--rate", "1000", "--hex"},
         "record,board,offset,time_s,word",
         "0,A,0,0.000000000,0x10000064",
         "1,B,3,0.007000000,0x20000011",
         "2,B,3,0.011000000,0x20000015"},
    };
    for (const Case& c : cases) {
        const std::string csv = (folder_ / "words.csv").string();
        std::vector<std::string> args = {log, "--words-a", "8", "--words-b", "4", "--csv", csv};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        ASSERT_EQ(Run(args), 0) << err_.str();
        const std::vector<std::string> lines = Lines(csv);
        ASSERT_EQ(lines.size(), 1u + 36u) << c.header;
        EXPECT_EQ(lines[0], c.header);
        EXPECT_EQ(lines[1], c.first);
        EXPECT_EQ(lines[1 + 12 + 8 + 3], c.lastOfRecord1);
        EXPECT_EQ(lines.back(), c.last);
    }
}

// The CSV text keeps numbers that count up as text and adds one to them: each case crosses a
// carry, a new digit, a wrap or a break in the count, and must read as printf would print it.
TEST_F(LogRead, CsvNumbersMatchPrintfAcrossCarriesAndWraps) {
    const std::vector<std::vector<uint32_t>> sequences = {
        {7, 8, 9, 10, 11},
        {98, 99, 100, 101, 99, 100},
        {999999998, 999999999, 1000000000, 1000000001},
        {0xFFFFFFFEu, 0xFFFFFFFFu, 0, 1},         // the word wraps
        {0x1FFFFFFEu, 0x1FFFFFFFu, 0x10000000u},  // the index wraps under its tag
        {0x0FFFFFFFu, 0x10000000u, 0x10000001u},  // the index wraps into the next tag
        {5, 5, 4, 6, 0xFFFFFFFFu, 0xFFFFFFFFu},   // repeats and steps back
    };
    for (const std::vector<uint32_t>& words : sequences) {
        const uint32_t count = static_cast<uint32_t>(words.size());
        std::vector<char> text(CsvLineBound(count));
        const WordPosition at{123456789012ull, 1, 9998};
        for (const bool hex : {false, true}) {
            const char* const begin = text.data();
            const CsvFormat format{CsvColumns::Pattern, hex, std::nullopt};
            const char* end = FormatCsvRun(text.data(), at, words.data(), count, 0, format);
            std::string expected;
            for (uint32_t i = 0; i < count; ++i) {
                char line[96];
                std::snprintf(
                    line, sizeof line, hex ? "%llu,B,%u,0x%08X,%u,%u\n" : "%llu,B,%u,%u,%u,%u\n",
                    static_cast<unsigned long long>(at.record), 9998u + i,
                    static_cast<unsigned>(words[i]), static_cast<unsigned>(PatternTag(words[i])),
                    static_cast<unsigned>(PatternIndex(words[i])));
                expected += line;
            }
            EXPECT_EQ(std::string(begin, end), expected) << "first word " << words[0];
        }
    }
}

// Many jobs of the formatting threads, and runs that straddle them, come out whole and in order.
TEST_F(LogRead, LongCsvKeepsEveryLineInOrder) {
    std::vector<uint32_t> words;
    const uint32_t wordsA = 32768, wordsB = 1000;
    const uint32_t records = 9;
    for (uint32_t r = 0; r < records; ++r) {
        for (uint32_t i = 0; i < wordsA; ++i)
            words.push_back(r % 3 == 0 ? i * 7919u : PatternWord(1, r * wordsA + i));
        for (uint32_t i = 0; i < wordsB; ++i) words.push_back(PatternWord(2, r * wordsB + i));
    }
    const std::string csv = (folder_ / "long.csv").string();
    ASSERT_EQ(Run({Write(words), "--words-a", "32768", "--words-b", "1000", "--csv", csv,
                   "--columns", "pattern"}),
              0)
        << err_.str();
    const std::vector<std::string> lines = Lines(csv);
    ASSERT_EQ(lines.size(), 1 + words.size());
    std::size_t at = 0;
    for (uint32_t r = 0; r < records; ++r) {
        for (int board = 0; board < 2; ++board) {
            const uint32_t blockWords = board == 0 ? wordsA : wordsB;
            for (uint32_t i = 0; i < blockWords; ++i, ++at) {
                const uint32_t word = words[at];
                const std::string expected = std::to_string(r) + (board == 0 ? ",A," : ",B,") +
                                             std::to_string(i) + ',' + std::to_string(word) + ',' +
                                             std::to_string(PatternTag(word)) + ',' +
                                             std::to_string(PatternIndex(word));
                if (lines[1 + at] != expected) {
                    FAIL() << "line " << 1 + at << ": " << lines[1 + at] << ", expected "
                           << expected;
                }
            }
        }
    }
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
    ASSERT_EQ(Run({Write(words), "--words-a", "16", "--data", "pattern", "--verify"}), 0)
        << out_.str();
    EXPECT_NE(out_.str().find("4 records of 16 words"), std::string::npos) << out_.str();
    EXPECT_EQ(out_.str().find("board B"), std::string::npos) << out_.str();
}

// Records of 8 + 4 words, the pattern going on from one file to the next.
std::vector<uint32_t> Slice(const std::vector<uint32_t>& words, std::size_t firstRecord,
                            std::size_t records) {
    return {words.begin() + static_cast<std::ptrdiff_t>(firstRecord * 12),
            words.begin() + static_cast<std::ptrdiff_t>((firstRecord + records) * 12)};
}

TEST_F(LogRead, RunDescriptionReadsItsFilesInOrder) {
    const std::vector<uint32_t> words = TwoBoardRecords(10);
    WriteAs("run_000.bin", Slice(words, 0, 6));
    const std::string second = WriteAs("run_001.bin", Slice(words, 6, 4));
    // The second file by an absolute path, the first relative to the description.
    const std::string run = Describe({{"run_000.bin", 72}, {second, 48}});
    ASSERT_EQ(Run({run, "--verify", "--records", "1"}), 0) << out_.str() << err_.str();
    const std::string out = out_.str();
    EXPECT_NE(out.find("2 log files, library 1.1.0"), std::string::npos) << out;
    EXPECT_NE(out.find("board A = board 1: QVX-A16, bus 26, slot 15, SSID 0x3A11"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("run_000.bin: 288 bytes, 72 words, 6 records of 8 + 4 words"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("run_001.bin: 192 bytes, 48 words, 4 records"), std::string::npos) << out;
    EXPECT_NE(out.find("Run total: 10 whole records"), std::string::npos) << out;
    EXPECT_NE(out.find("record 9  A: 0x100000AC"), std::string::npos) << out;
    EXPECT_NE(out.find("board B: 40 words, tag 2, index 10 .. 49, gaps 0"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Verify: passed"), std::string::npos) << out;
}

TEST_F(LogRead, OneBoardRunDescription) {
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < 48; ++i) words.push_back(PatternWord(1, i));
    WriteAs("one.bin", words);
    const std::string run = Describe({{"one.bin", 48}}, "[16]", false);
    ASSERT_EQ(Run({run, "--verify"}), 0) << out_.str() << err_.str();
    EXPECT_NE(out_.str().find("3 records of 16 words"), std::string::npos) << out_.str();
    EXPECT_EQ(out_.str().find("board B"), std::string::npos) << out_.str();
}

// A file that does not end on a record, or does not hold what the description says, is
// warned about and fails the run even without --verify; the other files are still read.
TEST_F(LogRead, FilesThatDoNotFitWarnAndFail) {
    const std::vector<uint32_t> words = TwoBoardRecords(6);
    struct Case {
        const char* what;
        std::vector<uint32_t> first;
        uint64_t listedWords;
        const char* warning;
    };
    const Case cases[] = {
        {"partial record", Slice(words, 0, 3), 36, nullptr},
        {"cut record", std::vector<uint32_t>(words.begin(), words.begin() + 29), 29,
         "is not a whole number of records: 5 words and 0 bytes after its last whole record of 12"},
        {"fewer words than listed", Slice(words, 0, 2), 36,
         "holds 24 words, the run description says 36"},
    };
    for (const Case& c : cases) {
        WriteAs("a.bin", c.first);
        WriteAs("b.bin", Slice(words, 3, 3));
        const std::string run = Describe({{"a.bin", c.listedWords}, {"b.bin", 36}});
        const int status = Run({run});
        if (!c.warning) {
            EXPECT_EQ(status, 0) << c.what << '\n' << err_.str();
            EXPECT_EQ(err_.str(), "") << c.what;
            continue;
        }
        EXPECT_EQ(status, 1) << c.what;
        EXPECT_NE(err_.str().find(c.warning), std::string::npos) << c.what << '\n' << err_.str();
        EXPECT_NE(out_.str().find("b.bin: 144 bytes"), std::string::npos) << c.what;
    }
}

TEST_F(LogRead, PartialRecordWarnsWithExplicitSizesToo) {
    std::vector<uint32_t> words = TwoBoardRecords(2);
    words.pop_back();
    EXPECT_EQ(Run({Write(words), "--words-a", "8", "--words-b", "4"}), 1);
    EXPECT_NE(err_.str().find("warning: "), std::string::npos) << err_.str();
    EXPECT_NE(err_.str().find("11 words and 0 bytes after its last whole record"),
              std::string::npos)
        << err_.str();
}

TEST_F(LogRead, BadRunDescriptionsAreRefusedWithAReason) {
    WriteAs("a.bin", TwoBoardRecords(1));
    struct Case {
        std::string text;
        const char* reason;
    };
    const std::string good = [&] {
        Describe({{"a.bin", 12}});
        std::ifstream file(folder_ / "run.run.json");
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }();
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const Case cases[] = {
        {"{ not json", "not valid JSON"},
        {"[1, 2]", "not a JSON object"},
        {replaced("qvx-run/1", "qvx-run/3"), "format is \"qvx-run/3\""},
        {replaced("[8, 4]", "[8, 0]"), "not 1 to 32768 words"},
        {replaced("[8, 4]", "[8, 32769]"), "not 1 to 32768 words"},
        {replaced("[8, 4]", "[8, 4, 4]"), "one or two block sizes"},
        {replaced("[8, 4]", "[8]"), "two_boards does not match"},
        {replaced("[8, 4]", "[8, 4], \"record_words\": 13"), "record_words is not the sum"},
        {replaced("\"files\"", "\"logs\""), "files"},
        {replaced("\"path\": \"a.bin\"", "\"path\": \"\""), "needs a path"},
        {replaced("\"words\": 12", "\"words\": \"12\""), "needs a path and a word count"},
        {replaced("\"two_boards\": true, ", ""), "missing or of the wrong type"},
    };
    const std::string path = (folder_ / "bad.run.json").string();
    for (const Case& c : cases) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        EXPECT_EQ(Run({path}), 1) << c.text;
        EXPECT_NE(err_.str().find("cannot read the run description"), std::string::npos)
            << c.text << '\n'
            << err_.str();
        EXPECT_NE(err_.str().find(c.reason), std::string::npos) << c.text << '\n' << err_.str();
    }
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
        {{(folder_ / "missing.run.json").string()}, 1},
        {{Describe({{"a.bin", 12}}), "--words-a", "8"}, 2},  // sizes come from the description
        {{Describe({{"missing.bin", 12}})}, 1},
        {{path, "--words-b", "4"}, 2},  // words B without words A
        {{path, "--words-a", "8", "--plot-value", "colour"}, 2},
        {{path, "--words-a", "8", "--plot", (folder_ / "words.gif").string()}, 2},
        // A build without HDF5 refuses the option as a usage error.
        {{path, "--words-a", "8", "--hdf5", (folder_ / "no/such/dir.h5").string()},
         Hdf5ExportAvailable() ? 1 : 2},
    };
    for (const UsageCase& c : cases) {
        std::string line;
        for (const std::string& arg : c.args) line += arg + ' ';
        EXPECT_EQ(Run(c.args), c.status) << line << '\n' << err_.str();
    }
}

}  // namespace
}  // namespace qvx::tools
