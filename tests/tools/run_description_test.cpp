// The run description's parts: the discovery report read back into boards, the file name
// beside the logs, the JSON fields, and the counters by name.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "qvx_version.h"
#include "run_description_writer.h"

namespace qvx::tools {
namespace {

// Bus, slot and SSID are read as hexadecimal, while the board number is decimal: "Bus - 1A" gives
// 26, but "Board # - 10" gives 10.
TEST(AcquiredRun, DiscoveryReportLinesBecomeBoards) {
    const std::string report =
        "Board # - 1 : Bus - 1A : Slot - F : SSID - 3A11 : Type - AXR16-PCI\n"
        "Board # - 2 : Bus - 1B : Slot - 4 : SSID - 051E : Type - Kestrel 16 PMC\n"
        "not a board line\n"
        "Board # - 10 : Bus - 0 : Slot - 1F : SSID - 0000 : Type - \n";
    const std::vector<DiscoveredBoard> boards = ParseDiscoveryReport(report);
    // The count is asserted before the boards are indexed. The line that is not a board is skipped
    // without ending the parse, so board 10 lands at index 2.
    ASSERT_EQ(boards.size(), 3u);
    EXPECT_EQ(boards[0].number, 1);
    EXPECT_EQ(boards[0].bus, 0x1Au);
    EXPECT_EQ(boards[0].slot, 0xFu);
    EXPECT_EQ(boards[0].ssid, 0x3A11u);
    EXPECT_EQ(boards[0].model, "AXR16-PCI");
    EXPECT_EQ(boards[1].ssid, 0x051Eu);
    EXPECT_EQ(boards[1].model, "Kestrel 16 PMC");  // a model name may hold blanks
    EXPECT_EQ(boards[2].number, 10);
    // An empty type still makes a board; the model is then an empty string.
    EXPECT_EQ(boards[2].model, "");
    EXPECT_TRUE(ParseDiscoveryReport("").empty());
}

// The path loses its extension, then a final dash with the digits after it, and gains ".run.json".
// Both acquire-1 and acquire-12 therefore lead to the same description, one for the whole set of
// logs. A dash followed by letters or by nothing stays in the name.
TEST(AcquiredRun, FileNameComesFromTheLogs) {
    const struct {
        const char* log;
        const char* description;
    } cases[] = {
        {"logs/acquire-1.bin", "logs/acquire.run.json"},
        {"logs/acquire-12.bin", "logs/acquire.run.json"},
        {"run.bin", "run.run.json"},
        {"a/b/my-run-x.bin", "a/b/my-run-x.run.json"},  // no number after the last dash
        {"trailing-.bin", "trailing-.run.json"},
        {"C:\\data\\rig-3.bin", "C:\\data\\rig.run.json"},  // the separators as typed
        {"noext-2", "noext.run.json"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DescriptionPath(c.log), c.description) << c.log;
    }
}

// The argument is the counter's position in the status array, and the name becomes its key in the
// JSON. Readers of saved descriptions depend on these names, so changing one or moving a position
// changes the output format. A position beyond the named ones gets a name built from its number.
TEST(AcquiredRun, StatusCountersHaveStableNames) {
    EXPECT_EQ(StatusCounterName(0), "transfers_completed");
    EXPECT_EQ(StatusCounterName(9), "words_not_written");
    EXPECT_EQ(StatusCounterName(17), "log_depth");
    EXPECT_EQ(StatusCounterName(25), "ring_buffers");
    EXPECT_EQ(StatusCounterName(26), "counter_26");  // a later library's addition
}

TEST(AcquiredRun, JsonCarriesEveryField) {
    AcquiredRun d;
    d.boards = {{1, 0x1A, 0xF, 0x3A11, "AXR16-PCI"}, {2, 0x1B, 4, 0x51E1, "Kestrel-16"}};
    d.boardA = 1;
    d.boardB = 2;
    // These add up to the record_words expected below: 32768 + 32768 = 65536.
    d.blockWords = {32768, 32768};
    d.inputThreshold = {32767, 32767};
    d.inputMode = 3;
    d.channelSelection = 4;
    d.channelValue = 9;
    d.simulatorRate = 250000;
    d.startUtc = "2026-12-24T05:00:00.123Z";
    d.endUtc = "2026-12-24T05:00:10.456Z";
    d.files = {{"acquire-1.bin", 65536}, {"/abs/acquire-2.bin", 0}};
    // A status array may be shorter than the list of names. These two values take the names of
    // positions 0 and 1.
    d.status = std::vector<uint64_t>{5, 327680};
    d.endedCleanly = true;
    // parse throws on malformed text, so the test also fails when the output is not valid JSON.
    const nlohmann::json json = nlohmann::json::parse(DescriptionJson(d));
    EXPECT_EQ(json["format"], "qvx-run/1");
    EXPECT_EQ(json["library_version"], QVX_VERSION_STRING);
    ASSERT_EQ(json["boards"].size(), 2u);
    // Bus and slot are written as plain numbers, 0x1A as 26 and 0xF as 15, while the SSID is a
    // string that keeps its hexadecimal form.
    EXPECT_EQ(json["boards"][0]["bus"], 26);
    EXPECT_EQ(json["boards"][0]["slot"], 15);
    EXPECT_EQ(json["boards"][0]["ssid"], "0x3A11");
    EXPECT_EQ(json["boards"][1]["model"], "Kestrel-16");
    EXPECT_EQ(json["board_a"], 1);
    EXPECT_EQ(json["board_b"], 2);
    // No field set above holds this value; the writer derives it from the others.
    EXPECT_EQ(json["two_boards"], true);
    EXPECT_EQ(json["block_words"], nlohmann::json({32768, 32768}));
    EXPECT_EQ(json["record_words"], 65536);
    EXPECT_EQ(json["input_threshold"], nlohmann::json({32767, 32767}));
    EXPECT_EQ(json["input_mode"], 3);
    EXPECT_EQ(json["channels"]["selection"], 4);
    EXPECT_EQ(json["channels"]["value"], 9);
    EXPECT_EQ(json["simulator"]["sample_rate"], 250000);
    EXPECT_EQ(json["start_utc"], d.startUtc);
    EXPECT_EQ(json["end_utc"], d.endUtc);
    ASSERT_EQ(json["files"].size(), 2u);
    EXPECT_EQ(json["files"][1]["path"], "/abs/acquire-2.bin");
    EXPECT_EQ(json["files"][0]["words"], 65536);
    EXPECT_EQ(json["status"]["transfers_completed"], 5);
    EXPECT_EQ(json["status"]["words_delivered"], 327680);
    EXPECT_EQ(json["ended_cleanly"], true);
}

// Parts left unset must still appear under their keys, as null instead of zero or an empty string,
// so that a reader can tell "not known" from a real value. The second board is different: its
// absence is written as the number 0. The json object is const, and its operator[] requires the
// key to exist.
TEST(AcquiredRun, AbsentPartsAreNull) {
    AcquiredRun d;
    d.blockWords = {1024};
    d.inputThreshold = {1023};
    d.startUtc = "2026-12-24T05:00:00.000Z";
    const nlohmann::json json = nlohmann::json::parse(DescriptionJson(d));
    EXPECT_EQ(json["board_b"], 0);
    EXPECT_EQ(json["two_boards"], false);
    // With a single block the sum is that block's own size.
    EXPECT_EQ(json["record_words"], 1024);
    EXPECT_TRUE(json["simulator"].is_null());
    EXPECT_TRUE(json["status"].is_null());
    EXPECT_TRUE(json["end_utc"].is_null());
    EXPECT_EQ(json["ended_cleanly"], false);
}

TEST(AcquiredRun, UtcTimeIsIso8601WithMilliseconds) {
    const std::string now = UtcNow();
    // Ten characters of date, "T", eight of time, a dot, three of milliseconds and "Z" make 24.
    // The size is asserted first because the lines below index into the string.
    ASSERT_EQ(now.size(), 24u) << now;
    for (std::size_t at : {4u, 7u}) EXPECT_EQ(now[at], '-') << now;
    EXPECT_EQ(now[10], 'T') << now;
    EXPECT_EQ(now[19], '.') << now;
    EXPECT_EQ(now.back(), 'Z') << now;
    EXPECT_EQ(now.substr(0, 2), "20") << now;
}

}  // namespace
}  // namespace qvx::tools
