// qvx_acquire's parts: the discovery table, the run's properties, the check of the library's
// description and the progress line.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "acquire_properties.h"
#include "description_check.h"
#include "discovery_report.h"
#include "progress_line.h"
#include "qvx_version.h"
#include "scratch_folder.h"

namespace qvx::tools {
namespace {

// Feeds fixed inputs to the acquisition tool's helpers and compares the text, properties and
// states that come back. The report text below goes through both the parser and the table. Rigs
// built by hand go through RunProperties into a map, and the layout test hands that map on to
// ParseChannelLayout, so what is written gets checked by what reads it. The description check
// works on a file written for each case, and the progress line draws into a string stream. The
// tests share constants and small builders but no changing state, so their order does not matter.
const char* const kReport =
    "Board # - 1 : Bus - 1A : Slot - F : SSID - 3A11 : Type - AXR16-PCI\n"
    "Board # - 2 : Bus - 1B : Slot - 4 : SSID - 051E : Type - Kestrel 16 PMC\n"
    "not a board line\n"
    "Board # - 10 : Bus - 0 : Slot - 1F : SSID - 0000 : Type - \n";

// Bus, slot and SSID are read as hexadecimal but the board number as decimal: bus "1A" is 26,
// while board "10" stays 10. The line that is no board is skipped, so four lines give three
// boards.
TEST(Discovery, ReportLinesBecomeBoards) {
    const std::vector<DiscoveredBoard> boards = ParseDiscoveryReport(kReport);
    // An assertion rather than an expectation, because the lines below index up to boards[2].
    ASSERT_EQ(boards.size(), 3u);
    EXPECT_EQ(boards[0].number, 1);
    EXPECT_EQ(boards[0].bus, 0x1Au);
    EXPECT_EQ(boards[0].slot, 0xFu);
    EXPECT_EQ(boards[0].ssid, 0x3A11u);
    EXPECT_EQ(boards[0].model, "AXR16-PCI");
    EXPECT_EQ(boards[1].ssid, 0x051Eu);
    EXPECT_EQ(boards[1].model, "Kestrel 16 PMC");  // a model name may hold blanks
    EXPECT_EQ(boards[2].number, 10);
    // A line that ends right after "Type - " still counts as a board; only its model is empty.
    EXPECT_EQ(boards[2].model, "");
    EXPECT_TRUE(ParseDiscoveryReport("").empty());
}

// The table takes the raw report, not the parsed boards, so a line the parser skips can still be
// shown at its place, indented by two blanks. Bus 1A prints as 26 and slot 1F as 31, while the
// SSID keeps its four hexadecimal digits.
TEST(Discovery, TableGivesBusAndSlotInDecimal) {
    EXPECT_EQ(DiscoveryTable(kReport),
              "  board  bus  slot  SSID    model\n"
              "      1   26    15  0x3A11  AXR16-PCI\n"
              "      2   27     4  0x051E  Kestrel 16 PMC\n"
              "  not a board line\n"
              "     10    0    31  0x0000  \n");
    // No board: the library's own line, and no heading over nothing.
    EXPECT_EQ(DiscoveryTable("No Devices Available\n"), "  No Devices Available\n");
    EXPECT_EQ(DiscoveryTable(""), "");
}

// Gives the tests lookup by name and checks on the way that no name is set twice: emplace returns
// false for a name already present and keeps the first value. EXPECT is needed here, since a fatal
// ASSERT cannot be used in a function that returns a value.
std::map<std::string, std::string> PropertyMap(const std::vector<RunProperty>& properties) {
    std::map<std::string, std::string> map;
    for (const RunProperty& property : properties) {
        EXPECT_TRUE(map.emplace(property.name, property.value).second)
            << "twice: " << property.name;
    }
    return map;
}

// The last three settings are the same for each device. SimulatorSettingsPerDevice reads them back
// as autocal_ms 30, autocal_passes true and fifo_words 262144, so a change here must be made there
// too.
SimulatedDevice Device(int32_t number, SimDataMode mode, uint32_t rate) {
    return {number, SimBoardSettings{rate, mode, 30, 1, 262144}};
}

// The default rig: board 1 is device 0, board 2 device 2.
RigFacts DefaultRig(SimDataMode modeA, SimDataMode modeB, uint32_t rateB = 100000) {
    RigFacts rig;
    rig.simulator = true;
    // Device 1 belongs to no record board and keeps the pattern at 100000 whatever the caller asks
    // for. Code that took board 2 for device 1 would therefore report the wrong data or rate.
    rig.devices = {Device(0, modeA, 100000), Device(1, SIM_DATA_PATTERN, 100000),
                   Device(2, modeB, rateB)};
    // Position is the record's board, value is the device: entry 0 is board A's device and entry 1
    // board B's.
    rig.recordDevices = {0, 2};
    return rig;
}

// Each case pins data_a, data_b and sample_rate together. The rate is expected only where both
// record boards are simulated, known and equal in rate.
TEST(RunProperties, NameTheDataOfEachRecordBoard) {
    AcquireOptions options;
    const struct {
        const char* what;
        RigFacts rig;
        const char* dataA;  // null: not set
        const char* dataB;
        const char* sampleRate;
    } cases[] = {
        {"pattern on both", DefaultRig(SIM_DATA_PATTERN, SIM_DATA_PATTERN), "pattern", "pattern",
         "100000"},
        // From the settings file, per device: the boards differ.
        {"sine and ramp", DefaultRig(SIM_DATA_SINE, SIM_DATA_RAMP), "sine", "ramp", "100000"},
        // Rates that differ give the reader no one time axis.
        {"rates differ", DefaultRig(SIM_DATA_PATTERN, SIM_DATA_PATTERN, 50000), "pattern",
         "pattern", nullptr},
        {"a real board", RigFacts{}, "board", "board", nullptr},
        // The simulator, but which devices are the boards is not known, nor their mode.
        {"boards unknown",
         [] {
             RigFacts rig = DefaultRig(SIM_DATA_SINE, SIM_DATA_SINE);
             // The three devices stay in the rig, with the sine on both usual boards and equal
             // rates, so an answer guessed from the device list instead of recordDevices would
             // show up here.
             rig.recordDevices.clear();
             return rig;
         }(),
         nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const auto map = PropertyMap(RunProperties(options, c.rig));
        const auto expect = [&](const char* name, const char* value) {
            if (value == nullptr) {
                // Null asks for the property to be absent; one present with an empty value would
                // fail.
                EXPECT_EQ(map.count(name), 0u) << c.what << ": " << name;
            } else {
                // The count guards at(), which throws on a missing name. Mixing a std::string with
                // the literal "(none)" makes the whole expression a std::string, so the comparison
                // is of text and not of pointers.
                EXPECT_EQ(map.count(name) ? map.at(name) : "(none)", value)
                    << c.what << ": " << name;
            }
        };
        expect("data_a", c.dataA);
        expect("data_b", c.dataB);
        expect("sample_rate", c.sampleRate);
        EXPECT_EQ(map.count("acquire.stop_reason"), 0u) << "only the end knows it";
    }
}

// The layout declared is the one the simulator's words have, read back as a reader reads it.
TEST(RunProperties, DeclareTheLayoutOfTheSimulatorsWords) {
    // Selections 0, 2 and 7 give one, four and eight channels. Selection 4 takes channelValue as
    // the count, with 0 counting as one. Three channels leave a word over in 1024 (341 x 3 + 1),
    // so no layout may be declared, while five divide 1000 evenly.
    const struct {
        const char* what;
        SimDataMode mode;
        int selection;
        int value;
        uint32_t words;
        uint32_t channels;  // 0: no layout declared
        uint32_t word;      // a word of the last channel, and its value
        double physical;
    } cases[] = {
        {"sine, four channels", SIM_DATA_SINE, 2, 0, 1024, 4, 0x0003FFFFu, 10 - 20.0 / 65536},
        {"ramp, one channel", SIM_DATA_RAMP, 0, 0, 1024, 1, 0x00000000u, -10},
        {"selection by its low bits", SIM_DATA_RAMP, 7, 0, 1024, 8, 0x00078000u, 0},
        {"a channel value", SIM_DATA_SINE, 4, 5, 1000, 5, 0x00048000u, 0},
        {"a channel value of 0 is one", SIM_DATA_SINE, 4, 0, 1024, 1, 0x00008000u, 0},
        {"channels that do not divide the block", SIM_DATA_SINE, 4, 3, 1024, 0, 0, 0},
        {"the pattern's index", SIM_DATA_PATTERN, 2, 0, 1024, 1, 0x1000BEEFu, 0xBEEF},
    };
    for (const auto& c : cases) {
        AcquireOptions options;
        options.channelSelection = c.selection;
        options.channelValue = c.value;
        options.blockWords = c.words;
        const auto map = PropertyMap(RunProperties(options, DefaultRig(c.mode, c.mode)));
        for (int board = 0; board < 2; ++board) {
            const LayoutDeclaration declaration = ParseChannelLayout(map, board);
            // The layout must be left out altogether, not declared with a problem. The continue
            // also keeps the code below from using a layout that does not exist.
            if (c.channels == 0) {
                EXPECT_FALSE(declaration.declared) << c.what;
                continue;
            }
            ASSERT_TRUE(declaration.layout) << c.what;
            const ChannelLayout& layout = *declaration.layout;
            EXPECT_EQ(layout.channels, c.channels) << c.what;
            // Exact comparison of doubles works because the steps are multiples of a power of two.
            // For 0x0003FFFF the value field is 65535, and 65535 x 20/65536 - 10 is 10 - 20/65536;
            // a field of 0x8000 gives 0.
            EXPECT_EQ(layout.Physical(c.word), c.physical) << c.what;
            // Pattern words are declared without tag or unit: of 0x1000BEEF only the low 16 bits
            // count, as the plain number 0xBEEF.
            const bool waveform = c.mode != SIM_DATA_PATTERN;
            EXPECT_EQ(layout.HasTag(), waveform) << c.what;
            EXPECT_EQ(layout.unit, waveform ? "V" : "") << c.what;
            if (waveform) {
                // The words in the table belong to the last channel, so the tag is one less than
                // the count: 0x00078000 carries tag 7 of eight channels.
                EXPECT_EQ(layout.Tag(c.word), c.channels - 1) << c.what;
            }
        }
    }
    // Real boards: nobody knows what their words hold.
    EXPECT_FALSE(
        ParseChannelLayout(PropertyMap(RunProperties(AcquireOptions{}, RigFacts{})), 0).declared);
}

// Settings are listed under the device index, not the board number, and device 1 is listed
// although no record board uses it. Only device 2 has the rate 250000, so that value can come from
// nowhere else.
TEST(RunProperties, SimulatorSettingsPerDevice) {
    AcquireOptions options;
    const auto map =
        PropertyMap(RunProperties(options, DefaultRig(SIM_DATA_RAMP, SIM_DATA_SINE, 250000)));
    EXPECT_EQ(map.at("sim.device.0.data"), "ramp");
    EXPECT_EQ(map.at("sim.device.1.data"), "pattern");
    EXPECT_EQ(map.at("sim.device.2.data"), "sine");
    EXPECT_EQ(map.at("sim.device.2.sample_rate"), "250000");
    EXPECT_EQ(map.at("sim.device.0.autocal_ms"), "30");
    EXPECT_EQ(map.at("sim.device.0.autocal_passes"), "true");
    EXPECT_EQ(map.at("sim.device.0.fifo_words"), "262144");
    EXPECT_EQ(map.at("acquire.version"), QVX_VERSION_STRING);
    // Board numbers and block length come from the default options; the two data names follow
    // board order, A before B.
    EXPECT_EQ(map.at("title"), "qvx_acquire: boards 1 and 2, blocks of 1024 words, ramp and sine");
}

// A settings file may make a rig of 256 devices; the library takes 256 properties.
TEST(RunProperties, ManyDevicesStayWithinTheLibrarysLimit) {
    RigFacts rig;
    rig.simulator = true;
    for (int32_t device = 0; device < 256; ++device)
        rig.devices.push_back(Device(device, SIM_DATA_PATTERN, 100000));
    // Both devices lie near the end of the list, so a listing in plain index order would reach the
    // limit before them. Five settings for each of 256 devices would make 1280 properties.
    rig.recordDevices = {200, 250};
    const std::vector<RunProperty> properties = RunProperties(AcquireOptions{}, rig);
    // The one added is for acquire.stop_reason, which is not among these properties and must still
    // fit.
    EXPECT_LE(properties.size() + 1, 256u) << "no room for the stop reason";
    const auto map = PropertyMap(properties);
    EXPECT_EQ(map.count("sim.device.200.data"), 1u) << "the record's boards come first";
    EXPECT_EQ(map.count("sim.device.250.fifo_words"), 1u);
    std::size_t listed = 0;
    for (const auto& [name, value] : map) {
        // Counts devices by the one ".data" name each has. The size test comes first because
        // size() - 5 would wrap round on a shorter name.
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".data") == 0) ++listed;
    }
    ASSERT_EQ(map.count("sim.devices_not_listed"), 1u);
    // Listed and unlisted devices must add up to 256, so none is dropped without being counted.
    EXPECT_EQ(map.at("sim.devices_not_listed"), std::to_string(256 - listed));
}

TEST(RunProperties, LengthAskedForAndWhatWasArmed) {
    const struct {
        const char* what;
        AcquireOptions options;
        const char* name;
        const char* value;
    } cases[] = {
        {"timed",
         [] {
             AcquireOptions o;
             o.seconds = 2.5;
             return o;
         }(),
         "acquire.seconds", "2.5"},
        {"counted",
         [] {
             AcquireOptions o;
             o.seconds = 0;
             o.blocks = 400;
             return o;
         }(),
         "acquire.blocks", "400"},
        {"until stopped",
         [] {
             AcquireOptions o;
             o.seconds = 0;
             o.untilStopped = true;
             return o;
         }(),
         "acquire.until_stopped", "true"},
        {"faults",
         [] {
             AcquireOptions o;
             // The first flag prints ANY in place of the operation, and the second puts a "+"
             // after the count: {SIM_DEVICE_OPEN, false, 1, true, 1538} becomes
             // DEVICE_OPEN:1+:1538. Blanks separate the entries, which keep the order given.
             o.simFaults = {{SIM_DMA_TRANSFER, false, 5, false, 606},
                            {0, true, 2, false, 700},
                            {SIM_DEVICE_OPEN, false, 1, true, 1538}};
             return o;
         }(),
         "acquire.sim_faults", "DMA_TRANSFER:5:606 ANY:2:700 DEVICE_OPEN:1+:1538"},
        {"delays",
         [] {
             AcquireOptions o;
             o.simDelays = {{SIM_BAR_READ, 5}};
             return o;
         }(),
         "acquire.sim_delays", "BAR_READ:5"},
    };
    for (const auto& c : cases) {
        const auto map =
            PropertyMap(RunProperties(c.options, DefaultRig(SIM_DATA_PATTERN, SIM_DATA_PATTERN)));
        ASSERT_EQ(map.count(c.name), 1u) << c.what;
        EXPECT_EQ(map.at(c.name), c.value) << c.what;
        // The cases for faults and delays set no length, yet exactly one must be named, so the
        // default options have to carry one themselves.
        const int lengths =
            static_cast<int>(map.count("acquire.seconds") + map.count("acquire.blocks") +
                             map.count("acquire.until_stopped"));
        EXPECT_EQ(lengths, 1) << c.what << ": one length asked for";
    }
}

TEST(RunProperties, EndOfRunSaysHowItEnded) {
    AcquireOptions timed;
    timed.seconds = 120;
    AcquireOptions counted;
    counted.seconds = 0;
    counted.blocks = 400;
    AcquireOptions untilStopped;
    untilStopped.seconds = 0;
    untilStopped.untilStopped = true;
    const struct {
        // A reference, so the three option objects above must outlive the table.
        const AcquireOptions& options;
        bool ctrlC;
        double seconds;
        uint64_t blocks;
        const char* says;
    } cases[] = {
        {timed, true, 4.26, 812, "stopped early by Ctrl-C after 4.3 of 120 s"},
        {timed, false, 120.01, 22000, "after the 120 s asked for"},
        {counted, true, 1.5, 37, "stopped early by Ctrl-C after 37 of 400 blocks"},
        {counted, false, 4.0, 400, "after the 400 blocks asked for"},
        {untilStopped, true, 9.04, 1700, "stopped by Ctrl-C after 9.0 s, as asked"},
    };
    for (const auto& c : cases) {
        // Times that were measured are rounded to one decimal, 4.26 to 4.3 and 9.04 to 9.0. A run
        // that reached its length names the length asked for instead, 120 and not the measured
        // 120.01.
        EXPECT_EQ(EndOfRun(c.options, c.ctrlC, c.seconds, c.blocks), c.says);
    }
    // The panel's Stop sets the same flag; the summary names it instead.
    EXPECT_EQ(EndOfRun(counted, true, 1.5, 37, "the panel's Stop"),
              "stopped early by the panel's Stop after 37 of 400 blocks");
    EXPECT_EQ(EndOfRun(untilStopped, true, 9.04, 1700, "the panel's Stop"),
              "stopped by the panel's Stop after 9.0 s, as asked");
}

// The library's description as the file beside the log holds it after the close.
TEST(DescriptionCheck, OnlyTheFinalOneCounts) {
    const ScratchFolder folder("acquire_description");
    const std::string path = folder.File("acquire-1.bin.run.json");
    const struct {
        const char* what;
        const char* text;  // null: no file
        DescriptionState state;
    } cases[] = {
        {"final", R"({"format": "qvx-run/2", "end_utc": "2026-12-24T05:00:03.130Z",
                      "files": [{"path": "acquire-1.bin", "words": 10}]})",
         DescriptionState::Final},
        {"no file", nullptr, DescriptionState::Missing},
        {"empty, as a failed write leaves it", "", DescriptionState::Unreadable},
        {"cut off", R"({"format": "qvx-run/2", "end_utc": "2026-)", DescriptionState::Unreadable},
        {"the tool's old format", R"({"format": "qvx-run/1", "end_utc": "x", "files": [{}]})",
         DescriptionState::Unreadable},
        {"the start's, no end yet", R"({"format": "qvx-run/2", "end_utc": null, "files": [{}]})",
         DescriptionState::Unfinished},
        {"no files", R"({"format": "qvx-run/2", "end_utc": "x", "files": []})",
         DescriptionState::Unfinished},
        {"more files than were opened",
         R"({"format": "qvx-run/2", "end_utc": "x", "files": [{}, {}, {}]})",
         DescriptionState::Unfinished},
    };
    for (const auto& c : cases) {
        // Removes the file of the case before. Without this the "no file" case would find the
        // finished description that the first case wrote.
        std::filesystem::remove(path);
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before the check reads it.
        if (c.text != nullptr) std::ofstream(path, std::ios::binary) << c.text;
        // The 2 is how many files were opened. A description may list fewer, as the final one does
        // with one file, but neither none nor three.
        const DescriptionCheck check = CheckFinalDescription(path, 2);
        EXPECT_EQ(check.state, c.state) << c.what;
        // The detail is empty exactly when the state is Final; every other state has to explain
        // itself.
        EXPECT_EQ(check.detail.empty(), c.state == DescriptionState::Final) << c.what;
    }
    // The suffix is added to the whole log name, so ".bin" stays in it.
    EXPECT_EQ(DescriptionPath("logs/acquire-1.bin"), "logs/acquire-1.bin.run.json");
}

// A shorter line over a longer one leaves nothing of the longer behind.
TEST(ProgressLine, RedrawErasesTheOldTail) {
    Progress longer;
    longer.blocks = 123456789;
    longer.words = 987654321000;
    longer.seconds = 1234.5;
    Progress shorter;
    shorter.blocks = 1;
    shorter.words = 2;
    shorter.seconds = 0.1;
    // The old tail goes in one of two ways: by an erase sequence where the console takes escapes,
    // by blanks where it does not.
    for (const bool escapes : {false, true}) {
        std::ostringstream out;
        ProgressLine line(out, true, escapes);
        line.Show(longer);
        const std::size_t firstLength = out.str().size();
        line.Show(shorter);
        const std::string second = out.str().substr(firstLength);
        ASSERT_EQ(second.front(), '\r');
        if (escapes) {
            // ESC [ K erases from the cursor to the end of the line, so no padding has to be
            // counted.
            EXPECT_NE(second.find("\x1b[K"), std::string::npos);
        } else {
            EXPECT_EQ(second.find('\x1b'), std::string::npos) << "an escape the console prints";
            // The second line covers the whole first one: blanks over its tail.
            EXPECT_EQ(second.size(), firstLength);
            // The last character that is not a blank ends before the string does, which proves
            // that padding was written and the equal length is no accident of the numbers.
            EXPECT_LT(second.find_last_not_of(' ') + 1, second.size());
        }
        // Break ends the line being redrawn, so whatever is printed next starts on a line of its
        // own.
        line.Break();
        EXPECT_EQ(out.str().back(), '\n');
    }
    // Into a file or pipe: whole lines, no carriage return.
    std::ostringstream plain;
    ProgressLine piped(plain, false, false);
    piped.Show(longer);
    piped.Show(shorter);
    const std::string lines = plain.str();
    EXPECT_EQ(lines.find('\r'), std::string::npos);
    // One line break for each Show, without any call to Break.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
}

}  // namespace
}  // namespace qvx::tools
