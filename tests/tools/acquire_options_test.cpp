// The acquisition program's command line: defaults, ranges, exclusions and fault descriptions.
#include "acquire_options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "qvx_version.h"
#include "zreb_sim.h"

namespace qvx::tools {
namespace {

// Feeds argument lists, most of them kept in tables, to ParseAcquireOptions and compares what
// comes back: the options, the exit status and the error text. Parse adds the program name and
// gathers these three results into one Parsed; the version test calls the parser itself because it
// needs the normal output, and the fault table goes straight to ParseSimFault. Empty options mean
// only that there is no run to start: help and version leave them empty just as a usage error
// does, and the status tells the two apart. The tests share nothing but constant tables, so they
// do not depend on their order.
struct Parsed {
    std::optional<AcquireOptions> options;
    int status = -1;
    std::string err;
};

// Takes the arguments without the program name, which goes in front as argv[0]. The argv pointers
// point into the strings of args, so they are collected only after that insertion, and args stays
// unchanged until the parser has returned. What the parser writes to out is dropped here.
Parsed Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "qvx_acquire");
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    std::ostringstream out, err;
    Parsed parsed;
    parsed.options =
        ParseAcquireOptions(static_cast<int>(argv.size()), argv.data(), out, err, parsed.status);
    parsed.err = err.str();
    return parsed;
}

TEST(AcquireOptions, DefaultsRunAShortTwoBoardAcquisition) {
    const Parsed parsed = Parse({});
    ASSERT_TRUE(parsed.options);
    EXPECT_EQ(parsed.status, kExitOk);
    EXPECT_EQ(parsed.options->boards, 2);
    EXPECT_EQ(parsed.options->blockWords, 1024u);
    // Only the sign matters here; the exact default of 3.0 seconds is pinned by the first row of
    // kModeCases.
    EXPECT_GT(parsed.options->seconds, 0.0);
    EXPECT_EQ(parsed.options->blocks, 0u);
    EXPECT_EQ(parsed.options->logFiles, 1);
    EXPECT_TRUE(parsed.options->autocal);
    EXPECT_FALSE(parsed.options->UsesSimulator());
}

TEST(AcquireOptions, BlocksReplaceTheDuration) {
    const Parsed parsed = Parse({"--blocks", "40", "--boards", "1", "--words", "256"});
    ASSERT_TRUE(parsed.options) << parsed.err;
    EXPECT_EQ(parsed.options->blocks, 40u);
    // A count of blocks clears the default duration, so the run is left with one limit: 40 blocks,
    // not 40 blocks or 3 seconds.
    EXPECT_EQ(parsed.options->seconds, 0.0);
    EXPECT_EQ(parsed.options->boards, 1);
    EXPECT_EQ(parsed.options->blockWords, 256u);
}

TEST(AcquireOptions, SimulatorSettingsAreCollected) {
    const Parsed parsed =
        Parse({"--sim-rate", "50000", "--sim-autocal", "fail", "--sim-data", "sine", "--sim-fault",
               "DMA_TRANSFER:3:606", "--sim-fault", "any:2:700", "--sim-delay", "BAR_READ:5"});
    ASSERT_TRUE(parsed.options) << parsed.err;
    const AcquireOptions& o = *parsed.options;
    EXPECT_TRUE(o.UsesSimulator());
    EXPECT_EQ(o.simRate, 50000u);
    EXPECT_EQ(o.simAutocalPasses, false);
    EXPECT_EQ(o.simDataMode, SIM_DATA_SINE);
    // An option given twice adds an entry each time, in command-line order. The size is asserted
    // first because the next lines index the list and would read past its end if an entry were
    // missing.
    ASSERT_EQ(o.simFaults.size(), 2u);
    EXPECT_EQ(o.simFaults[0].function, SIM_DMA_TRANSFER);
    // For "any" the function field has no meaning, so only the flag is checked.
    EXPECT_TRUE(o.simFaults[1].anyCall);
    ASSERT_EQ(o.simDelays.size(), 1u);
    EXPECT_EQ(o.simDelays[0].function, SIM_BAR_READ);
    EXPECT_EQ(o.simDelays[0].ms, 5u);
}

TEST(AcquireOptions, UsageErrorsExitWithTwo) {
    // Several rows lie one step past a limit whose accepted edge is tested elsewhere: a delay of
    // 60001 is refused here and 60000 is taken in LimitsAreTheSettingsFiles. In the rows that pair
    // --seconds, --blocks or --until-stopped, each option is valid alone, so it is the combination
    // that is refused.
    const std::vector<std::vector<std::string>> cases = {
        {"--boards", "3"},
        {"--words", "0"},
        {"--words", "32769"},
        {"--seconds", "1", "--blocks", "2"},
        {"--seconds", "-1"},
        {"--seconds", "0"},
        {"--seconds", "nan"},
        {"--seconds", "NaN"},
        {"--seconds", "inf"},
        {"--seconds", "-inf"},
        {"--seconds", "1e400"},  // out of range for a double: infinite
        {"--seconds", "3s"},
        {"--seconds", ""},
        {"--sim-delay", "BAR_READ:60001"},
        {"--sim-delay", "BAR_READ:-1"},
        {"--sim-autocal-ms", "3600001"},
        {"--sim-rate", "100000001"},
        {"--sim-rate", "0"},
        {"--blocks", "0"},
        {"--log-files", "1025"},
        {"--dma-channel", "2"},
        {"--sim-data", "noise"},
        {"--sim-fault", "DMA_TRANSFER:1"},
        {"--sim-delay", "NOPE:5"},
        {"--until-stopped", "--seconds", "2"},
        {"--until-stopped", "--blocks", "2"},
        {"--sim-fifo-words", "0"},
        {"--sim-fifo-words", "16777217"},
        {"--list", "extra"},
        {"--unknown"},
        {"stray"},
    };
    for (const auto& args : cases) {
        const Parsed parsed = Parse(args);
        EXPECT_FALSE(parsed.options) << args[0];
        EXPECT_EQ(parsed.status, kExitUsage) << args[0];
        EXPECT_FALSE(parsed.err.empty()) << args[0] << ": no explanation";
    }
}

// The edges that are taken: the simulator's settings file allows the same.
TEST(AcquireOptions, LimitsAreTheSettingsFiles) {
    // The lambdas capture nothing, so they convert to plain function pointers and the table needs
    // no std::function. Those that read a delay use at(0), which throws on an empty list and so
    // fails the test instead of reading outside it.
    const struct {
        std::vector<std::string> args;
        bool (*holds)(const AcquireOptions&);
    } cases[] = {
        {{"--seconds", "0.001"}, [](const AcquireOptions& o) { return o.seconds == 0.001; }},
        {{"--seconds", "1e6"}, [](const AcquireOptions& o) { return o.seconds == 1e6; }},
        {{"--sim-delay", "BAR_READ:60000"},
         [](const AcquireOptions& o) { return o.simDelays.at(0).ms == 60000u; }},
        {{"--sim-delay", "BAR_READ:0"},
         [](const AcquireOptions& o) { return o.simDelays.at(0).ms == 0u; }},
        {{"--sim-autocal-ms", "3600000"},
         [](const AcquireOptions& o) { return o.simAutocalMs == 3600000u; }},
        {{"--sim-rate", "100000000"},
         [](const AcquireOptions& o) { return o.simRate == 100000000u; }},
        {{"--no-description"}, [](const AcquireOptions& o) { return !o.describeRun; }},
        {{}, [](const AcquireOptions& o) { return o.describeRun; }},
    };
    for (const auto& c : cases) {
        // The last row has no arguments, and front() or back() of an empty vector is undefined,
        // hence the placeholder. A lone flag appears twice in the label, as it is both first and
        // last.
        const std::string line = c.args.empty() ? "(none)" : c.args.front() + " " + c.args.back();
        const Parsed parsed = Parse(c.args);
        ASSERT_TRUE(parsed.options) << line << ": " << parsed.err;
        EXPECT_TRUE(c.holds(*parsed.options)) << line;
    }
}

// The refusals say what is allowed, as the settings file's messages do.
TEST(AcquireOptions, RefusalsNameTheRange) {
    // Each text is searched for as a part of the message, so the wording around it may change. It
    // includes the refused value in quotes; for a delay that is only the part after the colon,
    // "70000" and not "BAR_READ:70000".
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--seconds", "nan"}, "finite number of seconds above 0, not \"nan\""},
        {{"--seconds", "inf"}, "finite number of seconds above 0, not \"inf\""},
        {{"--seconds", "-2"}, "finite number of seconds above 0, not \"-2\""},
        {{"--sim-delay", "BAR_READ:70000"},
         "MS must be a whole number from 0 to 60000, not \"70000\""},
        {{"--sim-delay", "BAR_READ:x"}, "MS must be a whole number from 0 to 60000, not \"x\""},
    };
    for (const auto& c : cases) {
        const Parsed parsed = Parse(c.args);
        EXPECT_FALSE(parsed.options) << c.args.back();
        EXPECT_NE(parsed.err.find(c.says), std::string::npos) << parsed.err;
    }
}

// --serve takes [ADDR:]PORT; the address is loopback unless another one is given.
TEST(AcquireOptions, ServeAddresses) {
    // The host is compared in its normalized form: names and hex digits in lower case, IPv6 in
    // brackets and shortened, so "[0:0::1]:80" gives "[::1]". A wildcard address is not loopback,
    // and rows that leave out the last field expect no wildcard.
    const struct {
        const char* text;
        const char* host;
        uint16_t port;
        bool loopback;
        bool wildcard = false;
    } accepted[] = {
        {"8080", "127.0.0.1", 8080, true},
        {"0", "127.0.0.1", 0, true},
        {"localhost:65535", "localhost", 65535, true},
        {"LocalHost:80", "localhost", 80, true},
        {"127.0.0.2:9000", "127.0.0.2", 9000, true},
        {"0.0.0.0:8080", "0.0.0.0", 8080, false, true},
        {"192.0.2.7:1", "192.0.2.7", 1, false},
        {"[::1]:80", "[::1]", 80, true},
        {"[::]:8080", "[::]", 8080, false, true},
        {":::8080", "[::]", 8080, false, true},
        {"[0:0::1]:80", "[::1]", 80, true},
        {"[2001:DB8::7]:443", "[2001:db8::7]", 443, false},
    };
    for (const auto& c : accepted) {
        const Parsed parsed = Parse({"--serve", c.text, "--until-stopped"});
        ASSERT_TRUE(parsed.options) << c.text << ": " << parsed.err;
        // Asserted because the lines below dereference it.
        ASSERT_TRUE(parsed.options->serve) << c.text;
        EXPECT_EQ(parsed.options->serve->host, c.host) << c.text;
        EXPECT_EQ(parsed.options->serve->port, c.port) << c.text;
        EXPECT_EQ(parsed.options->serve->Loopback(), c.loopback) << c.text;
        EXPECT_EQ(parsed.options->serve->Wildcard(), c.wildcard) << c.text;
        EXPECT_TRUE(parsed.options->untilStopped) << c.text;
    }
    EXPECT_FALSE(Parse({}).options->serve) << "no panel unless asked for";
    // Ports are plain decimal from 0 to 65535 without sign or leading zero: "0" is taken above,
    // "00" and "080" are not. An IPv6 address other than "::" needs its brackets, since in
    // "::1:80" the port could as well be part of the address.
    for (const char* refused :
         {"",         "65536",           "-1",          "80x",      ":80",     "example.org:80",
          "1.2.3:80", "1.2.3.256:80",    "01.2.3.4:80", "1.2.3.4:", "1.2.3.4", "080",
          "00",       "127.0.0.1:08080", "+80",         "[::1]",    "::1:80",  "[fe80::1%eth0]:80",
          "[::1:80",  "[1.2.3.4]:80",    "1.2.3.4.:80"}) {
        const Parsed parsed = Parse({"--serve", refused});
        EXPECT_FALSE(parsed.options) << refused;
        EXPECT_EQ(parsed.status, kExitUsage) << refused;
        // The message must name the option, which shows that the address was refused and not
        // something else on the line.
        EXPECT_NE(parsed.err.find("--serve"), std::string::npos) << parsed.err;
    }
    // "8080" is accepted on its own above, so the refusal comes from --list.
    const Parsed withList = Parse({"--serve", "8080", "--list"});
    EXPECT_FALSE(withList.options) << "a discovery alone has nothing to serve";
    EXPECT_EQ(withList.status, kExitUsage);
}

TEST(AcquireOptions, HelpAndVersionExitWithZero) {
    for (const char* flag : {"--help", "--version"}) {
        const Parsed parsed = Parse({flag});
        EXPECT_FALSE(parsed.options) << flag;
        EXPECT_EQ(parsed.status, kExitOk) << flag;
    }
}

TEST(AcquireOptions, VersionNamesTheBuildsVersion) {
    std::vector<const char*> argv = {"qvx_acquire", "--version"};
    // Parse would drop out, so the parser is called directly. The whole output is compared, which
    // allows nothing besides the one line.
    std::ostringstream out, err;
    int status = -1;
    ParseAcquireOptions(2, argv.data(), out, err, status);
    EXPECT_EQ(out.str(), std::string("qvx_acquire ") + QVX_VERSION_STRING + "\n");
}

// How the run ends and what it does besides the transfers.
struct ModeCase {
    std::vector<std::string> args;
    bool untilStopped;
    bool listOnly;
    bool measureCeiling;
    uint64_t blocks;
    double seconds;  // 0 when the run is not timed
};

// --list leaves the default 3.0 seconds in place although it asks only for a listing, while
// --until-stopped and --blocks set the duration to 0.
const ModeCase kModeCases[] = {
    {{}, false, false, false, 0, 3.0},
    {{"--until-stopped"}, true, false, false, 0, 0.0},
    {{"--list"}, false, true, false, 0, 3.0},
    {{"--blocks", "7", "--ceiling"}, false, false, true, 7, 0.0},
    {{"--seconds", "1.5"}, false, false, false, 0, 1.5},
};

TEST(AcquireOptions, HowTheRunEnds) {
    for (const ModeCase& c : kModeCases) {
        const std::string line = c.args.empty() ? "(none)" : c.args.front();
        const Parsed parsed = Parse(c.args);
        ASSERT_TRUE(parsed.options) << line << ": " << parsed.err;
        EXPECT_EQ(parsed.options->untilStopped, c.untilStopped) << line;
        EXPECT_EQ(parsed.options->listOnly, c.listOnly) << line;
        EXPECT_EQ(parsed.options->measureCeiling, c.measureCeiling) << line;
        EXPECT_EQ(parsed.options->blocks, c.blocks) << line;
        EXPECT_EQ(parsed.options->seconds, c.seconds) << line;
    }
}

TEST(AcquireOptions, FifoSizeIsASimulatorSetting) {
    // The largest size taken; 16777217 is among the usage errors. This setting alone is enough to
    // select the simulator.
    const Parsed parsed = Parse({"--sim-fifo-words", "16777216"});
    ASSERT_TRUE(parsed.options) << parsed.err;
    EXPECT_EQ(parsed.options->simFifoWords, 16777216u);
    EXPECT_TRUE(parsed.options->UsesSimulator());
}

struct FaultText {
    const char* text;
    // When false, the fields below are fillers that the test does not read.
    bool valid;
    // Not compared when anyCall is set, so the "ANY" row holds 0.
    int32_t function;
    bool anyCall;
    // The number in the middle part of the text; a "+" after it sets persistent, so "1+" gives 1
    // and true.
    uint32_t countdown;
    bool persistent;
    uint32_t status;
};

// A function may be given by its short name, its SIM_ name or the name of the library call, in
// either case. The status may be decimal or hexadecimal: 0x602 and 1538 are the same value.
// 0x1FFFFFFFF needs 33 bits and does not fit the 32-bit status. "any" takes a count but no "+", so
// "any:1+:5" is refused.
const FaultText kFaultTexts[] = {
    {"DMA_TRANSFER:3:606", true, SIM_DMA_TRANSFER, false, 3, false, 606},
    {"PlxPci_DeviceOpen:1+:0x602", true, SIM_DEVICE_OPEN, false, 1, true, 0x602},
    {"sim_bar_read:2:1538", true, SIM_BAR_READ, false, 2, false, 1538},
    {"zr_registerfornotification:1:7", true, SIM_REGISTER_NOTIFICATION, false, 1, false, 7},
    {"ANY:5:700", true, 0, true, 5, false, 700},
    {"DMA_TRANSFER:0:606", false, 0, false, 0, false, 0},
    {"DMA_TRANSFER:x:606", false, 0, false, 0, false, 0},
    {"DMA_TRANSFER:1:-5", false, 0, false, 0, false, 0},
    {"DMA_TRANSFER:1:0x1FFFFFFFF", false, 0, false, 0, false, 0},
    {"DMA_TRANSFER:1", false, 0, false, 0, false, 0},
    {"DMA_TRANSFER:1:2:3", false, 0, false, 0, false, 0},
    {"NOPE:1:2", false, 0, false, 0, false, 0},
    {"any:1+:5", false, 0, false, 0, false, 0},
};

TEST(AcquireOptions, FaultDescriptions) {
    for (const FaultText& c : kFaultTexts) {
        // Declared inside the loop so that a refused row cannot pass on the reason left by an
        // earlier one.
        std::string reason;
        const std::optional<SimFault> fault = ParseSimFault(c.text, reason);
        // Must stop the test on a mismatch, since the checks of a valid row dereference fault.
        ASSERT_EQ(fault.has_value(), c.valid) << c.text << ": " << reason;
        if (!c.valid) {
            EXPECT_FALSE(reason.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(fault->anyCall, c.anyCall) << c.text;
        if (!c.anyCall) {
            EXPECT_EQ(fault->function, c.function) << c.text;
        }
        EXPECT_EQ(fault->countdown, c.countdown) << c.text;
        EXPECT_EQ(fault->persistent, c.persistent) << c.text;
        EXPECT_EQ(fault->status, c.status) << c.text;
    }
}

}  // namespace
}  // namespace qvx::tools
