// The settings file, applied with Sim_LoadSettings: good files set the rig, the boards, faults
// and delays; a bad one names the file, the line and the key, and leaves the default rig.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "sim_fixture.h"

namespace simtest {
namespace {

// Defaults that ExpectDefaultRig demands of each board. The good cases set other values, such as
// 250000 and 4096, so a key that was silently ignored would show up as a mismatch.
constexpr uint32_t kDefaultRate = 100000;
constexpr uint32_t kDefaultFifo = 262144;

// The path depends on the name alone, so the good cases all reuse one file, and so do the bad
// ones; each write replaces the text of the case before.
std::string SettingsPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("qvx-sim-settings-" + name + ".toml"))
        .string();
}

// Returns a value, so it can't use ASSERT_NE, which needs a void function. A failed open is
// recorded with EXPECT_NE, the writing is skipped, and the test goes on to fail at the load.
std::string WriteSettings(const std::string& name, const std::string& text) {
    const std::string path = SettingsPath(name);
    // Binary mode keeps each \n a single byte on Windows too, so the file holds exactly the bytes
    // of the case.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr) << path;
    if (file != nullptr) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    return path;
}

std::string LastMessage() {
    // The first call passes no buffer and only asks for the length; the extra byte is for the
    // terminator. With no message the buffer is one zero byte and the result is "".
    std::vector<char> buffer(Sim_LastSettingsMessage(nullptr, 0) + 1);
    Sim_LastSettingsMessage(buffer.data(), static_cast<uint32_t>(buffer.size()));
    return buffer.data();
}

SimBoardSettings Board(int32_t device) {
    // Zeroed first, so that an unknown device yields zeros next to the recorded failure rather
    // than leftover stack contents.
    SimBoardSettings settings{};
    EXPECT_EQ(Sim_GetBoardSettings(device, &settings), 1) << "device " << device;
    return settings;
}

// Reads a little-endian field of up to four bytes, starting at its highest byte. For B5 10 with
// bytes = 2, value is 0x10 after the first step and 0x10 << 8 | 0xB5 = 0x10B5 after the second.
uint32_t KeyField(const DeviceKey& key, std::size_t offset, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | key.bytes[offset + i];
    return value;
}

// Vendor, device ID, bus, slot, subsystem ID as discovery reads them.
void ExpectDevice(uint32_t index, uint32_t vendor, uint32_t deviceId, uint32_t bus, uint32_t slot,
                  uint32_t subsystem) {
    const DeviceKey key = FindKey(index);
    EXPECT_EQ(KeyField(key, kKeyVendorId, 2), vendor) << "device " << index;
    EXPECT_EQ(KeyField(key, 10, 2), deviceId) << "device " << index;
    EXPECT_EQ(KeyField(key, kKeyBus, 1), bus) << "device " << index;
    EXPECT_EQ(KeyField(key, kKeySlot, 1), slot) << "device " << index;
    EXPECT_EQ(KeyField(key, kKeySubsystemId, 2), subsystem) << "device " << index;
}

// Serves both sides: a file that sets nothing must give this rig, and a refused file must leave it
// untouched. Discovery fields are compared for devices 0 and 2, board settings for all three.
void ExpectDefaultRig() {
    // ASSERT_EQ returns from this helper only, so a wrong count skips the lookups below but the
    // calling test carries on.
    ASSERT_EQ(Sim_DeviceCount(), 3);
    ExpectDevice(0, 0x10B5, 0x2F31, 0x1A, 0x0F, 0x3A11);
    ExpectDevice(2, 0x10B5, 0x2F31, 0x1B, 0x04, 0x51E1);
    for (int32_t device = 0; device < 3; ++device) {
        const SimBoardSettings board = Board(device);
        EXPECT_EQ(board.sampleRate, kDefaultRate) << "device " << device;
        EXPECT_EQ(board.dataMode, SIM_DATA_PATTERN) << "device " << device;
        EXPECT_EQ(board.autocalMs, 30u) << "device " << device;
        EXPECT_EQ(board.autocalPassed, 1u) << "device " << device;
        EXPECT_EQ(board.fifoWords, kDefaultFifo) << "device " << device;
    }
}

struct GoodCase {
    const char* what;
    const char* text;
    // Runs after the file has been accepted, against the live simulator.
    std::function<void()> check;
};

class SettingsTest : public SimulatorTest {};

class GoodSettings : public SettingsTest, public ::testing::WithParamInterface<GoodCase> {};

// googletest finds this through the argument's namespace, so it must stay beside GoodCase. Without
// it a failure would print the case as raw bytes.
void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.what; }

TEST_P(GoodSettings, AreApplied) {
    const GoodCase& c = GetParam();
    const std::string path = WriteSettings("good", c.text);
    ASSERT_EQ(Sim_LoadSettings(path.c_str()), 1) << c.what << "\n" << LastMessage();
    // A successful load must also leave no message, including one from an earlier failed load.
    EXPECT_EQ(LastMessage(), "") << c.what;
    c.check();
}

// The pattern tag of device's words: the first word its FIFO receives.
uint32_t TagOf(int32_t device) {
    // FindKey supplies the key that the open needs, so the tag is read the way a client would
    // reach the board: find, open, read the data port, close.
    DeviceKey key = FindKey(static_cast<uint32_t>(device));
    DeviceObject object{};
    EXPECT_EQ(PlxPci_DeviceOpen(&key, &object), kApiSuccess);
    // Waits for a word to arrive before the port is read; an immediate read could come while the
    // FIFO is still empty.
    EXPECT_TRUE(WaitUntil([device] { return Sim_InputFifoCount(device) > 0; }));
    uint32_t word = 0;
    EXPECT_EQ(ReadRegister(object, kInputDataPort, &word), kApiSuccess);
    EXPECT_EQ(PlxPci_DeviceClose(&object), kApiSuccess);
    return SimPatternTag(word);
}

const GoodCase kGoodCases[] = {
    {"an empty file", "", [] { ExpectDefaultRig(); }},
    {"comments only", "# nothing set\n\n  # at all\n", [] { ExpectDefaultRig(); }},
    {"every board key",
     "[board]\nsample_rate = 250_000\ndata = \"sine\"\nautocal_ms = 5\n"
     "autocal_passes = false\nfifo_words = 4096\n",
     [] {
         // Without a [[device]] entry the three default boards stay, and [board] applies to each
         // of them. All five values differ from the defaults, so none can pass by being ignored.
         ASSERT_EQ(Sim_DeviceCount(), 3);
         for (int32_t device = 0; device < 3; ++device) {
             const SimBoardSettings board = Board(device);
             EXPECT_EQ(board.sampleRate, 250000u);
             EXPECT_EQ(board.dataMode, SIM_DATA_SINE);
             EXPECT_EQ(board.autocalMs, 5u);
             EXPECT_EQ(board.autocalPassed, 0u);
             EXPECT_EQ(board.fifoWords, 4096u);
         }
     }},
    {"two devices, one with its own rate",
     "[board]\nsample_rate = 50000\n\n"
     "[[device]]\nvendor = 0x10B5\ndevice_id = 0x1234\nbus = 3\nslot = 0x1F\n"
     "subsystem_id = 0xBEEF\ntag = 7\n\n"
     "[[device]]\nvendor = 0x10b5\nbus = 4\nslot = 2\nsample_rate = 20000\ndata = \"ramp\"\n",
     [] {
         // Listed devices replace the default three rather than adding to them.
         ASSERT_EQ(Sim_DeviceCount(), 2);
         ExpectDevice(0, 0x10B5, 0x1234, 3, 0x1F, 0xBEEF);
         // The second entry gives neither device_id nor subsystem_id, so these are the fallbacks:
         // 0x2F31 and 0.
         ExpectDevice(1, 0x10B5, 0x2F31, 4, 2, 0);
         // Device 0 sets no rate and takes 50000 from [board]; device 1 overrides it with its own
         // 20000.
         EXPECT_EQ(Board(0).sampleRate, 50000u);
         EXPECT_EQ(Board(0).dataMode, SIM_DATA_PATTERN);
         EXPECT_EQ(Board(1).sampleRate, 20000u);
         EXPECT_EQ(Board(1).dataMode, SIM_DATA_RAMP);
         // Asked of device 0 only, since it kept the pattern data that carries a tag; device 1 was
         // switched to a ramp.
         EXPECT_EQ(TagOf(0), 7u);
     }},
    {"a device's tag defaults to its place in the list",
     "[[device]]\nvendor = 0x8086\nbus = 0\nslot = 1\n"
     "[[device]]\nvendor = 0x10B5\nbus = 1\nslot = 1\n",
     [] { EXPECT_EQ(TagOf(1), 2u); }},
    {"no devices at all", "device = []\n", [] { EXPECT_EQ(Sim_DeviceCount(), 0); }},
    {"a fault on the second call, by its full name",
     "[[fault]]\nfunction = \"PlxPci_DeviceFind\"\ncountdown = 2\nstatus = 777\n",
     [] {
         // With countdown = 2 the first call passes, the second returns 777 and the third passes
         // again, so the fault fires once. Another PlxPci_DeviceFind before these would shift the
         // count.
         DeviceKey key{};
         EXPECT_EQ(PlxPci_DeviceFind(&key, 0), kApiSuccess);
         EXPECT_EQ(PlxPci_DeviceFind(&key, 0), 777u);
         EXPECT_EQ(PlxPci_DeviceFind(&key, 0), kApiSuccess);
     }},
    {"a persistent fault, short name in lower case",
     "[[fault]]\nfunction = \"device_find\"\npersistent = true\nstatus = 0x25E\n",
     [] {
         // Two calls in a row tell a persistent fault from one that fires once, which would let
         // the second succeed.
         DeviceKey key{};
         EXPECT_EQ(PlxPci_DeviceFind(&key, 0), 0x25Eu);
         EXPECT_EQ(PlxPci_DeviceFind(&key, 0), 0x25Eu);
     }},
    {"a fault on any call", "[[fault]]\nfunction = \"ANY\"\ncountdown = 1\nstatus = 700\n",
     [] {
         DeviceKey key{};
         EXPECT_EQ(PlxPci_DeviceFind(&key, 0), 700u);
         EXPECT_EQ(PlxPci_DeviceFind(&key, 0), kApiSuccess);
     }},
    {"a call delay", "[[delay]]\nfunction = \"DEVICE_FIND\"\nms = 40\n",
     [] {
         DeviceKey key{};
         // A steady clock can't be moved by a change of system time. Only the lower bound is
         // checked, so a slow machine can't fail the test.
         const auto start = std::chrono::steady_clock::now();
         EXPECT_EQ(PlxPci_DeviceFind(&key, 0), kApiSuccess);
         EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
     }},
};

// Each table row becomes a test of its own, numbered by position, so a row inserted in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Sim, GoodSettings, ::testing::ValuesIn(kGoodCases));

// A bad file: its problem names the line and key given here.
struct BadCase {
    const char* what;
    // A std::string rather than a literal, because several texts are built at run time and run to
    // hundreds of thousands of bytes.
    std::string text;
    std::vector<std::string> expected;  // each appears in the message
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.what; }

// "a.a.a..." of `parts` parts.
std::string DottedKey(int parts) {
    // DottedKey(3) gives "a.a.a", so the length is 2 * parts - 1. Even 200000 parts make only
    // 399999 bytes, below the 1048576-byte file limit, so it is the depth check that answers and
    // not the size check.
    std::string key = "a";
    for (int i = 1; i < parts; ++i) key += ".a";
    return key;
}

std::string Repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

// Gives each device its own bus and slot, both in range: number 255 gets bus 255, slot 0 and
// number 256 gets bus 0, slot 1. With 257 devices the count is then the only thing wrong.
std::string ManyDevices(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "[[device]]\nvendor = 1\nbus = " + std::to_string(i % 256) +
                "\nslot = " + std::to_string(i / 256) + "\n";
    }
    return text;
}

const BadCase kBadCases[] = {
    {"a syntax error", "[board\nsample_rate = 1\n", {"line 1:", "not valid TOML"}},
    {"a key twice", "[board]\nfifo_words = 8\nfifo_words = 9\n", {"line 3:", "not valid TOML"}},
    {"an unknown table", "[boards]\nsample_rate = 1\n", {"line 1, key boards: unknown key"}},
    {"an unknown board key", "[board]\n\nrate = 5\n", {"line 3, key board.rate: unknown key"}},
    {"a rate out of range",
     "[board]\nsample_rate = 100_000_001\n",
     {"line 2, key board.sample_rate: must be a whole number from 0 to 100000000, not "
      "100000001"}},
    {"a negative rate", "[board]\nsample_rate = -1\n", {"key board.sample_rate", "not -1"}},
    {"a rate as a float",
     "[board]\nsample_rate = 1e5\n",
     {"key board.sample_rate: must be a whole"}},
    {"an empty FIFO", "[board]\nfifo_words = 0\n", {"key board.fifo_words", "from 1 to 16777216"}},
    {"an unknown data mode", "[board]\ndata = \"square\"\n", {"line 2, key board.data"}},
    {"an outcome as a number", "[board]\nautocal_passes = 1\n", {"must be true or false"}},
    {"a device without its bus",
     "[[device]]\nvendor = 0x10B5\nslot = 1\n",
     {"line 1, key device[1]: needs a key bus"}},
    {"a tag too large",
     "[[device]]\nvendor = 1\nbus = 1\nslot = 1\n[[device]]\nvendor = 1\nbus = 2\nslot = 1\n"
     "tag = 16\n",
     {"line 9, key device[2].tag"}},
    {"a bus too large", "[[device]]\nvendor = 1\nbus = 256\nslot = 1\n", {"key device[1].bus"}},
    {"an unknown device key",
     "[[device]]\nvendor = 1\nbus = 1\nslot = 1\nssid = 5\n",
     {"line 5, key device[1].ssid: unknown key"}},
    {"a device as a plain table",
     "[device]\nvendor = 1\n",
     {"key device: must be written as [[device]]"}},
    {"more than 256 devices", ManyDevices(257), {"more than 256 devices"}},
    {"a fault of no function",
     "[[fault]]\nfunction = \"DMA_TRANSFERS\"\nstatus = 1\n",
     {"line 2, key fault[1].function", "DMA_TRANSFERS"}},
    {"a fault without a status", "[[fault]]\nfunction = \"ANY\"\n", {"needs a key status"}},
    {"a persistent fault on any call",
     "[[fault]]\nfunction = \"ANY\"\npersistent = true\nstatus = 1\n",
     {"key fault[1]: persistent is not available for ANY"}},
    {"a countdown of 0",
     "[[fault]]\nfunction = \"ANY\"\ncountdown = 0\nstatus = 1\n",
     {"key fault[1].countdown"}},
    {"a delay on any call", "[[delay]]\nfunction = \"ANY\"\nms = 1\n", {"key delay[1].function"}},
    {"a delay too long", "[[delay]]\nfunction = \"BAR_READ\"\nms = 60001\n", {"key delay[1].ms"}},
    {"a file far too large",
     std::string(1100000, '#'),
     {"cannot be read: 1100000 bytes, more than the 1048576"}},
    // Nesting is counted before the parser, which would spend the caller's stack on it.
    {"a dotted key 200,000 deep", DottedKey(200000) + " = 1\n", {"line 1: nested deeper than 128"}},
    {"a table header 20,000 deep",
     "[board]\n\n[" + DottedKey(20000) + "]\n",
     {"line 3: nested deeper than 128"}},
    {"arrays 300 deep",
     "x = " + std::string(300, '[') + std::string(300, ']') + "\n",
     {"line 1: nested deeper than 128"}},
    {"a key in inline tables in an array of tables, 129 deep",
     "[[" + DottedKey(100) + "]]\nb = [" + Repeated("{c = ", 13) +
         "{d.e.f.g.h.i.j.k.l.m.n.o.p = 1" + std::string(14, '}') + "]\n",
     {"line 2: nested deeper than 128"}},
    {"a key 128 deep is read", DottedKey(128) + " = 1\n", {"line 1, key a: unknown key"}},
    {"brackets and dots inside strings and comments",
     "# " + DottedKey(200) + "\n[board]\ndata = \"\"\"\n" + std::string(300, '[') + "\n\"\"\"\n",
     {"line 3, key board.data"}},
    {"a broken line before a deep key",
     "a = \"no end\n" + DottedKey(200000) + " = 1\n",
     {"line 1: not valid TOML here, and what follows could nest deeper than 128"}},
};

class BadSettings : public SettingsTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadSettings, AreReportedAndLeaveTheDefaultRig) {
    const BadCase& c = GetParam();
    const std::string path = WriteSettings("bad", c.text);
    ASSERT_EQ(Sim_LoadSettings(path.c_str()), 0) << c.what;
    const std::string message = LastMessage();
    // The message must name the file as well as the problem. Each fragment is then searched for on
    // its own, so their order doesn't matter.
    EXPECT_NE(message.find("settings file " + path + ": "), std::string::npos) << message;
    for (const std::string& part : c.expected) {
        EXPECT_NE(message.find(part), std::string::npos) << c.what << ": no \"" << part << "\" in\n"
                                                         << message;
    }
    EXPECT_NE(message.find("not applied: the default rig is in use"), std::string::npos);
    // Some bad files hold valid entries before the faulty one, such as the first device in the
    // case of the large tag; none of that may remain in effect.
    ExpectDefaultRig();
}

INSTANTIATE_TEST_SUITE_P(Sim, BadSettings, ::testing::ValuesIn(kBadCases));

TEST_F(SettingsTest, AMissingFileIsReportedWithTheSystemsReason) {
    const std::string path = SettingsPath("never-written");
    // Clears a file left at this path, which would make the load succeed or fail for another
    // reason. The result is ignored because normally there is nothing to remove.
    std::remove(path.c_str());
    EXPECT_EQ(Sim_LoadSettings(path.c_str()), 0);
    // Stops at the colon because the reason after it is the system's own wording, which differs
    // between platforms.
    EXPECT_NE(LastMessage().find(path + ": cannot be read: "), std::string::npos) << LastMessage();
    ExpectDefaultRig();
}

// A path that names no regular file is refused at once: a FIFO without a writer would hold the
// open, a device would be read forever.
TEST_F(SettingsTest, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
    struct Case {
        std::string path;
        const char* problem;
    };
    std::vector<Case> cases = {
        {std::filesystem::temp_directory_path().string(), "a folder, not a regular file"}};
#ifdef _WIN32
    cases.push_back({"NUL", "a character device, not a regular file"});
#else
    const std::string fifo = SettingsPath("fifo");
    // mkfifo fails if the name exists, so a FIFO left by an interrupted run has to go first.
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    cases.push_back({fifo, "a FIFO, not a regular file"});
    cases.push_back({"/dev/zero", "a character device, not a regular file"});
#endif
    for (const Case& c : cases) {
        // Adds the path to each failure in this round, including those reported from inside
        // ExpectDefaultRig, which doesn't know the case.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Sim_LoadSettings(c.path.c_str()), 0);
        EXPECT_NE(LastMessage().find("settings file " + c.path + ": cannot be read: " + c.problem),
                  std::string::npos)
            << LastMessage();
        ExpectDefaultRig();
    }
#ifndef _WIN32
    // Reached even when a case fails, because the loop uses EXPECT and an ASSERT in
    // ExpectDefaultRig leaves only that helper.
    std::remove(fifo.c_str());
#endif
}

TEST_F(SettingsTest, ALoadStartsFromTheDefaultRigAndResetKeepsIt) {
    // A rate set by call, not by file. The file below sets only autocal_ms, so if 1234 survived
    // the load, it would have been built on the current rig and not on the default.
    Sim_SetSampleRate(0, 1234);
    const std::string path = WriteSettings("reset", "[board]\nautocal_ms = 7\n");
    ASSERT_EQ(Sim_LoadSettings(path.c_str()), 1);
    EXPECT_EQ(Board(0).sampleRate, kDefaultRate) << "the load did not start from the default";
    EXPECT_EQ(Board(0).autocalMs, 7u);
    // The reset drops what the file applied: autocalMs goes from 7 back to 30.
    Sim_Reset();
    EXPECT_EQ(Board(0).autocalMs, 30u) << "a reset must give the documented default rig";
}

TEST_F(SettingsTest, WithoutAPathTheSearchOrderApplies) {
    // The test run names search_order.toml in QVX_SIM_CONFIG; run by hand, nothing is found.
    const char* named = std::getenv("QVX_SIM_CONFIG");
    // A null path asks for the search. Finding no file still counts as success and leaves the
    // default rig.
    ASSERT_EQ(Sim_LoadSettings(nullptr), 1) << LastMessage();
    // A variable that is set but empty is treated like one that isn't set.
    if (named != nullptr && *named != '\0') {
        ASSERT_EQ(Sim_DeviceCount(), 1) << named;
        // These values mirror the one device in search_order.toml, so the two must change
        // together.
        ExpectDevice(0, 0x10B5, 0x2F31, 0x42, 7, 0x6D40);
    } else {
        ExpectDefaultRig();
    }
}

TEST_F(SettingsTest, ProblemsGoToTheLogFile) {
    // QVX_SIM_LOG when set (as the test run sets it), else the default in the temporary folder.
    const char* named = std::getenv("QVX_SIM_LOG");
    // Must work out the same place the simulator logs to, or the test looks in the wrong file.
    const std::string logPath =
        named != nullptr && *named != '\0'
            ? std::string(named)
            : (std::filesystem::temp_directory_path() / "ZRebApi.sim.log").string();
    const char* log = logPath.c_str();
    // 99999999 is above the FIFO limit of 16777216, so the load fails and has a problem to log.
    const std::string path = WriteSettings("logged", "[board]\nfifo_words = 99999999\n");
    ASSERT_EQ(Sim_LoadSettings(path.c_str()), 0);
    // Opened only after the load has returned, so the message must have reached the file by then.
    std::FILE* file = std::fopen(log, "rb");
    ASSERT_NE(file, nullptr) << log;
    std::string text;
    char chunk[4096];
    // fread returns 0 at the end and stops the loop. The chunk has no terminator, so the count n
    // is passed to append.
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
    std::fclose(file);
    // Searches the whole log, as other lines may stand before or after this one; the path picks
    // out this test's message.
    EXPECT_NE(text.find(path + ": line 2, key board.fifo_words: must be"), std::string::npos)
        << text;
}

TEST_F(SettingsTest, BufferTooSmallForTheMessageGetsItsStart) {
    const std::string path = WriteSettings("short", "[board]\nrate = 1\n");
    ASSERT_EQ(Sim_LoadSettings(path.c_str()), 0);
    // Filled with 'x' so that the text and terminator found afterwards can only come from the
    // call.
    char buffer[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    const uint32_t length = Sim_LastSettingsMessage(buffer, sizeof buffer);
    // The return value is the length of the full message, not of the part that was copied, so a
    // caller can tell that it was cut.
    EXPECT_GT(length, 8u);
    // Eight bytes hold seven characters and the terminator, and "ZRebApi" is exactly seven.
    EXPECT_EQ(std::string(buffer), "ZRebApi");
}

}  // namespace
}  // namespace simtest
