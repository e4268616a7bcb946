// The CSV in units: frames whole whatever pieces the words come in, each value where its
// channel's column is, boards that share channel names sharing columns.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "csv_writer.h"
#include "scratch_folder.h"

namespace qvx::tools {
namespace {

ChannelLayout ThreeChannels(std::vector<std::string> names) {
    ChannelLayout layout;
    layout.channels = 3;
    layout.names = std::move(names);
    layout.valueMask = 0xFFFF;
    layout.isSigned = true;
    layout.scale = 0.5;
    layout.offset = 1;
    return layout;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Two records of board A's 6 words (two frames of three channels) and board B's 3, handed
// over in pieces of `piece` words, as a log file's chunks cut them.
std::string Export(const CsvFormat& format, uint32_t piece, const std::string& path) {
    CsvWriter csv;
    EXPECT_TRUE(csv.Open(path, format));
    const std::vector<uint32_t> a = {0x0000, 0x0001, 0xFFFF, 0x7FFF, 0x8000, 0x0002};
    const std::vector<uint32_t> b = {10, 11, 12};
    uint64_t streams[2] = {0, 0};
    for (uint64_t record = 0; record < 2; ++record) {
        for (int board = 0; board < 2; ++board) {
            const std::vector<uint32_t>& words = board == 0 ? a : b;
            for (uint32_t at = 0; at < words.size(); at += piece) {
                const uint32_t count =
                    std::min<uint32_t>(piece, static_cast<uint32_t>(words.size()) - at);
                csv.Add(WordPosition{record, board, at}, words.data() + at, count,
                        streams[board] + at);
            }
            streams[board] += words.size();
        }
    }
    EXPECT_TRUE(csv.Close());
    return ReadAll(path);
}

TEST(CsvInUnits, FramesAreWholeWhateverThePieces) {
    ScratchFolder folder("csv_units");
    CsvFormat format;
    format.rate = 4.0;
    format.layouts[0] = ThreeChannels({"x", "y", "z"});
    const std::string expected =
        "record,board,sample,time_s,x,y,z,word\n"
        "0,A,0,0.000000000,1,1.5,0.5,\n"
        "0,A,1,0.750000000,16384.5,-16383,2,\n"
        "0,B,0,0.000000000,,,,10\n"
        "0,B,1,0.250000000,,,,11\n"
        "0,B,2,0.500000000,,,,12\n"
        "1,A,0,1.500000000,1,1.5,0.5,\n"
        "1,A,1,2.250000000,16384.5,-16383,2,\n"
        "1,B,0,0.750000000,,,,10\n"
        "1,B,1,1.000000000,,,,11\n"
        "1,B,2,1.250000000,,,,12\n";
    for (const uint32_t piece : {1u, 2u, 4u, 5u, 6u}) {
        EXPECT_EQ(Export(format, piece, folder.File("a.csv")), expected) << "pieces of " << piece;
    }
}

TEST(CsvInUnits, OneBoardHasItsColumnsAlone) {
    CsvFormat format;
    format.boards = 1;
    format.layouts[0] = ThreeChannels({"x", "y", "z"});
    EXPECT_EQ(CsvHeader(format), "record,board,sample,x,y,z\n");
}

TEST(CsvInUnits, BoardsShareTheColumnsOfTheirNames) {
    ScratchFolder folder("csv_units");
    CsvFormat format;
    format.layouts[0] = ThreeChannels({"x", "y", "z"});
    format.layouts[1] = ThreeChannels({"z", "w", "x"});
    const CsvUnitColumns columns = UnitColumns(format);
    EXPECT_EQ(columns.names, (std::vector<std::string>{"x", "y", "z", "w"}));
    EXPECT_EQ(columns.boardColumns[1], (std::vector<uint32_t>{2, 3, 0}));
    const std::string text = Export(format, 4, folder.File("b.csv"));
    // Board B's channels z, w, x (the words 10, 11, 12) land in their columns: x y z w.
    EXPECT_NE(text.find("\n0,B,0,7,,6,6.5\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace qvx::tools
