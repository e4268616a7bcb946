// The run description the library writes beside a run's first log file: when it is written,
// what it says about the run, its files and its end, the properties, turning it off, and a
// description that cannot be written.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "acquisition/log_writer.h"
#include "acquisition_fixture.h"
#include "platform/fault_seam.h"
#include "platform/os_services.h"

namespace qvx::test {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Drives the library through its exported calls against a scratch folder and reads the resulting
// JSON back from disk. A test usually sets up capture, opens a log, which starts the run and its
// description, transfers records and closes; it compares the description with the log files and
// with the words the capture received. Each further run needs a new set-up, because the close
// gives the buffers up. The on/off switch and armed faults belong to the process and not to a
// test, so the teardown puts both back.
class RunDescription : public AcquisitionTest {
  protected:
    // Faults are disarmed first so that none strikes the calls made during the teardown. The
    // switch goes back to 1 because a test that turned descriptions off would otherwise leave the
    // next one without any. The cluster is discarded, so a report still owed from the test can
    // land there without failing anything.
    void TearDown() override {
        platform::DisarmFaults();
        AcquisitionTest::TearDown();
        TestCluster error;
        QVX_Set_Run_Description(1, error);
    }

    // Returns the library's count of listed files, 1 for a run's first. Any report fails the test
    // here, so a test that expects the open to report calls QVX_Open_Log_File directly.
    int32_t Open(const std::string& name) {
        TestCluster error;
        const int32_t count = QVX_Open_Log_File(dir_.File(name).c_str(), error);
        EXPECT_FALSE(error.failed()) << error.code() << " \"" << error.text() << "\"";
        return count;
    }

    // The suffix follows the whole log name, extension included: run-1.bin gives
    // run-1.bin.run.json.
    std::string DescriptionPath(const std::string& firstLog) const {
        return dir_.File(firstLog + ".run.json");
    }

    // The description as it is on disk now; null when there is none or it does not parse.
    Json Read(const std::string& firstLog) const {
        std::ifstream in(DescriptionPath(firstLog), std::ios::binary);
        if (!in) return Json();
        std::stringstream text;
        text << in.rdbuf();
        // With exceptions turned off, broken text yields a discarded value instead of a throw.
        // That fails the test with the text shown, and the caller gets null, as for an absent
        // file. Reading a key from a constant null value throws, so callers that might get one
        // check is_object first.
        Json json = Json::parse(text.str(), nullptr, false);
        EXPECT_FALSE(json.is_discarded()) << "not JSON:\n" << text.str();
        return json.is_discarded() ? Json() : json;
    }

    // No temporary is left beside the descriptions.
    ::testing::AssertionResult NoTemporaries() const {
        // Looks only at the last extension and only at the folder itself, not at subfolders.
        for (const fs::directory_entry& entry : fs::directory_iterator(dir_.path())) {
            if (entry.path().extension() == ".tmp") {
                return ::testing::AssertionFailure() << "left behind: " << entry.path();
            }
        }
        return ::testing::AssertionSuccess();
    }

    static int32_t SetProperty(const char* name, const char* value, TestCluster& error) {
        return QVX_Set_Run_Property(name, value, error);
    }

    ScratchFolder dir_{"run_description"};
};

// Counts from the log on disk, so the figure does not depend on what the library says about
// itself.
uint64_t Words(const std::string& path) { return ReadLog(path).size(); }

// Transfers until one reports, at most limit of them: the report's text, empty when none came.
std::string TransferUntilReport(Capture& capture, int limit) {
    // A false return means the transfer itself failed, while a report arrives in the cluster of a
    // transfer that succeeded. The cluster is new each time, so a report can only come from the
    // transfer just made.
    for (int i = 0; i < limit; ++i) {
        TestCluster error;
        if (!capture.Transfer(error)) {
            // ASSERT macros need a void function, so the failure is recorded by hand and the loop
            // left with an empty text.
            ADD_FAILURE() << "transfer " << i << " failed";
            return "";
        }
        if (error.failed()) return error.text();
    }
    return "";
}

TEST_F(RunDescription, AClosedTwoBoardRunDescribesItselfBesideItsFirstFile) {
    TestCluster error;
    // Mode and channels are set for board 1 only. The final description must show them for that
    // board and null for board 2, where nothing was set.
    ASSERT_EQ(QVX_Set_Input_Mode(kBoard1, error, 1), 512);
    ASSERT_EQ(QVX_Set_Active_Channels(kBoard1, error, 2, 0), 512);
    // A block is one word more than the threshold: 0x1F is 31, hence the 32 words for board 2 in
    // the capture below.
    SetThreshold(kDeviceOfBoard2, 0x1F);
    ASSERT_EQ(SetUpCapture(kBoard2), 0);
    ASSERT_EQ(SetProperty("operator", "Ada", error), 512);
    ASSERT_EQ(Open("run-1.bin"), 1);

    // Written at the start: nothing transferred yet, and the run not ended.
    const Json start = Read("run-1.bin");
    ASSERT_TRUE(start.is_object());
    EXPECT_EQ(start["format"], "qvx-run/2");
    EXPECT_EQ(start["writer"], "QVX Tarnel.dll");
    EXPECT_EQ(start["library_version"], "1.2.0");
    EXPECT_EQ(start["process_id"], platform::ThisProcessId())
        << "a follower tells by it that we run";
    EXPECT_TRUE(start["host"].is_string() && !start["host"].get<std::string>().empty());
    EXPECT_TRUE(start["process_system"] == "posix" || start["process_system"] == "windows");
    // The set-up does not fix the block sizes; the transfers bring them. Until the first one they
    // are null, which a reader can tell from a real size.
    EXPECT_TRUE(start["block_words"].is_null());
    EXPECT_TRUE(start["record_words"].is_null());
    EXPECT_TRUE(start["end_utc"].is_null());
    EXPECT_TRUE(start["end_reason"].is_null());
    EXPECT_EQ(start["ended_cleanly"], false);
    EXPECT_EQ(start["properties"]["operator"], "Ada");
    ASSERT_EQ(start["files"].size(), 1u);
    EXPECT_EQ(start["files"][0]["path"], "run-1.bin") << "a file beside it goes by its name";
    EXPECT_EQ(start["files"][0]["words"], 0);

    Capture capture(kBoard2, kBlockWords, 32);
    // 14 records are three full buffers and two records in a fourth, so the close also has a
    // partly filled buffer to write and count.
    ASSERT_TRUE(capture.Run(4 * 3 + 2));
    QVX_Close_Log_File();

    const Json run = Read("run-1.bin");
    ASSERT_TRUE(run.is_object());
    EXPECT_EQ(run["boards"].size(), 2u);
    EXPECT_EQ(run["boards"][0]["number"], 1);
    EXPECT_TRUE(run["boards"][0]["bus"].is_number_unsigned());
    EXPECT_TRUE(run["boards"][0]["ssid"].get<std::string>().starts_with("0x"));
    EXPECT_EQ(run["board_a"], 1);
    EXPECT_EQ(run["board_b"], 2);
    EXPECT_EQ(run["two_boards"], true);
    EXPECT_EQ(run["block_words"], Json::array({kBlockWords, 32}));
    // A record is one block of each board, so its length is the sum of the two.
    EXPECT_EQ(run["record_words"], kBlockWords + 32);
    // The sizes of the first transfer count as a change at offset 0, so a run with constant sizes
    // has one entry and not an empty list.
    ASSERT_EQ(run["block_changes"].size(), 1u);
    EXPECT_EQ(run["block_changes"][0]["word_offset"], 0);
    ASSERT_EQ(run["record_boards"].size(), 2u);
    EXPECT_EQ(run["record_boards"][0]["number"], 1);
    EXPECT_EQ(run["record_boards"][0]["input_threshold"], kThreshold);
    EXPECT_EQ(run["record_boards"][0]["input_mode"], 1);
    EXPECT_EQ(run["record_boards"][0]["channels"], Json({{"selection", 2}, {"value", 0}}));
    EXPECT_EQ(run["record_boards"][1]["input_threshold"], 0x1F);
    EXPECT_TRUE(run["record_boards"][1]["input_mode"].is_null());
    EXPECT_TRUE(run["record_boards"][1]["channels"].is_null());
    EXPECT_EQ(run["log_depth"], 2);
    EXPECT_EQ(run["start_utc"], start["start_utc"]);
    const std::string end = run["end_utc"];
    EXPECT_EQ(end.size(), 24u) << end;  // 2026-12-24T05:00:00.123Z
    EXPECT_EQ(end.back(), 'Z');
    // Comparing the text compares the times, because the fields have fixed widths and run from
    // year to millisecond.
    EXPECT_GE(end, run["start_utc"].get<std::string>());
    EXPECT_EQ(run["end_reason"], "close");
    EXPECT_EQ(run["ended_cleanly"], true);
    // This count must agree with the file on disk, and in the next two lines with the words
    // transferred and the library's own status counter.
    EXPECT_EQ(run["files"][0]["words"], Words(dir_.File("run-1.bin")));
    EXPECT_EQ(run["files"][0]["words"], capture.words().size());
    EXPECT_EQ(run["status"]["words_written"], capture.words().size());
    EXPECT_EQ(run["status"]["run_description_write_failures"], 0);
    // The size check makes a status value added to the library but left out of the description
    // fail here.
    EXPECT_EQ(run["status"].size(), static_cast<std::size_t>(kStatusValueCount));
    EXPECT_EQ(run["properties"], Json({{"operator", "Ada"}}));
    EXPECT_TRUE(NoTemporaries());
}

TEST_F(RunDescription, TheTimeIsTheSystemsInUtc) {
    ASSERT_EQ(SetUpCapture(0), 0);
    const uint64_t before = platform::UtcNowMs();
    ASSERT_EQ(Open("clock.bin"), 1);
    QVX_Close_Log_File();
    const std::string start = Read("clock.bin")["start_utc"];
    // The date part, formatted here from the same clock.
    const std::time_t seconds = static_cast<std::time_t>(before / 1000);
    char expected[16];
    // gmtime breaks the time down in UTC whatever zone the machine is set to. Only the ten
    // characters of the date are compared, since the time of day moves on between the clock
    // reading and the open.
    std::strftime(expected, sizeof expected, "%Y-%m-%d", std::gmtime(&seconds));
    EXPECT_EQ(start.substr(0, 10), expected) << start;
}

TEST_F(RunDescription, FilesOfOtherFoldersGoByTheirFullPath) {
    ScratchFolder elsewhere{"run_description_other"};
    ASSERT_EQ(SetUpCapture(0), 0);
    ASSERT_EQ(Open("here.bin"), 1);
    TestCluster error;
    const std::string other = elsewhere.File("there.bin");
    ASSERT_EQ(QVX_Open_Log_File(other.c_str(), error), 2);
    QVX_Close_Log_File();
    const Json run = Read("here.bin");
    ASSERT_EQ(run["files"].size(), 2u);
    EXPECT_EQ(run["files"][0]["path"], "here.bin");
    // canonical needs an existing file, which the open has created. Comparing as paths rather than
    // as text lets the two sides differ in their separators on Windows.
    EXPECT_EQ(fs::path(run["files"][1]["path"].get<std::string>()), fs::canonical(other));
}

TEST_F(RunDescription, AFileSwitchIsDescribedByTheNextCallOtherThanATransfer) {
    // The writer changes files between buffers, not at exactly 600 words, so the first file ends
    // somewhat above the limit.
    acquisition::SetFileWordLimit(600);
    ASSERT_EQ(SetUpCapture(0), 0);
    ASSERT_EQ(Open("part1.bin"), 1);
    ASSERT_EQ(Open("part2.bin"), 2);
    {
        const Json listed = Read("part1.bin");
        ASSERT_EQ(listed["files"].size(), 2u) << "each open lists its file at once";
        EXPECT_EQ(listed["files"][1]["path"], "part2.bin");
    }
    Capture capture(0, kBlockWords, 0);
    ASSERT_TRUE(capture.Run(4 * 4));
    // The writer moves on once the first file is past the limit; transfers write nothing.
    for (int i = 0; i < 200 && StatusValues()[kCurrentFileIndex] == 0; ++i) {
        // The writer works in its own thread, so the switch is awaited, for at most 200 times 10
        // ms, or 2 s. The index counts from 0: 1 is the second file.
        platform::SleepMs(10);
    }
    ASSERT_EQ(StatusValues()[kCurrentFileIndex], 1u);
    // The first file is already full here, yet the description still has the 0 from the opens,
    // because only a call other than a transfer brings it up to date.
    EXPECT_EQ(Read("part1.bin")["files"][0]["words"], 0) << "a transfer wrote the description";
    TestCluster error;
    ASSERT_EQ(QVX_Set_Log_Depth(2, error), 2);  // refused while logging, but not a transfer
    const Json switched = Read("part1.bin");
    EXPECT_GT(switched["files"][0]["words"].get<uint64_t>(), 600u);
    EXPECT_TRUE(switched["end_reason"].is_null());

    ASSERT_TRUE(capture.Run(4 * 2 + 1));
    QVX_Close_Log_File();
    const Json run = Read("part1.bin");
    ASSERT_EQ(run["files"].size(), 2u);
    EXPECT_EQ(run["files"][0]["words"], Words(dir_.File("part1.bin")));
    EXPECT_EQ(run["files"][1]["words"], Words(dir_.File("part2.bin")));
    // The sum covers all 25 transfers, so no buffer was lost or counted twice at the switch.
    EXPECT_EQ(run["files"][0]["words"].get<uint64_t>() + run["files"][1]["words"].get<uint64_t>(),
              capture.words().size());
    EXPECT_FALSE(fs::exists(dir_.File("part2.bin.run.json"))) << "one description per run";
    EXPECT_TRUE(NoTemporaries());
}

TEST_F(RunDescription, BlockSizeChangesAreRecordedWhereTheyTookEffect) {
    ASSERT_EQ(SetUpCapture(0), 0);
    ASSERT_EQ(Open("changes.bin"), 1);
    Capture large(0, kBlockWords, 0);
    // Nine blocks are two full buffers and one block of a third, so the change to 16 words falls
    // inside a buffer. Its offset is therefore 9 blocks, and the change back comes 5 times 16, or
    // 80, words later.
    ASSERT_TRUE(large.Run(4 * 2 + 1));
    Capture small(0, 16, 0);
    ASSERT_TRUE(small.Run(5));
    Capture back(0, kBlockWords, 0);
    ASSERT_TRUE(back.Run(1));
    QVX_Close_Log_File();

    const Json run = Read("changes.bin");
    // The top-level sizes stay those of the first transfer; later ones appear only in the list of
    // changes.
    EXPECT_EQ(run["block_words"], Json::array({kBlockWords}));
    const Json expected = Json::array(
        {{{"word_offset", 0}, {"block_words", {kBlockWords}}},
         {{"word_offset", (4 * 2 + 1) * kBlockWords}, {"block_words", {16}}},
         {{"word_offset", (4 * 2 + 1) * kBlockWords + 5 * 16}, {"block_words", {kBlockWords}}}});
    EXPECT_EQ(run["block_changes"], expected);
    EXPECT_EQ(run["files"][0]["words"], (4 * 2 + 2) * kBlockWords + 5 * 16);
}

TEST_F(RunDescription, RecordsCapturedBeforeTheOpenOpenTheRun) {
    ASSERT_EQ(SetUpCapture(0), 0);
    Capture capture(0, kBlockWords, 0);
    ASSERT_TRUE(capture.Run(2));  // in the capture buffer, logged with its first handoff
    ASSERT_EQ(Open("early.bin"), 1);
    ASSERT_TRUE(capture.Run(4));
    QVX_Close_Log_File();
    const Json run = Read("early.bin");
    ASSERT_EQ(run["block_changes"].size(), 1u);
    // Offsets count from the first word in the log, so the two records captured before the open
    // are where the run begins.
    EXPECT_EQ(run["block_changes"][0]["word_offset"], 0);
    // Two records before the open and four after it make six blocks.
    EXPECT_EQ(run["files"][0]["words"], 6 * kBlockWords);
}

// One row of the table below: the arguments of the call and the text it must report. The label
// only names the row in a failure message. The pointers own nothing, so what they point to has to
// outlive the table.
struct PropertyCase {
    const char* label;
    const char* name;
    const char* value;
    const char* report;  // null: accepted
};

// The pairs of 64 and 65 characters and of 4096 and 4097 bytes lie on either side of the limits.
// They are named objects because the table keeps their c_str pointers, which a temporary string
// would leave dangling.
const std::string kLongestName(64, 'n');
const std::string kTooLongName(65, 'n');
const std::string kLongestValue(4096, 'v');
const std::string kTooLongValue(4097, 'v');

TEST_F(RunDescription, PropertyNamesAndValuesAreCheckedAndRefusedWithTheirOwnText) {
    const PropertyCase cases[] = {
        {"letters, digits and _.-", "Channel_1.unit-x", "mV", nullptr},
        {"one character", "t", "x", nullptr},
        {"64 characters", kLongestName.c_str(), "x", nullptr},
        {"an empty value", "empty", "", nullptr},
        {"4,096 bytes", "longest", kLongestValue.c_str(), nullptr},
        {"no name", nullptr, "x", "Set Run Property - Invalid Name "},
        {"an empty name", "", "x", "Set Run Property - Invalid Name "},
        {"65 characters", kTooLongName.c_str(), "x", "Set Run Property - Invalid Name "},
        {"a blank", "two words", "x", "Set Run Property - Invalid Name "},
        {"a slash", "a/b", "x", "Set Run Property - Invalid Name "},
        {"a quote", "a\"b", "x", "Set Run Property - Invalid Name "},
        {"a non-ASCII letter", "\xC3\xA9t\xC3\xA9", "x", "Set Run Property - Invalid Name "},
        {"no value", "novalue", nullptr, "Set Run Property - Invalid Value "},
        {"4,097 bytes", "toolong", kTooLongValue.c_str(), "Set Run Property - Invalid Value "},
    };
    for (const PropertyCase& row : cases) {
        SCOPED_TRACE(row.label);
        // A new cluster for each row, so that one row's refusal cannot pass for the next row's
        // report.
        TestCluster error;
        const int32_t result = SetProperty(row.name, row.value, error);
        if (row.report == nullptr) {
            EXPECT_EQ(result, 512);
            EXPECT_FALSE(error.failed()) << error.text();
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(error.code(), 513);
            EXPECT_EQ(error.text(), row.report);
        }
    }
    ASSERT_EQ(SetUpCapture(0), 0);
    ASSERT_EQ(Open("names.bin"), 1);
    const Json properties = Read("names.bin")["properties"];
    // Five rows are accepted; the count shows that a refused call left nothing behind.
    EXPECT_EQ(properties.size(), 5u) << properties;
    EXPECT_EQ(properties["Channel_1.unit-x"], "mV");
    EXPECT_EQ(properties[kLongestName], "x");
    EXPECT_EQ(properties["empty"], "");
    EXPECT_EQ(properties["longest"], kLongestValue);
}

TEST_F(RunDescription, ValuesReachTheFileAsTheyWereGiven) {
    const std::vector<std::pair<const char*, std::string>> values = {
        {"quotes", "say \"hi\" \\ back"},
        {"controls", "tab\there\nline\r\x01\x1F"},
        {"utf8", "\xC2\xB5V \xE2\x82\xAC \xF0\x9F\x93\x88"},
    };
    TestCluster error;
    for (const auto& [name, value] : values) {
        ASSERT_EQ(SetProperty(name, value.c_str(), error), 512) << name;
    }
    // Bytes of a code page, not UTF-8: each is written as the character of its value.
    ASSERT_EQ(SetProperty("ansi", "\xB5V \xE9t\xE9 \xC3", error), 512);
    // Overlong forms, a surrogate, a code point above U+10FFFF and a cut sequence are no UTF-8.
    ASSERT_EQ(SetProperty("broken", "\xC0\xAF|\xED\xA0\x80|\xF4\x90\x80\x80|\xE2\x82", error), 512);
    ASSERT_EQ(SetUpCapture(0), 0);
    ASSERT_EQ(Open("values.bin"), 1);
    const Json properties = Read("values.bin")["properties"];
    for (const auto& [name, value] : values) EXPECT_EQ(properties[name], value) << name;
    // Each byte from 0x80 up becomes the two-byte UTF-8 form of the code point with that number:
    // B5 turns into C2 B5, E9 into C3 A9 and the lone C3 into C3 83. ASCII bytes stay as they are.
    EXPECT_EQ(properties["ansi"], "\xC2\xB5V \xC3\xA9t\xC3\xA9 \xC3\x83");
    EXPECT_EQ(properties["broken"],
              "\xC3\x80\xC2\xAF|\xC3\xAD\xC2\xA0\xC2\x80|\xC3\xB4\xC2\x90\xC2\x80\xC2\x80|"
              "\xC3\xA2\xC2\x82");
    // In the order of their first set.
    std::ifstream in(DescriptionPath("values.bin"), std::ios::binary);
    std::stringstream text;
    // The order is looked up in the raw text because the parsed object keeps its keys sorted and
    // would hide it.
    text << in.rdbuf();
    std::size_t last = 0;
    for (const char* name : {"\"quotes\"", "\"controls\"", "\"utf8\"", "\"ansi\"", "\"broken\""}) {
        const std::size_t at = text.str().find(name);
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_GT(at, last) << name;
        last = at;
    }
}

TEST_F(RunDescription, UpTo256PropertiesAndASecondSetReplacesTheValue) {
    TestCluster error;
    for (int i = 0; i < 256; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "p%d", i);
        ASSERT_EQ(SetProperty(name, "first", error), 512) << name << " " << error.text();
    }
    // p0 to p255 fill the list, so this is the 257th name and the first to be refused.
    EXPECT_EQ(SetProperty("p256", "x", error), 0);
    EXPECT_EQ(error.code(), 513);
    EXPECT_EQ(error.text(), "Set Run Property - Too Many Properties ");
    TestCluster again;
    // Replacing a value needs no new place, so it works even with the list full.
    EXPECT_EQ(SetProperty("p17", "second", again), 512) << "a known name still takes a value";
    EXPECT_FALSE(again.failed());

    ASSERT_EQ(SetUpCapture(0), 0);
    ASSERT_EQ(Open("many.bin"), 1);
    const Json properties = Read("many.bin")["properties"];
    EXPECT_EQ(properties.size(), 256u);
    EXPECT_EQ(properties["p17"], "second");
    EXPECT_EQ(properties["p255"], "first");
    // Uses find because operator[] on a constant object requires the key to be present.
    EXPECT_EQ(properties.find("p256"), properties.end());
}

TEST_F(RunDescription, PropertiesSetDuringARunAreWrittenAtOnceAndClearedAtItsEnd) {
    TestCluster error;
    ASSERT_EQ(SetProperty("before", "1", error), 512);
    ASSERT_EQ(SetUpCapture(0), 0);
    ASSERT_EQ(Open("first.bin"), 1);
    ASSERT_EQ(SetProperty("during", "2", error), 512);
    // Read while the run is still open, so the new property can only have come from the call that
    // set it.
    EXPECT_EQ(Read("first.bin")["properties"], Json({{"before", "1"}, {"during", "2"}}));
    QVX_Close_Log_File();
    EXPECT_EQ(Read("first.bin")["properties"], Json({{"before", "1"}, {"during", "2"}}))
        << "the final description keeps the run's properties";

    ASSERT_EQ(SetUpCapture(0), 0);
    ASSERT_EQ(Open("second.bin"), 1);
    QVX_Close_Log_File();
    // Neither property carries over, and a run without any has an empty object rather than null.
    EXPECT_EQ(Read("second.bin")["properties"], Json::object());
    EXPECT_FALSE(error.failed()) << error.text();
}

TEST_F(RunDescription, TurnedOffFromTheNextRunOnAndBackOn) {
    TestCluster error;
    ASSERT_EQ(SetUpCapture(0), 0);
    ASSERT_EQ(Open("on.bin"), 1);
    // Turned off in the middle of a run: the close below must still write the final description.
    ASSERT_EQ(QVX_Set_Run_Description(0, error), 512);
    QVX_Close_Log_File();
    EXPECT_EQ(Read("on.bin")["end_reason"], "close") << "the run keeps what it started with";

    ASSERT_EQ(SetUpCapture(0), 0);
    ASSERT_EQ(Open("off.bin"), 1);
    Capture capture(0, kBlockWords, 0);
    ASSERT_TRUE(capture.Run(5));
    QVX_Close_Log_File();
    EXPECT_FALSE(fs::exists(DescriptionPath("off.bin")));
    EXPECT_EQ(ReadLog(dir_.File("off.bin")).size(), 5 * kBlockWords) << "logging is unchanged";

    // Only 0 and 1 are accepted. The values tried are the neighbours on both sides and the largest
    // 32-bit integer.
    for (int32_t refused : {2, -1, 0x7FFFFFFF}) {
        TestCluster bad;
        EXPECT_EQ(QVX_Set_Run_Description(refused, bad), 0) << refused;
        EXPECT_EQ(bad.code(), 513);
        EXPECT_EQ(bad.text(), "Set Run Description ");
    }
    ASSERT_EQ(QVX_Set_Run_Description(1, error), 512);
    ASSERT_EQ(SetUpCapture(0), 0);
    ASSERT_EQ(Open("again.bin"), 1);
    QVX_Close_Log_File();
    EXPECT_TRUE(fs::exists(DescriptionPath("again.bin")));
    EXPECT_FALSE(error.failed()) << error.text();
}

TEST_F(RunDescription, AFailedWriteIsCountedReportedOnceAndLoggingGoesOn) {
    ASSERT_EQ(SetUpCapture(0), 0);
    platform::ArmFault(platform::FaultPoint::FileReplace, 1, false);
    TestCluster open;
    // The open still returns 1: a description that fails is reported, but the log file is open and
    // the run goes on.
    ASSERT_EQ(QVX_Open_Log_File(dir_.File("failing.bin").c_str(), open), 1);
    EXPECT_EQ(open.code(), 513);
    EXPECT_EQ(open.text(), "Run Description - Write Failed ");
    EXPECT_FALSE(fs::exists(DescriptionPath("failing.bin")));
    EXPECT_TRUE(NoTemporaries());
    EXPECT_EQ(StatusValues()[kRunDescriptionWriteFailures], 1u);

    Capture capture(0, kBlockWords, 0);
    ASSERT_TRUE(capture.Run(4 * 2 + 1)) << "reported once only";
    // Now every write fails: the close has no cluster, so the next call with one reports.
    platform::ArmFault(platform::FaultPoint::FileReplace, 1, true);
    TestCluster during;
    // The property is accepted with 512 although writing it out failed; the failure shows only in
    // the cluster.
    ASSERT_EQ(SetProperty("x", "y", during), 512);
    EXPECT_EQ(during.text(), "Run Description - Write Failed ");
    QVX_Close_Log_File();
    // One failure each from the open, the property and the close make three.
    EXPECT_EQ(StatusValues()[kRunDescriptionWriteFailures], 3u);
    EXPECT_TRUE(SameWords(ReadLog(dir_.File("failing.bin")), capture.words()));
    platform::DisarmFaults();

    TestCluster next;
    // The call succeeds with its usual 512, and its cluster carries the failure that the close had
    // no way to report.
    EXPECT_EQ(QVX_Close_Handle(kBoard1, next), 512);
    EXPECT_EQ(next.code(), 513);
    EXPECT_EQ(next.text(), "Run Description - Write Failed ");
    TestCluster after;
    EXPECT_EQ(QVX_Get_Handle(after, kBoard1), 2);
    EXPECT_FALSE(after.failed()) << "reported twice: " << after.text();
    EXPECT_FALSE(fs::exists(DescriptionPath("failing.bin")));
    EXPECT_TRUE(NoTemporaries());
}

TEST_F(RunDescription, ACallsOwnReportComesFirstAndTheFailureWaits) {
    ASSERT_EQ(SetUpCapture(0), 0);
    ASSERT_EQ(Open("owed.bin"), 1);
    platform::ArmFault(platform::FaultPoint::FileReplace, 1, false);
    QVX_Close_Log_File();
    TestCluster refused;
    // The refusal's own text takes the cluster, and the owed failure is kept. Both calls here
    // return 2, so only the texts tell the refusal from the acceptance.
    EXPECT_EQ(QVX_Set_Log_Depth(1, refused), 2);
    EXPECT_EQ(refused.text(), "Set Log Depth ");
    TestCluster next;
    EXPECT_EQ(QVX_Set_Log_Depth(2, next), 2);
    EXPECT_EQ(next.text(), "Run Description - Write Failed ");
}

TEST_F(RunDescription, WhatIsInTheWayOfTheRenameFailsTheWriteAndLeavesNoTemporary) {
    // A folder with the description's name: the temporary is written, the rename fails.
    fs::create_directory(DescriptionPath("blocked.bin"));
    ASSERT_EQ(SetUpCapture(0), 0);
    TestCluster open;
    // No fault is armed here: the failure comes from the file system itself, and the log opens
    // regardless.
    ASSERT_EQ(QVX_Open_Log_File(dir_.File("blocked.bin").c_str(), open), 1);
    EXPECT_EQ(open.text(), "Run Description - Write Failed ");
    EXPECT_TRUE(NoTemporaries());
    Capture capture(0, kBlockWords, 0);
    ASSERT_TRUE(capture.Run(4 + 1));
    QVX_Close_Log_File();
    EXPECT_TRUE(SameWords(ReadLog(dir_.File("blocked.bin")), capture.words()));
    // What stood in the way must still be there; a failed replace may not clear it away.
    EXPECT_TRUE(fs::is_directory(DescriptionPath("blocked.bin")));
    EXPECT_TRUE(NoTemporaries());
}

TEST_F(RunDescription, ATooSlowWriterEndsTheRunAndTheNextCallDescribesIt) {
    platform::SlowLogWrites(600);
    ASSERT_EQ(SetUpCapture(0), 0);
    ASSERT_EQ(Open("slow.bin"), 1);
    Capture capture(0, kBlockWords, 0);
    ASSERT_EQ(TransferUntilReport(capture, 40), "Wait & Xfer - File Write too Slow ");
    // Transfers still succeed after the writer has stopped, but their words no longer reach the
    // log.
    ASSERT_TRUE(capture.Run(2));
    EXPECT_TRUE(Read("slow.bin")["end_reason"].is_null()) << "a transfer wrote the description";

    TestCluster error;
    // The call describes the ended run before it stores the property, which is why the property is
    // missing below.
    ASSERT_EQ(SetProperty("after", "the end", error), 512);
    const Json ended = Read("slow.bin");
    EXPECT_EQ(ended["end_reason"], "too_slow");
    EXPECT_EQ(ended["ended_cleanly"], false);
    EXPECT_FALSE(ended["end_utc"].is_null());
    EXPECT_EQ(ended["properties"].find("after"), ended["properties"].end())
        << "a property set after the end belongs to the next run";
    EXPECT_EQ(ended["files"][0]["words"], Words(dir_.File("slow.bin")));

    platform::SlowLogWrites(0);
    QVX_Close_Log_File();
    // The first reason stands: a later close must not turn a run that ended early into one that
    // ended cleanly.
    EXPECT_EQ(Read("slow.bin")["end_reason"], "too_slow") << "the close does not end it again";
    EXPECT_TRUE(NoTemporaries());
}

TEST_F(RunDescription, AFailedLogWriteEndsTheRun) {
    ASSERT_EQ(SetUpCapture(0), 0);
    ASSERT_EQ(Open("broken.bin"), 1);
    platform::ArmFault(platform::FaultPoint::LogWrite, 2, false);
    Capture capture(0, kBlockWords, 0);
    // The failed write happens in the writer's thread and surfaces in a later transfer, hence the
    // generous limit of 60.
    ASSERT_EQ(TransferUntilReport(capture, 60), "Wait & Xfer - Log Write Failed ");
    EXPECT_TRUE(Read("broken.bin")["end_reason"].is_null()) << "a transfer wrote the description";
    TestCluster error;
    ASSERT_EQ(QVX_Setup_Interrupts(kBoard1, 0, 0, error), 0) << error.text();
    EXPECT_EQ(Read("broken.bin")["end_reason"], "failed_write") << "the set-up did not describe it";
    QVX_Close_Log_File();
    const Json run = Read("broken.bin");
    EXPECT_EQ(run["end_reason"], "failed_write");
    EXPECT_EQ(run["ended_cleanly"], false);
    EXPECT_EQ(run["files"][0]["words"], Words(dir_.File("broken.bin")));
    // The fault was armed for the second write, so exactly the first buffer is in the file.
    EXPECT_EQ(run["files"][0]["words"], kBufferWords) << "one buffer went in before the failure";
    EXPECT_TRUE(NoTemporaries());
    // Where the room kept for the end has a name (Windows), it is gone with the run.
    EXPECT_FALSE(fs::exists(DescriptionPath("broken.bin") + ".spare"));
}

TEST_F(RunDescription, AResetEndsTheRunAndTurnsDescriptionsBackOn) {
    TestCluster error;
    ASSERT_EQ(SetUpCapture(0), 0);
    ASSERT_EQ(Open("reset.bin"), 1);
    // Turned off so that the second half can show the reset turning descriptions on again; the
    // current run keeps its own.
    ASSERT_EQ(QVX_Set_Run_Description(0, error), 512);
    Capture capture(0, kBlockWords, 0);
    ASSERT_TRUE(capture.Run(4 + 1));
    ASSERT_EQ(QVX_Reset(error), 512) << error.text();
    const Json run = Read("reset.bin");
    EXPECT_EQ(run["end_reason"], "reset");
    EXPECT_EQ(run["ended_cleanly"], false);
    EXPECT_EQ(run["files"][0]["words"], Words(dir_.File("reset.bin")));
    EXPECT_GT(run["status"]["words_written"].get<uint64_t>(), 0u) << "written before the zeroing";

    // A fresh load's settings: descriptions on, nothing recorded of the boards.
    OpenDefaultBoards();
    // The reset gives up boards and channels, so both are opened again before the set-up.
    ASSERT_EQ(QVX_Open_DMA_Channel(kBoard1, 0, error), 512);
    ASSERT_EQ(SetUpCapture(0), 0);
    ASSERT_EQ(Open("fresh.bin"), 1);
    QVX_Close_Log_File();
    const Json fresh = Read("fresh.bin");
    ASSERT_TRUE(fresh.is_object());
    EXPECT_TRUE(fresh["record_boards"][0]["input_mode"].is_null());
    EXPECT_FALSE(error.failed()) << error.text();
}

// The platform's whole-file replace, which the description goes through: the new content
// replaces an existing file whole (MoveFileEx on Windows), and a failed write leaves the old
// file as it was and no temporary.
struct Pieces {
    std::vector<std::string> parts;
};
// The callback that supplies the content. The context is the Pieces object given to
// ReplaceFileWith, which has to live until that call returns. The parts are appended in order,
// empty ones included.
void ProducePieces(void* context, platform::ContentSink& sink) {
    for (const std::string& part : static_cast<Pieces*>(context)->parts) {
        platform::AppendContent(sink, part.data(), part.size());
    }
}

// Binary mode keeps the bytes unchanged on Windows. A missing file reads as empty text.
std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(RunDescription, AReplacedFileIsTheOldOrTheWholeNewOne) {
    const std::string path = dir_.File("replaced.json");
    Pieces first{{"first ", "version"}};
    ASSERT_TRUE(platform::ReplaceFileWith(path.c_str(), ProducePieces, &first));
    EXPECT_EQ(FileText(path), "first version");
    // One large part, an empty one and a short one: the file must hold 100,003 bytes, with nothing
    // of the first version left.
    Pieces second{{std::string(100000, 'x'), "", "end"}};
    ASSERT_TRUE(platform::ReplaceFileWith(path.c_str(), ProducePieces, &second));
    EXPECT_EQ(FileText(path), std::string(100000, 'x') + "end") << "not replaced whole";

    platform::ArmFault(platform::FaultPoint::FileReplace, 1, false);
    Pieces third{{"third"}};
    EXPECT_FALSE(platform::ReplaceFileWith(path.c_str(), ProducePieces, &third));
    // The failed attempt leaves the second version untouched, not an empty or partly written file.
    EXPECT_EQ(FileText(path), std::string(100000, 'x') + "end");
    EXPECT_TRUE(NoTemporaries());

    // The replace does not create missing folders; it returns false.
    const std::string noFolder = dir_.File("missing/replaced.json");
    EXPECT_FALSE(platform::ReplaceFileWith(noFolder.c_str(), ProducePieces, &first));
    // A path of exactly kMaxReplacedPath characters is already too long, so the longest usable one
    // is shorter than the constant.
    const std::string tooLong(platform::kMaxReplacedPath, 'a');
    EXPECT_FALSE(platform::ReplaceFileWith(tooLong.c_str(), ProducePieces, &first));
}

}  // namespace
}  // namespace qvx::test
