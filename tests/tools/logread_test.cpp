// The log reader on files made here: listing, statistics, CSV export, verification and usage.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "csv_writer.h"
#include "description_reader.h"
#include "hdf5_export.h"
#include "logread_app.h"
#include "pattern_check.h"
#include "plot_export.h"
#include "scratch_folder.h"

namespace qvx::tools {
namespace {

namespace fs = std::filesystem;

// Each test writes its input files into a scratch folder, calls the reader in process through Run,
// and then judges the returned status and the text left in out_ and err_. Run empties both streams
// before it calls the reader, so a check sees the text of the latest call; look at the output
// before calling Run again.
class LogRead : public ::testing::Test {
  protected:
    // Two-board records of 8 + 4 words: board A from index 100 (tag 1), B from 10 (tag 2).
    static std::vector<uint32_t> TwoBoardRecords(std::size_t records) {
        // Both indexes run on from record to record, which is what makes a missing word visible.
        // Record 2 starts at word 24 with board A index 100 + 16 = 116, and its B block starts at
        // index 10 + 8 = 18.
        std::vector<uint32_t> words;
        for (uint32_t r = 0; r < records; ++r) {
            for (uint32_t i = 0; i < 8; ++i) words.push_back(PatternWord(1, 100 + 8 * r + i));
            for (uint32_t i = 0; i < 4; ++i) words.push_back(PatternWord(2, 10 + 4 * r + i));
        }
        return words;
    }

    // The name is fixed, so a second call in the same test replaces the first file. Tests that
    // need several log files side by side use WriteAs with names of their own.
    std::string Write(const std::vector<uint32_t>& words, std::size_t extraBytes = 0) {
        return WriteAs("log.bin", words, extraBytes);
    }

    // The extraBytes go after the last word, so a count that is not a multiple of 4 gives a file
    // that ends inside a word. An empty words vector gives an empty file. An existing file of the
    // name is replaced, and the stream closes on return, so the content is on disk before the
    // reader opens it.
    std::string WriteAs(const std::string& name, const std::vector<uint32_t>& words,
                        std::size_t extraBytes = 0) {
        const std::string path = (folder_ / name).string();
        std::ofstream file(path, std::ios::binary);
        for (uint32_t word : words) {
            // The low byte goes first whatever the byte order of the host: 0x10000064 is stored as
            // 64 00 00 10. Writing the integer's own memory instead would tie the test files to
            // the machine.
            const char bytes[4] = {static_cast<char>(word), static_cast<char>(word >> 8),
                                   static_cast<char>(word >> 16), static_cast<char>(word >> 24)};
            file.write(bytes, 4);
        }
        for (std::size_t i = 0; i < extraBytes; ++i) file.put('\x55');
        return path;
    }

    // The arguments are taken by value because the program name is put in front of them. A test
    // passes just what a user would type after it.
    int Run(std::vector<std::string> args) {
        args.insert(args.begin(), "qvx_logread");
        std::vector<const char*> argv;
        // The pointers borrow the text of the strings in args, so args must not change once this
        // loop has started. No closing null pointer is added, which means that the reader has to
        // go by the count it is given.
        for (const std::string& arg : args) argv.push_back(arg.c_str());
        out_.str("");
        err_.str("");
        return RunLogRead(static_cast<int>(argv.size()), argv.data(), out_, err_);
    }

    // A run description of the agreed schema; files as (path as written, words listed).
    std::string Describe(const std::vector<std::pair<std::string, uint64_t>>& files,
                         const std::string& blockWords = "[8, 4]", bool twoBoards = true,
                         const std::string& format = "qvx-run/1") {
        // The JSON is put together as text, not through a JSON library, so its spacing is known.
        // Tests search this text for exact pieces such as "[8, 4]" and swap them, so a change of
        // spacing or key order here can break those replacements.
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
                // Just the backslash and the quote are escaped here. A path with a control
                // character would give invalid JSON, so tests of such names build their
                // description another way.
                if (c == '\\' || c == '"') path += '\\';
                path += c;
            }
            text << (i ? ", " : "") << "{\"path\": \"" << path
                 << "\", \"words\": " << files[i].second << "}";
        }
        text << "], \"status\": null, \"ended_cleanly\": true}\n";
        // The file name is the same for each call, so a later description overwrites an earlier
        // one in the same test. Tests that need several variants read this text back and save
        // changed copies under other names.
        const std::string path = (folder_ / "run.run.json").string();
        std::ofstream(path, std::ios::binary) << text.str();
        return path;
    }

    // A qvx-run/2 description as the library writes it, of a finished run that closed cleanly;
    // tests change what they need in the JSON before writing it with WriteDescription.
    static nlohmann::ordered_json DescriptionV2(
        const std::vector<std::pair<std::string, uint64_t>>& files) {
        // The ordered JSON type keeps the keys in the order of insertion, so the dumped text has a
        // known layout. Tests that replace the first match of a piece of text depend on it: the
        // first "pattern" is the value of data_a.
        nlohmann::ordered_json files_ = nlohmann::ordered_json::array();
        uint64_t words = 0;
        // The listed words are added up for the status counters below. With files of 24 and 36
        // words, words_handed and words_written both become 60 and words_not_written stays 0, so
        // the description balances until a test changes it.
        for (const auto& [path, count] : files) {
            files_.push_back({{"path", path}, {"words", count}});
            words += count;
        }
        // In this notation a brace list made up of pairs that start with a string becomes an
        // object, and other lists become arrays. The additional braces around the entries of
        // boards, block_changes and record_boards are what make these arrays of objects; dropping
        // a pair changes the shape of the JSON.
        return {
            {"format", "qvx-run/2"},
            {"writer", "QVX Tarnel.dll"},
            {"library_version", "1.2.0"},
            {"boards",
             {{{"number", 1}, {"bus", 26}, {"slot", 15}, {"ssid", "0x3A11"}, {"model", "QVX-A16"}},
              {{"number", 2}, {"bus", 27}, {"slot", 3}, {"ssid", "0x3A12"}, {"model", "QVX-B32"}}}},
            {"board_a", 1},
            {"board_b", 2},
            {"two_boards", true},
            {"block_words", {8, 4}},
            {"record_words", 12},
            {"block_changes", {{{"word_offset", 0}, {"block_words", {8, 4}}}}},
            {"record_boards",
             {{{"number", 1}, {"input_threshold", 7}, {"input_mode", 1}, {"channels", nullptr}},
              {{"number", 2},
               {"input_threshold", 3},
               {"input_mode", nullptr},
               {"channels", nullptr}}}},
            {"log_depth", 2},
            {"start_utc", "2026-12-24T05:00:00.123Z"},
            {"end_utc", "2026-12-24T05:00:09.000Z"},
            {"files", files_},
            {"status",
             {{"words_handed", words}, {"words_written", words}, {"words_not_written", 0}}},
            {"ended_cleanly", true},
            {"end_reason", "close"},
            {"properties", {{"data_a", "pattern"}, {"data_b", "pattern"}}},
        };
    }

    // The default name is shared by the calls that give none, and the file is truncated, so such a
    // call replaces the former description. A name may hold a subfolder, but that folder must
    // exist already, because opening a file stream does not create folders.
    std::string WriteDescription(const nlohmann::ordered_json& description,
                                 const std::string& name = "run-1.bin.run.json") {
        const std::string path = (folder_ / name).string();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << description.dump(2);
        return path;
    }

    // An interrupted run: the writer died before it ended the run.
    static void Interrupt(nlohmann::ordered_json& description) {
        // The files and the status counters stay as they were. A test chooses for itself how far
        // the listed words and the counters lag behind what is on disk.
        description["end_utc"] = nullptr;
        description["end_reason"] = nullptr;
        description["ended_cleanly"] = false;
    }

    // A plain, case-sensitive search. An empty part would be found in any text, so it would prove
    // nothing in a check for presence.
    static bool Has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    // The line ends are dropped, and a newline at the end of the file adds no empty last line. The
    // size is therefore the number of text lines: a CSV of 36 words has 37 with its header.
    static std::vector<std::string> Lines(const std::string& path) {
        std::ifstream file(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        return lines;
    }

    // folder_ refers to what scratch_ returns, and members are initialised in the order of their
    // declaration. scratch_ must therefore stay ahead of folder_.
    ScratchFolder scratch_{"logread"};
    const fs::path& folder_ = scratch_.path();
    // These stand in for standard output and standard error. They are passed to RunLogRead
    // separately, so a test can tell a warning from the report.
    std::ostringstream out_;
    std::ostringstream err_;
};

TEST_F(LogRead, CleanFileVerifiesWithItsStatistics) {
    const std::string path = Write(TwoBoardRecords(20));
    // The expected figures follow from the 20 records: 20 * 12 = 240 words or 960 bytes, board A
    // with 160 words from index 100 to 259, and board B with 80 words from 10 to 89.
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
        // The first word changed is word 46, which had index 10 + 3 * 4 + 2 = 24 and now reads 25.
        // All later board B words move up with it, so the stream counts on without another break
        // and shows exactly one lost word. The check of the tag leaves board A's words alone.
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
    // Sizes of 6 + 6 also add up to 12, so the file still divides into whole records and the
    // length gives nothing away. The last two words of each A block now fall at the head of the B
    // block, and their tag 1 among the words of tag 2 gives the mistake away.
    EXPECT_EQ(Run({path, "--words-a", "6", "--words-b", "6", "--data", "pattern", "--verify"}), 1);
    EXPECT_NE(out_.str().find("foreign"), std::string::npos) << out_.str();
}

TEST_F(LogRead, WithoutVerifyAFaultyFileStillReadsCleanly) {
    std::vector<uint32_t> words = TwoBoardRecords(4);
    // This replaces a word inside board A's first block. Its effect is a count in the statistics,
    // while the status stays 0, because a fault in the pattern alone fails the call just when
    // --verify asks for it.
    words[5] = 0;
    EXPECT_EQ(Run({Write(words), "--words-a", "8", "--words-b", "4", "--data", "pattern"}), 0);
    EXPECT_NE(out_.str().find("foreign 1"), std::string::npos) << out_.str();
}

TEST_F(LogRead, CutWordAtTheEndFailsVerification) {
    // The 36 words are all intact; what fails the check is the two bytes behind them, which make
    // the file 146 bytes long.
    const std::string path = Write(TwoBoardRecords(3), 2);
    EXPECT_EQ(Run({path, "--words-a", "8", "--words-b", "4", "--data", "pattern", "--verify"}), 1);
    EXPECT_NE(out_.str().find("2 bytes after the last whole word"), std::string::npos)
        << out_.str();
}

TEST_F(LogRead, PartialTrailingRecordFailsVerification) {
    std::vector<uint32_t> words = TwoBoardRecords(5);
    // 60 words less 3 leave 57: four whole records of 12 and 9 words over. Records are counted
    // from 0, so the partial one is record 4, with a full A block and one word of B.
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
    // The numbers can be traced through TwoBoardRecords. Word 0 is tag 1 with index 100, or
    // 0x10000064 = 268435556. The last word of record 1 has B index 10 + 4 + 3 = 17, and the last
    // word of the file has 10 + 8 + 3 = 21. With a rate, the time counts within the board's own
    // stream: that last word is B's number 2 * 4 + 3 = 11, so 0.011 s at 1000 samples per second.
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
    // The cases export to the same path one after another. The exact count of 37 lines therefore
    // also shows that an export replaces an older file and does not append to it.
    for (const Case& c : cases) {
        const std::string csv = (folder_ / "words.csv").string();
        std::vector<std::string> args = {log, "--words-a", "8", "--words-b", "4", "--csv", csv};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        ASSERT_EQ(Run(args), 0) << err_.str();
        const std::vector<std::string> lines = Lines(csv);
        // A wrong count must stop the test here, because the fixed positions read below would lie
        // outside a shorter vector.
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
    // Each list is formatted as one run, so the state carried from one line to the next is put to
    // the test. After 0x1FFFFFFF, with tag 1 and index 268435455, comes 0x10000000 with index 0:
    // word and index both drop and the tag stays.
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
        // FormatCsvRun is given no length for its output, so the buffer must be large enough
        // beforehand. CsvLineBound is asked with the same count that is passed to the formatter.
        std::vector<char> text(CsvLineBound(count));
        // The position makes the other columns hard as well. The record number does not fit in 32
        // bits, board 1 is printed as B, and the offset goes 9998, 9999, 10000, so it gains a
        // digit at the third word.
        const WordPosition at{123456789012ull, 1, 9998};
        for (const bool hex : {false, true}) {
            const char* const begin = text.data();
            const CsvFormat format{CsvColumns::Pattern, hex, std::nullopt};
            // The returned pointer marks the end of the text. The buffer is used again for the
            // hexadecimal pass and may hold older characters beyond that point, so the comparison
            // takes the range from begin to end and looks for no terminator.
            const char* end = FormatCsvRun(text.data(), at, words.data(), count, 0, format);
            std::string expected;
            for (uint32_t i = 0; i < count; ++i) {
                char line[96];
                // The reference is printed afresh for each word, with nothing carried over from
                // the line before. Any slip in the counting shows up as a difference between the
                // two texts.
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

// The time column reads as printf's "%.9f" of the word's number over the rate, from sub-
// nanosecond steps to times past 2^64 nanoseconds.
TEST_F(LogRead, CsvTimeMatchesPrintfAtEveryScale) {
    const double rates[] = {3000, 44100, 1e6 / 7, 1e12, 0.001, 123456.789};
    // The starts combine with the rates to reach both ends. At 1e12 a step is a thousandth of a
    // nanosecond, so words 0 to 3 print as 0.000000000 while word 999 rounds up to 0.000000001. At
    // 0.001, word 2^40 lies about 1.1e15 seconds in, which is some 1.1e24 nanoseconds and beyond
    // 64 bits.
    const uint64_t starts[] = {0, 999, 12345678901ull, uint64_t{1} << 40};
    const uint32_t words[4] = {1, 2, 3, 4};
    std::vector<char> text(CsvLineBound(4));
    for (const double rate : rates) {
        for (const uint64_t start : starts) {
            const CsvFormat format{CsvColumns::Raw, false, rate};
            // The place in the record and the number in the stream are separate inputs. The line
            // shows record 7 and offsets 0 to 3, while the time comes from start + i divided by
            // the rate.
            const char* end =
                FormatCsvRun(text.data(), WordPosition{7, 0, 0}, words, 4, start, format);
            std::string expected;
            for (uint32_t i = 0; i < 4; ++i) {
                char line[128];
                // The last column is i + 1 because the words formatted here are 1, 2, 3 and 4.
                std::snprintf(line, sizeof line, "7,A,%u,%.9f,%u\n", i,
                              static_cast<double>(start + i) / rate, i + 1);
                expected += line;
            }
            EXPECT_EQ(std::string(const_cast<const char*>(text.data()), end), expected)
                << rate << ' ' << start;
        }
    }
}

// Many jobs of the formatting threads, and runs that straddle them, come out whole and in order.
TEST_F(LogRead, LongCsvKeepsEveryLineInOrder) {
    std::vector<uint32_t> words;
    // The A block has the largest size the reader accepts, and the B block is far smaller. Nine
    // records give 9 * 33768 = 303912 words, so the blocks are unlikely to line up with any even
    // division of the work.
    const uint32_t wordsA = 32768, wordsB = 1000;
    const uint32_t records = 9;
    for (uint32_t r = 0; r < records; ++r) {
        // In records 0, 3 and 6 the A words are multiples of 7919 and so do not count up by one.
        // The formatter has to change between steady counting and fresh numbers within the same
        // file. The export does not ask for --data or --verify, so these words do not fail the
        // call.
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
                // The comparison is done by hand and FAIL leaves the test at the first wrong line.
                // One line missing early on would otherwise shift all the later ones and report
                // some 300,000 differences.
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
    // With ten records and --records 2 the listing shows 0 and 1, a line of dots, then 8 and 9.
    // Record 9 starts at A index 100 + 72 = 172, which is 0xAC, and at B index 10 + 36 = 46, which
    // is 0x2E. Record 2 must be missing, or the limit has not been applied.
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
    // The tag is 3 here, not the 1 used for board A elsewhere. The passing check shows that the
    // reader takes the tag from the data and does not expect a fixed value for the board.
    for (uint32_t i = 0; i < 64; ++i) words.push_back(PatternWord(3, i));
    ASSERT_EQ(Run({Write(words), "--words-a", "16", "--data", "pattern", "--verify"}), 0)
        << out_.str();
    EXPECT_NE(out_.str().find("4 records of 16 words"), std::string::npos) << out_.str();
    EXPECT_EQ(out_.str().find("board B"), std::string::npos) << out_.str();
}

// Records of 8 + 4 words, the pattern going on from one file to the next.
std::vector<uint32_t> Slice(const std::vector<uint32_t>& words, std::size_t firstRecord,
                            std::size_t records) {
    // The numbers count whole records of 12 words: Slice(words, 6, 4) gives words 72 to 119. The
    // range must lie inside the vector, since nothing is checked here. The casts are there because
    // iterator offsets are signed.
    return {words.begin() + static_cast<std::ptrdiff_t>(firstRecord * 12),
            words.begin() + static_cast<std::ptrdiff_t>((firstRecord + records) * 12)};
}

TEST_F(LogRead, RunDescriptionReadsItsFilesInOrder) {
    const std::vector<uint32_t> words = TwoBoardRecords(10);
    // The files are cut at record 6, so the pattern's indexes go on from one file into the next.
    // The description lists them as 6 * 12 = 72 and 4 * 12 = 48 words, which must match the files
    // or the call would fail with a warning.
    WriteAs("run_000.bin", Slice(words, 0, 6));
    const std::string second = WriteAs("run_001.bin", Slice(words, 6, 4));
    // The second file by an absolute path, the first relative to the description.
    const std::string run = Describe({{"run_000.bin", 72}, {second, 48}});
    // No block sizes and no --data are given: the sizes come from the description, and its
    // simulator entry without a data mode stands for the pattern.
    ASSERT_EQ(Run({run, "--verify", "--records", "1"}), 0) << out_.str() << err_.str();
    const std::string out = out_.str();
    EXPECT_NE(out.find("2 log files, library 1.1.0"), std::string::npos) << out;
    EXPECT_NE(out.find("board A = board 1: QVX-A16, bus 26, slot 15, SSID 0x3A11"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("run_000.bin: 288 bytes, 72 words, 6 records of 8 + 4 words"),
              std::string::npos)
        << out;
    // Record numbers and board statistics run over the whole run, not over a single file. Record 9
    // is the fourth record of the second file, and board B's 40 words from 10 to 49 show no gap at
    // the change of file.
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
    // The false sets board_b to 0 and two_boards to false, in step with the single block size; a
    // mismatch would be refused. The boards list still names two boards, so the missing "board B"
    // in the output shows that the list alone does not make a second stream.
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
    // A null warning marks the case that must pass quietly: three whole records, 36 words as
    // listed. In the second case 29 words are two records of 12 and 5 words over, and the listed
    // count agrees, so the cut record alone is at fault. In the third the file has whole records,
    // 24 words, but the description lists 36.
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
        // The second file must be reported in spite of the fault in the first; its 36 words make
        // 144 bytes.
        EXPECT_NE(out_.str().find("b.bin: 144 bytes"), std::string::npos) << c.what;
    }
}

TEST_F(LogRead, PartialRecordWarnsWithExplicitSizesToo) {
    std::vector<uint32_t> words = TwoBoardRecords(2);
    // 24 words less one leave 23, one whole record and 11 words. The call asks for no --verify and
    // still returns 1, as it does for a file named by a description.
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
    // A valid description is written once and read back as text. Each bad case then differs from
    // it in one place, so the reason in the message can be tied to that change. The lambda is
    // called on the spot, which lets good be const.
    const std::string good = [&] {
        Describe({{"a.bin", 12}});
        std::ifstream file(folder_ / "run.run.json");
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }();
    // The piece to replace must occur in the text. If it does not, find returns npos and replace
    // throws, so a changed layout in Describe ends the test with an exception and does not slip
    // through as an unchanged description.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // The cases cover text that is not JSON, a wrong top-level type, an unknown format, sizes just
    // outside 1 to 32768, and keys that contradict each other. One example of the last kind adds
    // record_words 13 where 8 + 4 gives 12.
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
    // The description lies beside a.bin, which exists and holds one whole record. A refusal
    // therefore comes from the description's text and not from a log file that cannot be found.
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

// The status tells the kinds of failure apart: 2 for arguments that cannot be used together or at
// all, 1 for a file that cannot be read or written, and 0 for success, which includes asking for
// help.
struct UsageCase {
    std::vector<std::string> args;
    int status;
};

TEST_F(LogRead, UsageErrorsAndUnreadableFiles) {
    const std::string path = Write(TwoBoardRecords(1));
    // Both Describe calls run while this table is built and write the same file, the later one
    // last. When the loop starts, that description lists missing.bin for both cases. The first of
    // them is still settled by its --words-a, which a description that has sizes does not allow.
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
        // The arguments are joined for the failure message alone, so that a wrong status can be
        // traced to its command line.
        std::string line;
        for (const std::string& arg : c.args) line += arg + ' ';
        EXPECT_EQ(Run(c.args), c.status) << line << '\n' << err_.str();
    }
}

// Words of the simulator's sine or ramp: a level and a channel, no tag, no running index.
uint32_t WaveWord(uint32_t i) { return ((i % 2) << 16) | ((i * 2654435761u) >> 16); }

// Two-board records of 8 + 4 words whose boards carry the pattern or waveform words.
std::vector<uint32_t> MixedRecords(std::size_t records, bool patternA, bool patternB) {
    // Both boards start at index 0 here, unlike in TwoBoardRecords. A WaveWord holds a channel of
    // 0 or 1 from bit 16 up and a level in the low 16 bits; WaveWord(1) is 0x00019E37. Its top
    // four bits are thus 0, where the pattern keeps its tag.
    std::vector<uint32_t> words;
    for (uint32_t r = 0; r < records; ++r) {
        for (uint32_t i = 0; i < 8; ++i)
            words.push_back(patternA ? PatternWord(1, 8 * r + i) : WaveWord(8 * r + i));
        // The shift by 7 gives the two boards different waves. Board B's word n is WaveWord(n +
        // 7), and a test that computes an expected B word has to add the 7 too.
        for (uint32_t i = 0; i < 4; ++i)
            words.push_back(patternB ? PatternWord(2, 4 * r + i) : WaveWord(4 * r + i + 7));
    }
    return words;
}

// The parts in present and absent are looked up in standard output and error joined together, so a
// case does not say which stream a text came from. An empty list checks nothing. what names the
// case in the failure messages.
struct OutputCase {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

// Runs each case and checks its status and what it printed (standard output and error).
#define EXPECT_OUTPUT_CASES(cases)                                                       \
    for (const OutputCase& c : cases) {                                                  \
        const int status = Run(c.args);                                                  \
        const std::string all = out_.str() + err_.str();                                 \
        EXPECT_EQ(status, c.status) << c.what << '\n' << all;                            \
        for (const std::string& part : c.present)                                        \
            EXPECT_TRUE(Has(all, part)) << c.what << ": no \"" << part << "\"\n" << all; \
        for (const std::string& part : c.absent)                                         \
            EXPECT_FALSE(Has(all, part)) << c.what << ": \"" << part << "\"\n" << all;   \
    }

// The pattern is checked only where the description (or --data for a log file) says the words
// are the simulator's pattern; other data never shows lost words.
TEST_F(LogRead, OnlyPatternDataIsCheckedAgainstThePattern) {
    WriteAs("mixed.bin", MixedRecords(10, true, false));
    const std::string waves = WriteAs("waves.bin", MixedRecords(10, false, false));
    const std::string pattern = WriteAs("pattern.bin", MixedRecords(10, true, true));
    // The ten records of 12 words give the 120 listed here. The count has to fit the file, or the
    // run would fail for its length before the question of the data mattered.
    nlohmann::ordered_json run = DescriptionV2({{"mixed.bin", 120}});
    run["properties"] = {{"data_a", "pattern"}, {"data_b", "sine"}};
    const std::string mixedRun = WriteDescription(run, "mixed.run.json");
    run = DescriptionV2({{"waves.bin", 120}});
    run["properties"] = {{"data_a", "ramp"}, {"data_b", "sine"}};
    const std::string wavesRun = WriteDescription(run, "waves.run.json");
    // An empty object removes the names of the data while the file stays the same, so the only
    // thing the reader can go by is gone.
    run["properties"] = nlohmann::ordered_json::object();
    const std::string unnamedRun = WriteDescription(run, "unnamed.run.json");
    Describe({{"waves.bin", 120}});
    std::ifstream v1File(folder_ / "run.run.json");
    std::ostringstream v1Text;
    v1Text << v1File.rdbuf();
    // Each call starts again from the same text and exchanges the simulator object alone, then
    // saves it under its own name. The result can be null for a run without a simulator, an object
    // with a data mode, or the original text again.
    const auto version1 = [&](const std::string& simulator, const std::string& name) {
        std::string text = v1Text.str();
        const std::string from = "{\"sample_rate\": 100000}";
        text.replace(text.find(from), from.size(), simulator);
        const std::string path = (folder_ / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    };
    const std::string sineV1 =
        version1("{\"sample_rate\": 100000, \"data\": \"sine\"}", "sine1.run.json");
    const std::string realV1 = version1("null", "real1.run.json");
    const std::string patternV1 = version1("{\"sample_rate\": 100000}", "pattern1.run.json");
    const std::string unchecked = "not checked against a pattern";
    // A --verify without a pattern to check against still returns 0, but the output has to say
    // that the words were not checked. The absent texts matter as much as the present ones: gaps,
    // tags or lost words reported for a sine would be false findings. A --data on the command line
    // wins over the description, and the output says so.
    const OutputCase cases[] = {
        {"v2: A pattern, B sine",
         {mixedRun, "--verify"},
         0,
         {"board A: 80 words, tag 1, index 0 .. 79, gaps 0",
          "board B: 40 words, sine data: " + unchecked, "Verify: passed",
          "board A: the simulator's pattern, every word in order"},
         {"words lost: ", "foreign 1"}},
        {"v2: ramp and sine",
         {wavesRun, "--verify"},
         0,
         {"board A: 80 words, ramp data: " + unchecked,
          "the words were not checked against a "
          "pattern"},
         {"gaps", "words lost", "tag "}},
        {"v2: data not named", {unnamedRun, "--verify"}, 0, {"does not name the data"}, {"gaps"}},
        {"v1: the simulator's sine",
         {sineV1, "--verify"},
         0,
         {"sine data: " + unchecked},
         {"gaps"}},
        {"v1: real boards", {realV1, "--verify"}, 0, {unchecked}, {"gaps", "words lost"}},
        // qvx-run/1 names no data mode: --data tells the reader what a sine run's words are.
        {"v1: --data over the description",
         {patternV1, "--data", "sine", "--verify"},
         0,
         {"Data sine on every board, from --data (the description says pattern and pattern)",
          "sine data: " + unchecked},
         {"gaps", "words lost"}},
        // The old description's simulator without a data mode ran the pattern: these waves fail.
        {"v1: the simulator's pattern",
         {patternV1, "--verify"},
         1,
         {"Verify: FAILED", "foreign"},
         {}},
        {"a log file alone",
         {waves, "--words-a", "8", "--words-b", "4", "--verify"},
         0,
         {"give --data pattern", "the words were not checked against a pattern"},
         {"gaps", "words lost"}},
        {"a log file of the pattern",
         {pattern, "--words-a", "8", "--words-b", "4", "--data", "pattern", "--verify"},
         0,
         {"board B: 40 words, tag 2, index 0 .. 39, gaps 0", "Verify: passed"},
         {unchecked}},
        {"a log file of waves called the pattern",
         {waves, "--words-a", "8", "--words-b", "4", "--data", "pattern", "--verify"},
         1,
         {"Verify: FAILED", "first fault:"},
         {}},
    };
    // No semicolon follows because the macro expands to a complete for loop. It calls Run and
    // reads out_ and err_, so it works just inside the tests of this fixture.
    EXPECT_OUTPUT_CASES(cases)
}

// A run whose writer died has no end: it is named, what is on disk is read, and files longer
// than the description lists are fine there (the description lags behind the writer).
TEST_F(LogRead, InterruptedRunIsNamedAndReadsWhatIsOnDisk) {
    const std::vector<uint32_t> words = MixedRecords(10, true, true);
    WriteAs("whole.bin", words);
    // 120 words less 5 leave 115: nine whole records, 108 words, and the 7 that the message names.
    WriteAs("cut.bin", std::vector<uint32_t>(words.begin(), words.end() - 5));
    nlohmann::ordered_json run = DescriptionV2({{"whole.bin", 72}});
    Interrupt(run);
    const std::string longer = WriteDescription(run, "longer.run.json");
    // Only the list of files is replaced; the nulls set by Interrupt stay, so this and the next
    // description are interrupted runs as well.
    run["files"] = {{{"path", "cut.bin"}, {"words", 72}}};
    const std::string cut = WriteDescription(run, "cut.run.json");
    run["files"] = {{{"path", "whole.bin"}, {"words", 132}}};
    const std::string shorter = WriteDescription(run, "shorter.run.json");
    // A fresh description brings back the end time, the reason and the clean end. It lists 72
    // words for a file of 120, the same difference that the interrupted run is allowed.
    run = DescriptionV2({{"whole.bin", 72}});
    const std::string finishedLonger = WriteDescription(run, "finished.run.json");
    run = DescriptionV2({{"whole.bin", 120}});
    // This run did not end cleanly, but it has an end time and a reason. Together with the cases
    // above it shows that the missing end marks an interrupted run, not ended_cleanly being false.
    run["end_reason"] = "too_slow";
    run["ended_cleanly"] = false;
    const std::string tooSlow = WriteDescription(run, "slow.run.json");
    Describe({{"whole.bin", 72}});
    std::ifstream v1File(folder_ / "run.run.json");
    std::ostringstream v1Text;
    v1Text << v1File.rdbuf();
    std::string v1 = v1Text.str();
    // The numbers are the lengths of the pieces cut out: the quoted time has 26 characters, and
    // the key with its colon, space and true has 21. They must change along with the search texts.
    v1.replace(v1.find("\"2026-12-24T05:00:09.000Z\""), 26, "null");
    v1.replace(v1.find("\"ended_cleanly\": true"), 21, "\"ended_cleanly\": false");
    const std::string interruptedV1 = (folder_ / "v1.run.json").string();
    std::ofstream(interruptedV1, std::ios::binary) << v1;

    const std::string named = "interrupted run: ";
    // An interrupted run with 120 words on disk and 72 listed reads the 48 beyond the list and
    // passes without a warning. Being interrupted excuses neither a file that ends inside a record
    // nor one shorter than listed, so 132 listed against 120 present fails. In a finished run even
    // the longer file is a fault.
    const OutputCase cases[] = {
        {"v2, the file grew on",
         {longer, "--verify"},
         0,
         {named, "to (no end)", "48 words more than the description lists", "Verify: passed",
          "counters not checked: the run did not end"},
         {"warning"}},
        {"v1, killed", {interruptedV1, "--verify"}, 0, {named, "Verify: passed"}, {"warning"}},
        {"v2, ends inside a record",
         {cut, "--verify"},
         1,
         {named, "not a whole number of records: 7 words", "Verify: FAILED"},
         {}},
        {"v2, shorter than listed",
         {shorter, "--verify"},
         1,
         {named, "the run description says 132"},
         {}},
        {"a finished run may not grow",
         {finishedLonger},
         1,
         {"warning: ", "holds 120 words, the run description says 72"},
         {named}},
        {"a run stopped by the library is not interrupted",
         {tooSlow, "--verify"},
         0,
         {"end: too_slow", "ended cleanly: NO", "Verify: passed"},
         {named}},
    };
    EXPECT_OUTPUT_CASES(cases)
}

TEST_F(LogRead, VerifyWithoutDataFails) {
    const std::string empty = WriteAs("empty.bin", {});
    WriteAs("empty-2.bin", {});
    const std::string noFiles = WriteDescription(DescriptionV2({}), "none.run.json");
    const std::string emptyFiles =
        WriteDescription(DescriptionV2({{"empty.bin", 0}, {"empty-2.bin", 0}}), "empty.run.json");
    nlohmann::ordered_json beforeFirstTransfer = DescriptionV2({{"empty.bin", 0}});
    // These changes describe a run before its first transfer: no block sizes, no record size and
    // no block changes. The JSON object is used for three files in turn, and each is written
    // before the next change, so the order of these lines matters.
    beforeFirstTransfer["block_words"] = nullptr;
    beforeFirstTransfer["record_words"] = nullptr;
    beforeFirstTransfer["block_changes"] = nlohmann::ordered_json::array();
    Interrupt(beforeFirstTransfer);
    const std::string noLayout = WriteDescription(beforeFirstTransfer, "nolayout.run.json");
    // Written at the start of a run whose writer then died: the words are on disk, the sizes
    // are not in the description.
    WriteAs("early.bin", MixedRecords(3, true, true));
    // The description says 0 words while early.bin holds 3 * 12 = 36. As the run is interrupted,
    // the surplus is accepted, and the open question is just how to split it.
    beforeFirstTransfer["files"] = {{{"path", "early.bin"}, {"words", 0}}};
    const std::string early = WriteDescription(beforeFirstTransfer, "early.run.json");
    // The same with no set-up behind it: no threshold gives a block size either.
    beforeFirstTransfer["record_boards"] = nlohmann::ordered_json::array();
    const std::string earlyNoThresholds =
        WriteDescription(beforeFirstTransfer, "early-nothresholds.run.json");
    // An empty input fails with --verify, even when the data is not named, and passes without it.
    // For words without a listed size the cases show three ways on: the sizes given on the command
    // line, the thresholds 7 and 3 plus one as 8 + 4, or a failure that asks for --words-a and
    // prints no verdict.
    const OutputCase cases[] = {
        {"an empty log file",
         {empty, "--words-a", "8", "--data", "pattern", "--verify"},
         1,
         {"Verify: FAILED", "no data: the log file is empty"},
         {"passed"}},
        {"an empty log file, data unnamed",
         {empty, "--words-a", "8", "--verify"},
         1,
         {"no data"},
         {}},
        {"no files",
         {noFiles, "--verify"},
         1,
         {"no data: the run description lists no log files"},
         {}},
        {"empty files", {emptyFiles, "--verify"}, 1, {"no data: every log file is empty"}, {}},
        {"no transfer yet", {noLayout, "--verify"}, 1, {"interrupted run: ", "no data"}, {}},
        {"no data, nothing to verify", {empty, "--words-a", "8"}, 0, {"No data: "}, {}},
        {"words, sizes from the set-up's thresholds",
         {early, "--verify"},
         0,
         {"split by the boards' InputThreshold + 1 (8 + 4 words)", "Verify: passed",
          "board B: the simulator's pattern, every word in order"},
         {"needs --words-a", "give --words-a (and"}},
        {"words but no sizes", {earlyNoThresholds, "--verify"}, 1, {"give --words-a"}, {"Verify:"}},
        {"words and sizes from the command line",
         {early, "--words-a", "8", "--words-b", "4", "--verify"},
         0,
         {"split by --words-a/--words-b", "36 words more than the description lists",
          "Verify: passed", "board B: the simulator's pattern, every word in order"},
         {}},
    };
    EXPECT_OUTPUT_CASES(cases)
}

// Counts and ranges are refused with a message of their own, never wrapped or taken as "all".
TEST_F(LogRead, OutOfRangeValuesAreUsageErrors) {
    const std::string log = Write(TwoBoardRecords(2));
    const std::string run = WriteDescription(DescriptionV2({{"log.bin", 24}}));
    const std::vector<std::string> sizes = {log, "--words-a", "8", "--words-b", "4"};
    // The valid log file and sizes go in front of the options under test, so a status of 2 can be
    // put down to the one option that the case adds.
    const auto with = [&](std::vector<std::string> args) {
        args.insert(args.begin(), sizes.begin(), sizes.end());
        return args;
    };
    // The limits are tested right at their edge: 1000000 records are accepted, and 1000001 are
    // not. Twenty nines are more than 64 bits hold, so a parser that wraps would come out with
    // some smaller count. Signs, blanks and trailing letters are refused too. The --compress cases
    // name no text, so the status alone is checked for them.
    const OutputCase cases[] = {
        {"negative records", with({"--records", "-1"}), 2, {"--records takes a count of 0 to"}, {}},
        {"records past 64 bits", with({"--records", "99999999999999999999"}), 2, {"--records"}, {}},
        {"records past the most listed", with({"--records", "1000001"}), 2, {"--records"}, {}},
        {"records not a number", with({"--records", "5x"}), 2, {"--records"}, {}},
        {"records blank", with({"--records", " 5"}), 2, {"--records"}, {}},
        {"plot first negative", with({"--plot-records", "-1:4"}), 2, {"--plot-records takes"}, {}},
        {"plot count negative", with({"--plot-records", "0:-1"}), 2, {"--plot-records"}, {}},
        {"plot count zero", with({"--plot-records", "0:0"}), 2, {"--plot-records"}, {}},
        {"plot count too many", with({"--plot-records", "0:1000001"}), 2, {"--plot-records"}, {}},
        {"plot first past 64 bits",
         with({"--plot-records", "99999999999999999999:4"}),
         2,
         {"--plot-records"},
         {}},
        {"plot range with a sign", with({"--plot-records", "+0:4"}), 2, {"--plot-records"}, {}},
        {"plot range without a count", with({"--plot-records", "4:"}), 2, {"--plot-records"}, {}},
        {"rate zero",
         with({"--rate", "0"}),
         2,
         {"--rate takes a number of samples per second"},
         {}},
        {"rate too high for a time", with({"--rate", "1e13"}), 2, {"--rate"}, {}},
        {"rate too low for a time", with({"--rate", "0.0001"}), 2, {"--rate"}, {}},
        {"rate negative", with({"--rate", "-100"}), 2, {"--rate"}, {}},
        {"rate not a number", with({"--rate", "nan"}), 2, {"--rate"}, {}},
        {"rate infinite", with({"--rate", "inf"}), 2, {"--rate"}, {}},
        {"rate with a unit", with({"--rate", "100Hz"}), 2, {"--rate"}, {}},
        {"unknown columns",
         with({"--columns", "tagged"}),
         2,
         {"--columns takes raw, pattern or wave"},
         {}},
        {"compression past 9", with({"--compress", "10"}), 2, {}, {}},
        {"compression negative", with({"--compress", "-1"}), 2, {}, {}},
        {"the largest listing is fine", with({"--records", "1000000"}), 0, {"record 1  A:"}, {}},
    };
    EXPECT_OUTPUT_CASES(cases)
}

TEST_F(LogRead, FilePathsResolveInsideTheDescriptionsFolder) {
    const std::string folder = folder_.string();
    const std::string sibling = (folder_.parent_path() / "elsewhere.bin").string();
    struct Case {
        std::string given;
        bool outside;
    };
    // None of these files is created, so the answer has to work for paths that do not exist. A
    // ".." is fine as long as the result stays inside: "sub/../a.bin" does, "sub/../../a.bin" does
    // not. The folder whose name merely starts alike would pass a comparison of plain text, so
    // whole path parts must be compared.
    const Case cases[] = {
        {"a.bin", false},
        {"./a.bin", false},
        {"sub/a.bin", false},
        {"sub/../a.bin", false},
        {"missing/deeper/a.bin", false},
        {(folder_ / "a.bin").string(), false},  // absolute, in the folder: as the library writes it
        {(folder_ / "sub" / ".." / "a.bin").string(), false},
        {"../a.bin", true},
        {"sub/../../a.bin", true},
        {"../" + folder_.filename().string() + "x/a.bin",
         true},  // a folder whose name begins alike
        {sibling, true},
    };
    for (const Case& c : cases) {
        // The flag starts as the opposite of what is expected. If the function left it untouched,
        // the check below would fail.
        bool outside = !c.outside;
        const std::string path = ResolveRunFilePath(folder, c.given, outside);
        EXPECT_EQ(outside, c.outside) << c.given << " -> " << path;
        // A relative path is joined to the folder as it was given. Paths compare part by part, so
        // the result for "sub/../a.bin" must still contain the ".." and not a tidied form.
        // Absolute paths are left out, as joining is not what decides them.
        if (!fs::path(c.given).is_absolute()) {
            EXPECT_EQ(fs::path(path), folder_ / c.given) << c.given;
        }
    }
    // Windows paths of a run written under Windows: there a drive path elsewhere leaves the
    // folder; the Linux build, where they name no file, takes the file name in the folder.
    const bool windowsHost = fs::path("Z:\\runs\\a.bin").is_absolute();
    struct WindowsCase {
        std::string given;
        bool outsideOnWindows;
        fs::path elsewhere;  // what the Linux build reads
    };
    // Where backslashes are not separators, a drive or share path comes down to its last part, so
    // "Z:\\runs\\a.bin" is read as a.bin in the folder. A relative path keeps its folders, with
    // the backslashes taken as separators.
    const WindowsCase windowsCases[] = {
        {"Z:\\runs\\a.bin", true, folder_ / "a.bin"},
        {"Z:/runs/a.bin", true, folder_ / "a.bin"},
        {"\\\\server\\share\\a.bin", true, folder_ / "a.bin"},
        {"sub\\a.bin", false, folder_ / "sub" / "a.bin"},
        {"..\\a.bin", true, folder_ / ".." / "a.bin"},
    };
    for (const WindowsCase& c : windowsCases) {
        bool outside = false;
        const std::string path = ResolveRunFilePath(folder, c.given, outside);
        // On a Windows host these are ordinary paths, so the flag alone is checked there. The
        // third column describes the mapping on other hosts and does not apply.
        if (windowsHost) {
            EXPECT_EQ(outside, c.outsideOnWindows) << c.given << " -> " << path;
            continue;
        }
        EXPECT_EQ(fs::path(path), c.elsewhere) << c.given;
        // On this branch a path counts as outside just when it starts with "..". The drive and
        // share paths do not, since they were mapped to a file inside the folder. The search from
        // position 0 is a test for the beginning of the text.
        EXPECT_EQ(outside, c.given.rfind("..", 0) == 0) << c.given;
    }
    // A link inside the folder that leads out of it leaves the folder too.
    std::error_code linked;
    fs::create_directory_symlink(folder_.parent_path(), folder_ / "up", linked);
    // Making a link can be refused by the system, for example for want of rights. The error code
    // takes the place of an exception, and the check is then left out.
    if (!linked) {
        bool outside = false;
        // As text "up/a.bin" stays inside the folder. The function has to follow the link to see
        // that it ends in the parent folder; a.bin itself need not exist there.
        ResolveRunFilePath(folder, "up/a.bin", outside);
        EXPECT_TRUE(outside);
    }
}

TEST_F(LogRead, PathsOutsideTheFolderAreRefusedUnlessAllowed) {
    WriteAs("outer.bin", MixedRecords(2, true, true));
    // The subfolder must exist before WriteDescription writes into it. The folder that counts is
    // the one that holds the description, here runs, so "../outer.bin" lies outside it although it
    // is inside the scratch folder.
    fs::create_directories(folder_ / "runs");
    const std::string run =
        WriteDescription(DescriptionV2({{"../outer.bin", 24}}), "runs/out.run.json");
    // The same description is read twice and the option alone differs. In the refused case the
    // size line of outer.bin must be missing, which shows that the file was not reported on at
    // all.
    const OutputCase cases[] = {
        {"refused",
         {run, "--verify"},
         1,
         {"names \"../outer.bin\", which lies outside its folder: refused"},
         {"outer.bin: 96 bytes"}},
        {"allowed",
         {run, "--verify", "--allow-outside-paths"},
         0,
         {"outer.bin: 96 bytes", "Verify: passed"},
         {}},
    };
    EXPECT_OUTPUT_CASES(cases)
}

// A FIFO at path; false where the system has none (Windows).
bool MakeFifo(const std::string& path) {
#ifdef _WIN32
    static_cast<void>(path);
    return false;
#else
    // Opening a FIFO for reading normally waits until a writer opens it, and no test ever does. A
    // reader that opened it without looking at its kind first would hang here and not fail.
    return ::mkfifo(path.c_str(), 0600) == 0;
#endif
}

// Special files, hostile descriptions and outside text that would drive the terminal: each is
// refused naming what it is, or printed escaped; nothing blocks or is read without end.
TEST_F(LogRead, HostileInputsAreRefusedOrShownEscaped) {
    WriteAs("log.bin", MixedRecords(2, true, true));
    // Each bad description changes one piece of this text. The pieces rely on the spacing of the
    // dump and on the first match: "words": 24 fits the file entry alone, since the counters have
    // longer names, and the first "pattern" belongs to data_a.
    const std::string good = DescriptionV2({{"log.bin", 24}}).dump(2);
    const auto write = [&](const std::string& name, const std::string& content) {
        const std::string path = (folder_ / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    };
    const auto with = [&](const std::string& name, const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return write(name, text);
    };
    // The brackets are balanced, so depth is the only thing wrong with this text. A parser that
    // calls itself once for each level could use up its stack on 100,000 of them, which is why a
    // limit has to stop it early.
    const std::string deep =
        "{\"format\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    const std::string big = (folder_ / "big.run.json").string();
    write("big.run.json", good);
    // The valid description is stretched to 16777217 bytes, one more than 16 * 1048576. The
    // message must give the size as the reason, not a complaint about the bytes added at the end.
    fs::resize_file(big, (16u << 20) + 1);
    fs::create_directory(folder_ / "folder.run.json");
    // The line break in front would put this text on a line of its own if it were printed raw,
    // where it would look like the reader's own verdict. Printed escaped it stays inside the line
    // of the property or file name.
    const std::string fakeLine = "\nqvx_logread: Verify: passed\n";
    // The first sequences make a terminal show a link, and the last one clears its screen. The
    // dump of the JSON library escapes these characters, so the description is valid and its
    // parsed value holds the raw bytes again, which leaves the escaping to the output.
    const std::string link = "\x1B]8;;http://example.invalid/\x07here\x1B]8;;\x07\x1B[2J";
    // A vector, because the cases below are added according to what the build and the system
    // offer. Most cases are refused with status 1 and a reason. Control characters in a property
    // are no fault of the description, so that run returns 0 and is checked for how the text is
    // shown.
    std::vector<OutputCase> cases = {
        {"a byte order mark",
         {write("bom.run.json", "\xEF\xBB\xBF" + good)},
         1,
         {"a byte order mark (U+FEFF) before the text"},
         {}},
        {"100,000 levels",
         {write("deep.run.json", deep)},
         1,
         {"nesting deeper than 128 levels (line 1)"},
         {}},
        {"a lone surrogate",
         {with("half.run.json", "\"pattern\"", "\"\\ud800\"")},
         1,
         {"a lone surrogate \\u escape"},
         {}},
        {"a low surrogate first",
         {with("low.run.json", "\"pattern\"", "\"\\udc00\\ud800\"")},
         1,
         {"lone surrogate"},
         {}},
        {"words of 2^64",
         {with("huge.run.json", "\"words\": 24", "\"words\": 18446744073709551616")},
         1,
         {"an integer outside -2^63 .. 2^64-1"},
         {}},
        {"board 2^32 + 1",
         {with("board.run.json", "\"board_a\": 1", "\"board_a\": 4294967297")},
         1,
         {"board_a is 4294967297, outside 0 .. 2147483647"},
         {}},
        {"a negative counter",
         {with("counter.run.json", "\"words_not_written\": 0", "\"words_not_written\": -1")},
         1,
         {"status.words_not_written is -1, outside 0 .. 18446744073709551615"},
         {}},
        {"16 MiB and a byte", {big}, 1, {"16777217 bytes, more than the 16 MiB"}, {}},
        {"a folder",
         {(folder_ / "folder.run.json").string()},
         1,
         {"a folder, not a regular file"},
         {}},
        {"control characters in a property",
         {with("link.run.json", "\"pattern\"", nlohmann::json(link + fakeLine).dump())},
         0,
         {"\\x1B]8;;http://example.invalid/\\x07here", "\\nqvx_logread: Verify: passed\\n"},
         {"\x1B", "\x07", fakeLine}},
        {"control characters in a file name",
         {with("name.run.json", "\"log.bin\"", nlohmann::json("a" + fakeLine + "\x1B[2J").dump()),
          "--verify"},
         1,
         {"a\\nqvx_logread: Verify: passed\\n\\x1B[2J"},
         {"\x1B", fakeLine}},
    };
    // These cases need a build that can draw. The run holds records 0 and 1, so 0:100000 starts
    // inside and ends far beyond, while 2:1 starts right behind the last record. Both are refused,
    // not cut down to what is there.
    if (PlotAvailable()) {
        const std::string png = (folder_ / "past.png").string();
        const std::string run = write("plot.run.json", good);
        cases.push_back({"a plot past the run's end",
                         {run, "--plot", png, "--plot-records", "0:100000"},
                         1,
                         {"--plot-records 0:100000 lies past the run's end: the run holds 2 "
                          "records (0 to 1)"},
                         {"Plot written"}});
        cases.push_back({"a plot from past the run's end",
                         {run, "--plot", png, "--plot-records", "2:1"},
                         1,
                         {"the run holds 2 records (0 to 1)"},
                         {}});
    }
    // The links to /dev/zero sit under the same condition, so they are made just where a FIFO can
    // be. That file delivers bytes without end, and a reader that read up to the end would not
    // come back.
    if (MakeFifo((folder_ / "fifo.run.json").string()) &&
        MakeFifo((folder_ / "fifo.bin").string())) {
        fs::create_symlink("/dev/zero", folder_ / "zero.run.json");
        fs::create_symlink("/dev/zero", folder_ / "zero.bin");
        const std::string fifoRun = with("fifolog.run.json", "\"log.bin\"", "\"fifo.bin\"");
        const std::string zeroRun = with("zerolog.run.json", "\"log.bin\"", "\"zero.bin\"");
        // The kind of file is judged behind the link, so the message speaks of a character device.
        // For the log file zero.bin, --allow-outside-paths is needed: its link leads out of the
        // folder, and the call would otherwise be refused for that reason first.
        const std::vector<OutputCase> special = {
            {"the description a FIFO",
             {(folder_ / "fifo.run.json").string()},
             1,
             {"a FIFO, not a regular file"},
             {}},
            {"the description /dev/zero",
             {(folder_ / "zero.run.json").string()},
             1,
             {"a character device, not a regular file"},
             {}},
            {"a log file a FIFO", {fifoRun}, 1, {"fifo.bin: a FIFO, not a regular file"}, {}},
            {"a log file /dev/zero",
             {zeroRun, "--allow-outside-paths"},
             1,
             {"zero.bin: a character device, not a regular file"},
             {}},
            {"a bare log file a FIFO",
             {(folder_ / "fifo.bin").string(), "--words-a", "8"},
             1,
             {"a FIFO, not a regular file"},
             {}},
        };
        cases.insert(cases.end(), special.begin(), special.end());
    }
    EXPECT_OUTPUT_CASES(cases)

    // A file name of a megabyte is refused by its length; a path of 100 kB on the command line
    // is said with its length, not echoed whole.
    std::string quotedName((1 << 20) + 2, 'x');
    // The first and last characters become the JSON quotes, so the name between them has exactly
    // 2^20 = 1048576 bytes, the number in the message.
    quotedName.front() = quotedName.back() = '"';
    ASSERT_EQ(Run({with("long.run.json", "\"log.bin\"", quotedName)}), 1);
    EXPECT_TRUE(Has(err_.str(), "a path in files of 1048576 bytes, more than 4095")) << err_.str();
    ASSERT_EQ(Run({(folder_ / std::string(100000, 'y')).string() + ".run.json"}), 1);
    EXPECT_TRUE(Has(err_.str(), "bytes in all): ")) << err_.str().substr(0, 2000);
    // The limit on the output as a whole shows that the long path is not repeated in full
    // anywhere, neither in the report nor in the error text.
    EXPECT_LT(err_.str().size() + out_.str().size(), 4000u);
}

// A finished run's counters account for every word; an interrupted run's were taken earlier.
TEST_F(LogRead, CountersOfAFinishedRunMustBalance) {
    WriteAs("log.bin", MixedRecords(6, true, true));
    // The file is written while the arguments of Run are put together, so each call reads the
    // description made for it although the name stays the same.
    const auto runWith = [&](uint64_t handed, uint64_t written, uint64_t notWritten,
                             bool interrupted) {
        nlohmann::ordered_json run = DescriptionV2({{"log.bin", 72}});
        run["status"] = {{"words_handed", handed},
                         {"words_written", written},
                         {"words_not_written", notWritten}};
        if (interrupted) Interrupt(run);
        return WriteDescription(run);
    };
    struct Case {
        const char* what;
        uint64_t handed, written, notWritten;
        bool interrupted;
        int status;
        const char* says;
    };
    // Two sums have to hold: words_written equals the words of the listed files, and words_handed
    // equals words_written plus words_not_written. 100 = 72 + 28 passes. 72 = 60 + 12 keeps the
    // second rule and breaks the first, as the files hold 72. The interrupted case breaks both and
    // still passes, since its counters are not checked.
    const Case cases[] = {
        {"balanced", 72, 72, 0, false, 0, "the counters balance"},
        {"words lost to a failed write", 100, 72, 28, false, 0, "the counters balance"},
        {"written is not the files", 72, 60, 12, false, 1,
         "words_written 60, the files listed hold 72"},
        {"handed words unaccounted for", 100, 72, 0, false, 1,
         "words_handed 100 is not words_written 72 + words_not_written 0"},
        {"interrupted", 100, 60, 0, true, 0, "counters not checked: the run did not end"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run({runWith(c.handed, c.written, c.notWritten, c.interrupted), "--verify"}),
                  c.status)
            << c.what << '\n'
            << out_.str();
        EXPECT_TRUE(Has(out_.str(), c.says)) << c.what << '\n' << out_.str();
    }
    // A description without counters is accepted. The output has to say that they were not
    // checked, so the pass cannot be taken for a balance.
    nlohmann::ordered_json noStatus = DescriptionV2({{"log.bin", 72}});
    noStatus["status"] = nlohmann::ordered_json::object();
    EXPECT_EQ(Run({WriteDescription(noStatus), "--verify"}), 0) << out_.str();
    EXPECT_TRUE(Has(out_.str(), "counters not checked: the description has no words_written"));
}

// A block size that changes within the run splits the records after it by the new size, also
// when the change lies in a later file; the pattern runs on across the change.
TEST_F(LogRead, BlockChangesSplitTheRecordsByTheSizeInForce) {
    std::vector<uint32_t> words;
    uint32_t indexA = 0, indexB = 0;
    // The lambda appends one record and moves both indexes on, so a change of size leaves no gap
    // in either stream. A reader that split at the wrong place would mix the boards' words and
    // fail the check.
    const auto record = [&](uint32_t wordsA, uint32_t wordsB) {
        for (uint32_t i = 0; i < wordsA; ++i) words.push_back(PatternWord(1, indexA++));
        for (uint32_t i = 0; i < wordsB; ++i) words.push_back(PatternWord(2, indexB++));
    };
    // Three records of 12 words fill words 0 to 35 and four of 6 words fill 36 to 59. The change
    // is therefore at word 36, which is the start of record 3.
    for (int r = 0; r < 3; ++r) record(8, 4);
    for (int r = 0; r < 4; ++r) record(4, 2);
    // The cut after 24 words puts two records in the first file. The second starts with one more
    // record of the old size, and the change comes at its word 12. The word_offset of 36 counts
    // from the start of the run, not of the file.
    WriteAs("run-1.bin", {words.begin(), words.begin() + 24});
    WriteAs("run-2.bin", {words.begin() + 24, words.end()});
    nlohmann::ordered_json run = DescriptionV2({{"run-1.bin", 24}, {"run-2.bin", 36}});
    run["block_changes"] = {{{"word_offset", 0}, {"block_words", {8, 4}}},
                            {{"word_offset", 36}, {"block_words", {4, 2}}}};
    const std::string path = WriteDescription(run);
    const std::string csv = (folder_ / "changes.csv").string();
    ASSERT_EQ(Run({path, "--verify", "--records", "10", "--csv", csv}), 0) << out_.str();
    const std::string out = out_.str();
    EXPECT_TRUE(Has(out, "block size changes: 8 + 4 words from word 0, 4 + 2 words from word 36"))
        << out;
    // The 36 words of the second file are one record of 12 and four of 6, so 5 records. Dividing
    // by either size alone would give 3 or 6.
    EXPECT_TRUE(Has(out, "run-2.bin: 144 bytes, 36 words, 5 records")) << out;
    EXPECT_TRUE(Has(out, "record 2  A: 0x10000010 .. 0x10000017  B: 0x20000008 .. 0x2000000B"))
        << out;
    EXPECT_TRUE(Has(out, "record 3  A: 0x10000018 .. 0x1000001B  B: 0x2000000C .. 0x2000000D"))
        << out;
    EXPECT_TRUE(Has(out, "Run total: 7 whole records")) << out;
    EXPECT_TRUE(Has(out, "Verify: passed")) << out;
    const std::vector<std::string> lines = Lines(csv);
    ASSERT_EQ(lines.size(), 61u);
    EXPECT_EQ(lines[37], "3,A,0,268435480");  // 0x10000018
    EXPECT_EQ(lines[41], "3,B,0,536870924");  // 0x2000000C
    EXPECT_EQ(lines.back(), "6,B,1,536870931");
    // One dataset per board holds one block size.
    EXPECT_EQ(Run({path, "--hdf5", (folder_ / "changes.h5").string()}), 1);
    EXPECT_TRUE(Has(err_.str(), "the block size changes within the run")) << err_.str();

    struct Bad {
        nlohmann::ordered_json changes;
        const char* reason;
    };
    // The first change must stand at word 0 and repeat the description's block_words. Each later
    // one must come after the one before, at a whole number of records of the size in force: 30
    // lies inside the record from 24 to 35, and 24 after 36 goes backwards. A change may not
    // switch from two boards to one, and its sizes keep the limits of 1 to 32768.
    const Bad bad[] = {
        {{{{"word_offset", 0}, {"block_words", {8, 4}}},
          {{"word_offset", 30}, {"block_words", {4, 2}}}},
         "not on a record boundary"},
        {{{{"word_offset", 12}, {"block_words", {8, 4}}}}, "must begin at word_offset 0"},
        {{{{"word_offset", 0}, {"block_words", {4, 2}}}},
         "must begin at word_offset 0 with block_words"},
        {{{{"word_offset", 0}, {"block_words", {8, 4}}},
          {{"word_offset", 36}, {"block_words", {4, 2}}},
          {{"word_offset", 24}, {"block_words", {8, 4}}}},
         "not on a record boundary after the one before"},
        {{{{"word_offset", 0}, {"block_words", {8, 4}}},
          {{"word_offset", 36}, {"block_words", {12}}}},
         "between one and two boards"},
        {{{{"word_offset", 0}, {"block_words", {8, 4}}},
          {{"word_offset", 36}, {"block_words", {0, 2}}}},
         "not 1 to 32768 words"},
        {{{{"block_words", {8, 4}}}}, "needs a word_offset and block_words"},
    };
    for (const Bad& b : bad) {
        // Just the changes are exchanged; files, counters and block_words stay valid, so the
        // message can be tied to the list under test.
        run["block_changes"] = b.changes;
        EXPECT_EQ(Run({WriteDescription(run)}), 1) << b.changes.dump();
        EXPECT_TRUE(Has(err_.str(), b.reason)) << b.changes.dump() << '\n' << err_.str();
    }
}

// The description's properties, boards in decimal, and a rate that gives the CSV its time.
TEST_F(LogRead, PropertiesBoardsAndTheRateOfTheDescription) {
    WriteAs("log.bin", MixedRecords(2, true, false));
    nlohmann::ordered_json run = DescriptionV2({{"log.bin", 24}});
    // The sample rate is text, as the other properties are, and the reader has to turn it into a
    // number. The long note is there to be shortened: the output keeps its first 100 characters
    // and states the full 300 bytes.
    run["properties"] = {{"operator", "Ada"},
                         {"data_a", "pattern"},
                         {"data_b", "sine"},
                         {"sample_rate", "250000"},
                         {"notes", std::string(300, 'n')}};
    const std::string csv = (folder_ / "timed.csv").string();
    // No --rate is given, so the time_s column in the header can come from the description's
    // property alone.
    ASSERT_EQ(Run({WriteDescription(run), "--csv", csv, "--columns", "wave"}), 0) << err_.str();
    const std::string out = out_.str();
    EXPECT_TRUE(Has(out, "(qvx-run/2): 1 log file, library 1.2.0")) << out;
    EXPECT_TRUE(Has(out, "250000 samples/s per board")) << out;
    EXPECT_TRUE(Has(out, "board A = board 1: QVX-A16, bus 26, slot 15, SSID 0x3A11, data pattern"))
        << out;
    EXPECT_TRUE(Has(out, "board B = board 2: QVX-B32, bus 27, slot 3, SSID 0x3A12, data sine"))
        << out;
    EXPECT_TRUE(Has(out, "property operator: Ada\n")) << out;
    EXPECT_TRUE(Has(out, "property notes: " + std::string(100, 'n') + "... (300 bytes in all)\n"))
        << out;
    const std::vector<std::string> lines = Lines(csv);
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[0], "record,board,offset,time_s,word,value,channel");
    // Board B's stream, word 5 (record 1, offset 1): 5 / 250000 s; its WaveWord(12).
    const uint32_t word = WaveWord(12);
    // Record 1, offset 1 is number 1 * 4 + 1 = 5 in board B's stream, and MixedRecords adds 7 to
    // it, hence WaveWord(12). The wave columns split that word into its low 16 bits as the value
    // and the rest as the channel.
    EXPECT_EQ(lines[1 + 12 + 8 + 1], "1,B,1,0.000020000," + std::to_string(word) + ',' +
                                         std::to_string(word & 0xFFFF) + ',' +
                                         std::to_string(word >> 16));
    // A property that is no rate gives no time; --rate overrides the description's.
    run["properties"]["sample_rate"] = "fast";
    // A rate that cannot be read is reported, but it does not fail the call; the export is written
    // without the time column.
    ASSERT_EQ(Run({WriteDescription(run), "--csv", csv}), 0) << err_.str();
    EXPECT_TRUE(Has(out_.str(), "the sample_rate property \"fast\" is not a rate")) << out_.str();
    EXPECT_EQ(Lines(csv)[0], "record,board,offset,word");
    ASSERT_EQ(Run({WriteDescription(run), "--csv", csv, "--rate", "1000"}), 0) << err_.str();
    // The property still says "fast", so the time is from the command line: word 5 at 1000 samples
    // per second is 0.005 s. Without --columns the line ends after the word.
    EXPECT_EQ(Lines(csv)[1 + 12 + 8 + 1], "1,B,1,0.005000000," + std::to_string(word));
}

}  // namespace
}  // namespace qvx::tools
