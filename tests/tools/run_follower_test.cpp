// The run follower on runs written here step by step: whole records only, a file switch, the
// split by thresholds, the end and the writer gone, and paths that leave the run's folder.
#include "run_follower.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "follow_host.h"
#include "logread_app.h"
#include "pattern_check.h"
#include "scratch_folder.h"

namespace qvx::tools {
namespace {

using Json = nlohmann::json;

// A process id that no process has: far above any system's limit.
constexpr uint64_t kNoSuchProcess = 2147480000;

class Follow : public ::testing::Test {
  protected:
    // Records of 8 + 4 words: board A from index 0 (tag 1), board B from index 0 (tag 2).
    static std::vector<uint32_t> Records(uint32_t first, uint32_t count) {
        std::vector<uint32_t> words;
        for (uint32_t r = first; r < first + count; ++r) {
            for (uint32_t i = 0; i < 8; ++i) words.push_back(PatternWord(1, 8 * r + i));
            for (uint32_t i = 0; i < 4; ++i) words.push_back(PatternWord(2, 4 * r + i));
        }
        return words;
    }

    void Append(const std::string& name, const std::vector<uint32_t>& words,
                std::size_t extraBytes = 0) {
        std::ofstream file(folder_.File(name), std::ios::binary | std::ios::app);
        file.write(reinterpret_cast<const char*>(words.data()),
                   static_cast<std::streamsize>(words.size() * 4));
        for (std::size_t i = 0; i < extraBytes; ++i) file.put('\x55');
    }

    // A description as the library writes it while the run goes on, on this host; the writer's
    // process id is writer_ when one is set.
    Json Description(std::vector<std::string> files) {
        Json run = {
            {"format", "qvx-run/2"},
            {"host", follow_host::HostName()},
            {"process_id", writer_},
            {"process_system", follow_host::ProcessIdSystem()},
            {"two_boards", true},
            {"block_words", {8, 4}},
            {"record_words", 12},
            {"block_changes", Json::array({{{"word_offset", 0}, {"block_words", {8, 4}}}})},
            {"record_boards",
             {{{"number", 1}, {"input_threshold", 7}}, {{"number", 2}, {"input_threshold", 3}}}},
            {"end_utc", nullptr},
            {"end_reason", nullptr},
            {"properties", {{"data_a", "pattern"}, {"data_b", "pattern"}}},
            {"files", Json::array()}};
        for (const std::string& file : files)
            run["files"].push_back({{"path", file}, {"words", 0}});
        for (const std::string& file : files) {
            if (!std::filesystem::exists(folder_.File(file))) Append(file, {});
        }
        return run;
    }

    static Json Ended(Json run) {
        run["end_utc"] = "2027-01-04T12:00:00.000Z";
        run["end_reason"] = "close";
        return run;
    }

    // Replaces the description whole, as the library does (a reader never sees a part).
    void Describe(const Json& run) {
        const std::string temporary = folder_.File("run.bin.run.json.tmp");
        std::ofstream(temporary) << run.dump();
        // A later write must be told apart from the last by its time.
        std::filesystem::last_write_time(temporary, std::filesystem::file_time_type::clock::now() +
                                                        std::chrono::seconds(++generation_));
        std::filesystem::rename(temporary, folder_.File("run.bin.run.json"));
    }

    bool Open(std::string& error) {
        FollowOptions options;
        options.pollMs = 5;
        return follower_.Open(folder_.File("run.bin.run.json"), options, error);
    }

    // Every record word and file end the follower hands out now.
    std::vector<uint32_t> Take(std::vector<FollowPiece>* pieces = nullptr) {
        std::vector<uint32_t> words;
        for (FollowPiece& piece : follower_.Poll()) {
            EXPECT_EQ(piece.firstRecord, nextRecord_) << "records count on";
            EXPECT_EQ(piece.words.size(), piece.records * piece.layout.RecordWords());
            words.insert(words.end(), piece.words.begin(), piece.words.end());
            nextRecord_ += piece.records + (piece.partialWords.empty() ? 0 : 1);
            if (pieces != nullptr) pieces->push_back(std::move(piece));
        }
        return words;
    }

    ScratchFolder folder_{"follower"};
    RunFollower follower_;
    uint64_t writer_ = 0;
    uint64_t nextRecord_ = 0;
    int generation_ = 0;
};

TEST_F(Follow, HandsOutWholeRecordsAsTheyLandAndEndsWithTheDescription) {
    writer_ = kNoSuchProcess;
    Json run = Description({"run.bin"});
    run["host"] = "another-" + follow_host::HostName();  // its writer cannot be asked
    Describe(run);
    std::string error;
    ASSERT_TRUE(Open(error)) << error;
    EXPECT_FALSE(follower_.WriterWatched());

    const std::vector<uint32_t> all = Records(0, 3);
    Append("run.bin", {all.begin(), all.begin() + 18});  // a record and a half
    EXPECT_EQ(Take(), Records(0, 1));
    EXPECT_TRUE(Take().empty()) << "the half record is waited for";
    Append("run.bin", {all.begin() + 18, all.end()}, 2);  // its rest, a record, two bytes
    EXPECT_EQ(Take(), Records(1, 2));
    EXPECT_EQ(follower_.State(), FollowState::Running);
    EXPECT_FALSE(follower_.Done());
    EXPECT_EQ(follower_.BytesBehind(), 2u);

    Describe(Ended(run));
    std::vector<FollowPiece> pieces;
    EXPECT_TRUE(Take(&pieces).empty());
    EXPECT_EQ(follower_.State(), FollowState::Ended);
    EXPECT_TRUE(follower_.Done());
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_TRUE(pieces[0].fileEnded);
    EXPECT_TRUE(pieces[0].partialWords.empty());
    EXPECT_EQ(pieces[0].trailingBytes, 2u);
    EXPECT_EQ(pieces[0].fileWords, 36u);
    EXPECT_EQ(follower_.Records(), 3u);
}

TEST_F(Follow, MovesToTheNextFileOnceItHoldsWordsAndCountsACutRecord) {
    Describe(Description({"run.bin", "run-2.bin"}));
    std::string error;
    ASSERT_TRUE(Open(error)) << error;
    const std::vector<uint32_t> first = Records(0, 2);
    Append("run.bin", {first.begin(), first.begin() + 17});  // the second record cut
    EXPECT_EQ(Take(), Records(0, 1));
    Append("run-2.bin", Records(2, 2));

    std::vector<FollowPiece> pieces;
    EXPECT_EQ(Take(&pieces), Records(2, 2));
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_TRUE(pieces[0].fileEnded);
    EXPECT_EQ(pieces[0].file, 0u);
    EXPECT_EQ(pieces[0].partialWords.size(), 5u);
    EXPECT_EQ(pieces[1].file, 1u);
    EXPECT_EQ(pieces[1].firstRecord, 2u) << "the cut record keeps its number";
    EXPECT_FALSE(follower_.Done());
}

TEST_F(Follow, SplitsByTheThresholdsUntilTheDescriptionGivesTheBlocks) {
    Json run = Description({"run.bin"});
    run["block_words"] = nullptr;
    run["record_words"] = nullptr;
    run["block_changes"] = Json::array();
    Describe(run);
    std::string error;
    ASSERT_TRUE(Open(error)) << error;
    Append("run.bin", Records(0, 2));
    EXPECT_EQ(Take(), Records(0, 2));
    const std::vector<std::string> notes = follower_.TakeNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("InputThreshold + 1 (8 + 4 words)"), std::string::npos) << notes[0];

    // The blocks were smaller: the records from here on are split by the description's.
    run["block_words"] = {2, 1};
    run["record_words"] = 3;
    run["block_changes"] = Json::array({{{"word_offset", 0}, {"block_words", {2, 1}}}});
    Describe(run);
    Append("run.bin", {1, 2, 3, 4, 5, 6, 7});
    std::vector<FollowPiece> pieces;
    EXPECT_EQ(Take(&pieces), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].layout.RecordWords(), 3u);
    EXPECT_EQ(pieces[0].firstRecord, 2u);
    EXPECT_EQ(follower_.TakeNotes().size(), 1u);
}

TEST_F(Follow, AWriterThatIsGoneInterruptsTheRunAfterWhatIsOnDisk) {
    writer_ = kNoSuchProcess;
    Describe(Description({"run.bin"}));
    Append("run.bin", Records(0, 2), 0);
    Append("run.bin", {7, 7, 7});
    std::string error;
    ASSERT_TRUE(Open(error)) << error;
    EXPECT_TRUE(follower_.WriterWatched());
    std::vector<FollowPiece> pieces;
    EXPECT_EQ(Take(&pieces), Records(0, 2));
    EXPECT_EQ(follower_.State(), FollowState::Interrupted);
    EXPECT_TRUE(follower_.Done());
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[1].partialWords, (std::vector<uint32_t>{7, 7, 7}));
}

// The log reader's --follow across a file switch to a file listed during the run: each file
// reported as the writer leaves it, every record verified, the final counters balanced.
TEST_F(Follow, TheLogReaderFollowsAcrossAFileSwitchAndVerifies) {
    Json run = Description({"run.bin"});
    Describe(run);
    std::thread writer([&] {
        const auto step = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
        for (uint32_t part = 0; part < 3; ++part, step()) Append("run.bin", Records(part * 4, 4));
        // A file opened during the run is listed from then on.
        run["files"].push_back({{"path", "run-2.bin"}, {"words", 0}});
        Describe(run);
        step();
        Append("run-2.bin", Records(12, 2));
        step();
        run["files"][0]["words"] = 12 * 12;
        Describe(run);  // rewritten at the switch, as the library does
        Append("run-2.bin", Records(14, 6));
        step();
        run["files"][1]["words"] = 8 * 12;
        run["status"] = {
            {"words_written", 20 * 12}, {"words_handed", 20 * 12}, {"words_not_written", 0}};
        Describe(Ended(run));
    });
    const std::string path = folder_.File("run.bin.run.json");
    const char* argv[] = {"qvx_logread", path.c_str(), "--follow", "--verify"};
    std::ostringstream out, err;
    const int status = RunLogRead(4, argv, out, err);
    writer.join();
    EXPECT_EQ(status, 0) << out.str() << err.str();
    for (const char* line :
         {"run.bin: 144 words, 12 whole records\n", "run-2.bin: 96 words, 8 whole records\n",
          "run ended: close at ", "Run total: 20 whole records\n", "Verify: passed\n",
          "the counters balance"}) {
        EXPECT_NE(out.str().find(line), std::string::npos) << line << "\n" << out.str();
    }
}

TEST_F(Follow, RefusesADescriptionThatLeadsOutOfItsFolder) {
    const std::string outside = (folder_.path().parent_path() / "elsewhere.bin").string();
    for (const std::string& path : {std::string("../elsewhere.bin"), outside}) {
        Json run = Description({});
        run["files"] = Json::array({{{"path", path}, {"words", 0}}});
        Describe(run);
        RunFollower follower;
        std::string error;
        EXPECT_FALSE(follower.Open(folder_.File("run.bin.run.json"), {}, error)) << path;
        EXPECT_NE(error.find("outside its folder: refused"), std::string::npos) << error;
    }
    // Also when a later description adds one.
    Json run = Description({"run.bin"});
    Describe(run);
    std::string error;
    ASSERT_TRUE(Open(error)) << error;
    run["files"].push_back({{"path", "../elsewhere.bin"}, {"words", 0}});
    Describe(run);
    EXPECT_TRUE(Take().empty());
    EXPECT_TRUE(follower_.Failed());
    EXPECT_TRUE(follower_.Done());
    EXPECT_NE(follower_.Error().find("outside its folder"), std::string::npos);
}

}  // namespace
}  // namespace qvx::tools
