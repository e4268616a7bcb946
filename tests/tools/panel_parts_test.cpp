// The live panel's parts without a network: the min/max decimation, the Host, Origin, route,
// method and token checks, the latest-block hand-over and the feed's events.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "block_checker.h"
#include "event_queue.h"
#include "latest_block.h"
#include "min_max_columns.h"
#include "panel_feed.h"
#include "request_check.h"
#include "status_counters.h"

namespace qvx::tools::panel {
namespace {

// A flat block with one sample far above the rest: whatever the width, the column that holds
// it shows it as its maximum, and no other column does.
TEST(PanelDecimation, ASpikeSurvivesAnyWidth) {
    // A case is a block length, a column count and the index of the one raised word.
    struct Case {
        std::size_t words, columns, spikeAt;
    };
    // The spike sits at the first word, the last word and in between, since a wrong column
    // boundary most easily loses a word at the ends of the block.
    const Case cases[] = {
        {32768, 800, 0},  {32768, 800, 32767}, {32768, 800, 12345},
        {32768, 4096, 7}, {1000, 16, 999},     {1000, 333, 500},  // uneven columns
        {100, 800, 42},  // fewer words than columns: one column per word
    };
    for (const Case& c : cases) {
        // The mask passed below is 0xFFFF, so of 0xA0000100 only 0x100 may reach the ranges, and
        // of the spike 0xA0001FFF only 0x1FFF. If the tag were left in, every comparison here
        // would fail.
        std::vector<uint32_t> block(c.words, 0xA0000100u);  // a tag above the value's bits
        block[c.spikeAt] = 0xA0001FFFu;
        ColumnRanges ranges;
        MinMaxColumns(block.data(), block.size(), c.columns, 0xFFFFu, ranges);
        // With 100 words and 800 columns the result has 100 columns, so no column is ever empty.
        const std::size_t columns = std::min(c.words, c.columns);
        ASSERT_EQ(ranges.min.size(), columns);
        ASSERT_EQ(ranges.max.size(), columns);
        // Counting the spikes catches both errors: 0 means the word was skipped, 2 means that
        // neighbouring columns share it.
        std::size_t spikes = 0;
        for (std::size_t column = 0; column < columns; ++column) {
            if (ranges.max[column] == 0x1FFFu) {
                ++spikes;
            } else {
                // The minimum is checked only in the flat columns. In the spike's column it
                // depends on the width: with one word per column it is the spike itself, otherwise
                // 0x100.
                EXPECT_EQ(ranges.min[column], 0x100u) << c.words << " words, column " << column;
                EXPECT_EQ(ranges.max[column], 0x100u) << c.words << " words, column " << column;
            }
        }
        EXPECT_EQ(spikes, 1u) << c.words << " words in " << c.columns << " columns, spike at "
                              << c.spikeAt;
    }
}

// Every word lies in exactly one column, in order: a rising block gives rising, touching
// columns from its first value to its last.
TEST(PanelDecimation, ColumnsCoverTheBlockInOrder) {
    // 1001 words do not divide by 17 (58 each would leave 15 over), so the columns must differ in
    // length, and a rounding error would show as a gap or an overlap.
    std::vector<uint32_t> block(1001);
    // Each word is its own index, so the minimum and maximum of a column are the indices of its
    // first and last word.
    for (uint32_t i = 0; i < block.size(); ++i) block[i] = i;
    ColumnRanges ranges;
    MinMaxColumns(block.data(), block.size(), 17, 0x0FFFFFFFu, ranges);
    ASSERT_EQ(ranges.min.size(), 17u);
    // The two ends are checked here and the seams in the loop below; together they leave no room
    // for a word outside the columns.
    EXPECT_EQ(ranges.min.front(), 0u);
    EXPECT_EQ(ranges.max.back(), 1000u);
    for (std::size_t column = 1; column < 17; ++column) {
        // A difference of 1 means the columns touch. A shared word would give a difference of 0 or
        // less, a skipped word 2 or more.
        EXPECT_EQ(ranges.min[column], ranges.max[column - 1] + 1) << column;
    }
    // The ranges still hold 17 columns from the call above, so this also shows that an empty block
    // clears old results and does not leave them standing.
    MinMaxColumns(block.data(), 0, 17, 0xFFFFu, ranges);
    EXPECT_TRUE(ranges.min.empty());
}

// The literal ":8080" in the hosts and origins below must match this port; change them together.
constexpr uint16_t kPort = 8080;
// 32 characters long. The cases below depend on that: the prefix takes the first 31, and the wrong
// token differs in the last character alone.
const std::string kToken = "0123456789abcdef0123456789abcdef";

// Builds a GET request that passes the checks when the target is known and the host allowed. The
// other helpers start from it and change one thing. Hosts are a list, so that a request with no
// Host or with two can be put together as well.
RequestParts Get(std::string target, std::string host = "127.0.0.1:8080") {
    RequestParts request;
    request.method = "GET";
    request.target = std::move(target);
    request.hosts = {std::move(host)};
    return request;
}

// Takes the request by value, so the caller's copy keeps its own origins. A request from Get has
// no origin at all, and the cases show that this is accepted.
RequestParts WithOrigin(RequestParts request, std::string origin) {
    request.origins = {std::move(origin)};
    return request;
}

// A token of std::nullopt stands for a request without the token, an empty string for one that
// carries an empty token. Both must be refused, but they are different inputs to the check.
RequestParts Stop(std::optional<std::string> token) {
    RequestParts request = Get("/stop");
    request.method = "POST";
    request.stopToken = std::move(token);
    return request;
}

TEST(PanelRequests, EachRefusalHasItsStatus) {
    const std::vector<std::string> loopback = AllowedHosts("127.0.0.1", true, kPort);
    // Both Host values are the same and each alone would be allowed, so the refusal can come only
    // from there being two.
    RequestParts twoHosts = Get("/");
    twoHosts.hosts.push_back("127.0.0.1:8080");
    RequestParts noHost = Get("/");
    noHost.hosts.clear();
    // The token is the right one, so the 400 expected below is due to the body alone.
    RequestParts withBody = Stop(kToken);
    withBody.bodyBytes = 3;
    // As with the Hosts, both origins are allowed ones and it is their number that is refused,
    // here with 403 and not 400.
    RequestParts twoOrigins = WithOrigin(Get("/events"), "http://127.0.0.1:8080");
    twoOrigins.origins.push_back("http://127.0.0.1:8080");
    struct Case {
        const char* what;
        RequestParts request;
        int status;
    };
    // Each refused case departs from an accepted request in one point, so that its status names
    // one check. Where two checks could apply, the table fixes what the client sees: a stop with
    // the right token but from another site's origin is 403, so the token does not make up for the
    // origin.
    const Case cases[] = {
        {"the page", Get("/"), 200},
        {"the page by localhost", Get("/", "localhost:8080"), 200},
        {"the page by LOCALHOST", Get("/", "LOCALHOST:8080"), 200},
        {"the page by [::1]", Get("/", "[::1]:8080"), 200},
        {"events", Get("/events?columns=640"), 200},
        {"events from the page", WithOrigin(Get("/events"), "http://localhost:8080"), 200},
        {"stop with the token", Stop(kToken), 202},
        {"a rebound name", Get("/", "attacker.example:8080"), 421},
        {"another port", Get("/", "127.0.0.1:8081"), 421},
        {"no port", Get("/", "127.0.0.1"), 421},
        {"no Host", noHost, 400},
        {"two Hosts", twoHosts, 400},
        {"another site's page", WithOrigin(Get("/events"), "http://attacker.example"), 403},
        {"another site's stop", WithOrigin(Stop(kToken), "http://attacker.example:8080"), 403},
        {"an opaque origin", WithOrigin(Get("/"), "null"), 403},
        {"https to this name", WithOrigin(Get("/"), "https://127.0.0.1:8080"), 403},
        {"two origins", twoOrigins, 403},
        {"no such path", Get("/etc/passwd"), 404},
        {"a path below the page", Get("/index.html"), 404},
        {"an absolute target", Get("http://127.0.0.1:8080/"), 400},
        {"GET /stop", Get("/stop"), 405},
        {"POST /",
         [] {
             // The path is known and the host allowed; only the method is wrong, which gives 405
             // where an unknown path gives 404.
             RequestParts r = Get("/");
             r.method = "POST";
             return r;
         }(),
         405},
        {"stop without the token", Stop(std::nullopt), 403},
        {"stop with a wrong token", Stop("0123456789abcdef0123456789abcdee"), 403},
        {"stop with the token's prefix", Stop(kToken.substr(0, 31)), 403},
        {"stop with the token and more", Stop(kToken + "0"), 403},
        {"stop with an empty token", Stop(""), 403},
        {"stop with a body", withBody, 400},
    };
    for (const Case& c : cases) {
        // Only the status is compared. The text of the case goes into the failure message, since
        // the loop would otherwise not tell which row failed.
        EXPECT_EQ(CheckRequest(c.request, loopback, kToken).status, c.status) << c.what;
    }
}

TEST(PanelRequests, AGivenAddressAnswersToItsNameOnly) {
    const std::vector<std::string> own = AllowedHosts("192.0.2.7", false, kPort);
    EXPECT_EQ(CheckRequest(Get("/", "192.0.2.7:8080"), own, kToken).status, 200);
    EXPECT_EQ(CheckRequest(Get("/", "127.0.0.1:8080"), own, kToken).status, 421);
    EXPECT_EQ(CheckRequest(Get("/", "localhost:8080"), own, kToken).status, 421);
    // Port 80 is left out of Host by browsers.
    const std::vector<std::string> port80 = AllowedHosts("127.0.0.1", true, 80);
    // On port 80 a host is accepted with and without the port. On 8080 the same name without a
    // port is refused with 421, as the table above shows.
    EXPECT_EQ(CheckRequest(Get("/", "localhost"), port80, kToken).status, 200);
    EXPECT_EQ(CheckRequest(Get("/", "localhost:80"), port80, kToken).status, 200);
}

// Listening on every address, the server answers to the loopback names and to each address of
// the machine's own interfaces, with its port, and to nothing else.
TEST(PanelRequests, EveryAddressAnswersToTheMachinesOwnNames) {
    const std::vector<std::string> interfaces = {"127.0.0.1", "192.0.2.7", "::1", "2001:db8::7",
                                                 "fe80::1"};
    struct Case {
        const char* host;
        int status;
    };
    const Case cases[] = {
        {"127.0.0.1:8080", 200},
        {"localhost:8080", 200},
        {"LocalHost:8080", 200},
        {"[::1]:8080", 200},
        {"[0:0::1]:8080", 200},  // the same address, written longer
        {"192.0.2.7:8080", 200},
        {"[2001:DB8::7]:8080", 200},
        {"[fe80::1]:8080", 200},
        {"192.0.2.7:8081", 421},  // another port
        {"192.0.2.7", 421},
        {"192.0.2.8:8080", 421},  // an address of another machine
        {"attacker.example:8080", 421},
        {"localhost.attacker.example:8080", 421},
        {"127.0.0.1.nip.example:8080", 421},
        {"[2001:db8::8]:8080", 421},
        {"[fe80::1%25eth0]:8080", 421},
        {"[::1]x:8080", 421},
        {"0x7f000001:8080", 421},
    };
    for (const char* listening : {"0.0.0.0", "[::]"}) {
        const std::vector<std::string> own = AllowedHosts(listening, true, kPort, interfaces);
        for (const Case& c : cases) {
            EXPECT_EQ(CheckRequest(Get("/", c.host), own, kToken).status, c.status)
                << listening << ", Host " << c.host;
            // The page's own requests carry its origin: the same names pass there too.
            EXPECT_EQ(CheckRequest(WithOrigin(Get("/events"), std::string("http://") + c.host), own,
                                   kToken)
                          .status,
                      c.status == 200 ? 200 : 403)
                << listening << ", Origin " << c.host;
        }
    }
}

TEST(PanelRequests, ChartWidthFromTheQuery) {
    struct Case {
        const char* query;
        int columns;
    };
    // Two different fallbacks are told apart: kDefaultColumns when the query has no columns field,
    // kFallbackColumns when it has one that cannot be used. The accepted range is 16 to 4096 with
    // both ends included, so 15 and 4097 fall back. They are not clamped to the nearest end. The
    // last value is too large for an int and must fall back, not wrap into the range.
    const Case cases[] = {
        {"", kDefaultColumns},
        {"x=1", kDefaultColumns},
        {"columns=640", 640},
        {"x=1&columns=16", 16},
        {"columns=4096", 4096},
        {"columns=15", kFallbackColumns},
        {"columns=4097", kFallbackColumns},
        {"columns=", kFallbackColumns},
        {"columns=-5", kFallbackColumns},
        {"columns=12ab", kFallbackColumns},
        {"columns=99999999999999", kFallbackColumns},
    };
    for (const Case& c : cases) EXPECT_EQ(ColumnsOf(c.query), c.columns) << c.query;
    // ColumnsOf was called directly above; this checks that CheckRequest cuts the query from the
    // target and passes the width on in its result.
    EXPECT_EQ(
        CheckRequest(Get("/events?columns=2000"), AllowedHosts("127.0.0.1", true, kPort), kToken)
            .columns,
        2000);
}

TEST(PanelRequests, ZoomFromTheQuery) {
    struct Case {
        const char* query;
        uint32_t from, to;
    };
    const Case cases[] = {
        {"", 0, kZoomWhole},
        {"columns=640&zoom=16384-32768", 16384, 32768},
        {"zoom=0-65536", 0, kZoomWhole},
        {"zoom=0-1", 0, 1},
        {"zoom=32768-32768", 0, kZoomWhole},  // empty
        {"zoom=40000-30000", 0, kZoomWhole},  // backwards
        {"zoom=0-65537", 0, kZoomWhole},
        {"zoom=-5-10", 0, kZoomWhole},
        {"zoom=5", 0, kZoomWhole},
        {"zoom=1e3-2e3", 0, kZoomWhole},
        {"zoom=0000001-2", 0, kZoomWhole},  // over six digits
        {"zoomed=1-2", 0, kZoomWhole},
    };
    for (const Case& c : cases) {
        const Zoom zoom = ZoomOf(c.query);
        EXPECT_EQ(zoom.from, c.from) << c.query;
        EXPECT_EQ(zoom.to, c.to) << c.query;
    }
}

TEST(PanelLatestBlock, TheReaderGetsTheNewestAndKeepsItUntilItTakesAgain) {
    // The 4 is the block size in words, the same as in each Publish below.
    LatestBlock latest(4);
    EXPECT_FALSE(latest.TakeNewest()) << "nothing published yet";
    const uint32_t first[] = {1, 2, 3, 4}, second[] = {5, 6, 7, 8}, third[] = {9, 10, 11, 12};
    // Block 10 is replaced by 11 before anyone takes it, so it is never seen: the hand-over keeps
    // the newest block, not a queue.
    latest.Publish(first, 4, 10);
    latest.Publish(second, 4, 11);
    ASSERT_TRUE(latest.TakeNewest());
    EXPECT_EQ(latest.Taken().sequence, 11u);
    EXPECT_EQ(latest.Taken().words, std::vector<uint32_t>(second, second + 4));
    // A false result leaves the copy in place, so the reader can go on using Taken after it.
    EXPECT_FALSE(latest.TakeNewest()) << "no newer block";
    // The writer goes on while the reader holds its copy: that copy stays as it was.
    latest.Publish(third, 4, 12);
    // Two blocks are published while the reader holds number 11. A hand-over with too few buffers
    // would have to write into the held copy here, and the checks below would then see other words
    // or another number.
    latest.Publish(first, 4, 13);
    EXPECT_EQ(latest.Taken().sequence, 11u);
    EXPECT_EQ(latest.Taken().words, std::vector<uint32_t>(second, second + 4));
    ASSERT_TRUE(latest.TakeNewest());
    // Number 12 is passed over, since 13 came before the next take.
    EXPECT_EQ(latest.Taken().sequence, 13u);
}

// A writer thread publishing as fast as it can, a reader taking as fast as it can: every copy
// the reader gets is one whole block (all its words carry its number), never older than the
// one before it.
TEST(PanelLatestBlock, ConcurrentPublishingNeverTearsABlock) {
    // A long block gives a long copy, and so a better chance that the writer and the reader
    // overlap within one.
    constexpr std::size_t kWords = 512;
    constexpr uint32_t kBlocks = 20000;
    LatestBlock latest(kWords);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::vector<uint32_t> words(kWords);
        for (uint32_t block = 1; block <= kBlocks; ++block) {
            // Each word carries the block's number, so a copy made of two blocks holds at least
            // one word that differs from its sequence.
            std::fill(words.begin(), words.end(), block);
            latest.Publish(words.data(), words.size(), block);
        }
        // The release pairs with the acquire load in the reader: a reader that sees true also sees
        // every Publish made before it.
        done.store(true, std::memory_order_release);
    });
    uint64_t last = 0, taken = 0, torn = 0, older = 0;
    for (;;) {
        // The flag is read before the take, not after it. In the other order the writer could
        // publish its last block and set the flag between a failed take and the load, and the loop
        // would end without that block. This way an empty take ends the loop only if the writer
        // had finished before the take.
        const bool finished = done.load(std::memory_order_acquire);
        if (latest.TakeNewest()) {
            const BlockCopy& copy = latest.Taken();
            ++taken;
            // Only a lower number counts as older.
            if (copy.sequence < last) ++older;
            last = copy.sequence;
            // Counts words, not blocks, so one torn block can add up to 512.
            for (uint32_t word : copy.words) torn += word != copy.sequence ? 1 : 0;
        } else if (finished) {
            break;
        }
    }
    writer.join();
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(older, 0u);
    EXPECT_GT(taken, 0u);
    EXPECT_EQ(last, kBlocks) << "the last block published is the last taken";
}

RunFacts TwoBoards(uint32_t words, const char* dataA = "pattern", const char* dataB = "sine") {
    RunFacts facts;
    facts.recordBoards = {RecordBoardFacts{1, 0, words, words - 1, 1, {{0, 0}}, dataA},
                          RecordBoardFacts{2, words, words, words - 1, 1, {{0, 0}}, dataB}};
    return facts;
}

CountersSnapshot Counted(double seconds, uint64_t transfers, uint64_t words = 0) {
    CountersSnapshot snapshot;
    snapshot.seconds = seconds;
    snapshot.transfers = transfers;
    snapshot.wordsDelivered = words;
    return snapshot;
}

// The checker shows the observer a checked block as it was delivered, numbered as the
// transfer that delivered it (from 1), and the panel hands it on once the counters have
// reached that transfer.
TEST(PanelLatestBlock, TheCheckerShowsCheckedBlocksNumberedAsTheirTransfers) {
    constexpr RecordLayout kLayout{32, 32};
    PanelFeed feed;
    feed.RunStarts(TwoBoards(32));
    BlockChecker checker(kLayout, 64, &feed);
    for (uint64_t record = 0; record < 20; ++record) {
        uint32_t* words = checker.NextArray();
        for (uint32_t i = 0; i < kLayout.RecordWords(); ++i) {
            words[i] = static_cast<uint32_t>(record * 1000 + i);
        }
        checker.Delivered();
    }
    checker.Finish();
    EXPECT_EQ(feed.TakeBlock(), nullptr) << "no counters yet: the block waits for them";
    feed.Counters(Counted(0.5, 20));
    const BlockCopy* copy = feed.TakeBlock();
    ASSERT_NE(copy, nullptr) << "the first checked block is always shown";
    ASSERT_EQ(copy->words.size(), kLayout.RecordWords());
    ASSERT_GE(copy->sequence, 1u);
    for (uint32_t i = 0; i < kLayout.RecordWords(); ++i) {
        EXPECT_EQ(copy->words[i], (copy->sequence - 1) * 1000 + i) << "word " << i;
    }
    EXPECT_EQ(feed.TakeBlock(), nullptr) << "each block once";
}

// A board with a declared layout: a trace per channel, in the samples' own range with the
// scale and unit to show them in, and a word whose tag is another channel's counted. A
// declaration that does not fit the block is not applied: the board stays words, and the run
// event says why.
TEST(PanelFeed, ADeclaredLayoutGivesATracePerChannel) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> properties;
        bool applied;
    };
    const std::vector<std::pair<std::string, std::string>> fourChannels = {
        {"layout.A.channels", "4"},
        {"layout.A.channel_names", "u,v,w,x"},
        {"layout.A.value_mask", "0xFFFF"},
        {"layout.A.tag_mask", "0xFF0000"},
        {"layout.A.tag_shift", "16"},
        {"layout.A.signed", "true"},
        {"layout.A.scale", "0.5"},
        {"layout.A.offset", "1"},
        {"layout.A.unit", "V"}};
    std::vector<std::pair<std::string, std::string>> threeChannels = fourChannels;
    threeChannels[0].second = "3";
    threeChannels[1].second = "u,v,w";
    const Case cases[] = {
        {"four channels", fourChannels, true},
        {"three channels, which do not divide 64 words", threeChannels, false},
        {"none declared", {}, false},
    };
    for (const Case& c : cases) {
        PanelFeed feed;
        RunFacts facts = TwoBoards(64, "sine", "sine");
        facts.properties = c.properties;
        feed.RunStarts(facts);
        BlockCopy block;
        block.sequence = 1;
        for (uint32_t i = 0; i < 64; ++i) {
            const uint32_t channel = i % 4, frame = i / 4;
            // Channel 2 negative (signed 16 bits), one word of channel 3 tagged as channel 1.
            const uint32_t value = channel == 2 ? 0x10000u - (frame + 1) : channel * 1000 + frame;
            const uint32_t tag = i == 63 ? 1 : channel;
            block.words.push_back((tag << 16) | (value & 0xFFFF));
        }
        for (uint32_t i = 0; i < 64; ++i) block.words.push_back(5);
        const nlohmann::json run = nlohmann::json::parse(feed.RunJson(PanelLimits{}));
        const nlohmann::json event = nlohmann::json::parse(feed.BlockJson(block, 8));
        const nlohmann::json& board = event["boards"][0];
        EXPECT_EQ(run["record_boards"][0]["layout"].is_null(), !c.applied) << c.what;
        EXPECT_EQ(run["record_boards"][0]["layout_problems"].empty(),
                  c.applied || c.properties.empty())
            << c.what;
        if (!c.applied) {
            EXPECT_EQ(board["value"], "level") << c.what;
            EXPECT_FALSE(board.contains("channels")) << c.what;
            continue;
        }
        EXPECT_EQ(run["record_boards"][0]["layout"]["unit"], "V");
        EXPECT_EQ(board["value"], "channels");
        EXPECT_EQ(board["lo"], -32768);
        EXPECT_EQ(board["hi"], 32767);
        EXPECT_EQ(board["scale"], 0.5);
        EXPECT_EQ(board["offset"], 1.0);
        EXPECT_EQ(board["tag_mismatches"], 1);
        ASSERT_EQ(board["channels"].size(), 4u);
        EXPECT_EQ(board["channels"][1]["name"], "v");
        // 16 frames in 8 columns: two frames a column.
        EXPECT_EQ(board["channels"][1]["min"],
                  nlohmann::json::parse("[1000,1002,1004,1006,1008,1010,1012,1014]"));
        EXPECT_EQ(board["channels"][1]["max"][7], 1015);
        EXPECT_EQ(board["channels"][2]["min"][0], -2) << "signed";
        EXPECT_EQ(board["channels"][2]["max"][0], -1);
        EXPECT_EQ(event["boards"][1]["value"], "level") << "board B declares nothing";
        // Zoomed into the second half: frames 8 to 15.
        const nlohmann::json zoomed = nlohmann::json::parse(
            feed.BlockJson(block, 8, Zoom{kZoomWhole / 2, kZoomWhole}))["boards"][0];
        EXPECT_EQ(zoomed["first_word"], 32);
        EXPECT_EQ(zoomed["channels"][1]["min"][0], 1008);
    }
}

// A declared value wider than 16 bits (the pattern's running index) is shown on the range of
// the part shown, where it can be seen to move; a 16-bit sample on its whole range.
TEST(PanelFeed, AWideDeclaredValueIsScaledToItsData) {
    PanelFeed feed;
    RunFacts facts = TwoBoards(16, "pattern", "pattern");
    facts.properties = {{"layout.A.channel_names", "index"},
                        {"layout.A.value_mask", "0x0FFFFFFF"},
                        {"layout.B.value_mask", "0xFFFF"}};
    feed.RunStarts(facts);
    BlockCopy block;
    for (uint32_t i = 0; i < 32; ++i) block.words.push_back(0x10000000u | (5000 + i));
    const nlohmann::json event = nlohmann::json::parse(feed.BlockJson(block, 16));
    EXPECT_EQ(event["boards"][0]["lo"], 5000);
    EXPECT_EQ(event["boards"][0]["hi"], 5015);
    EXPECT_EQ(event["boards"][1]["lo"], 0);
    EXPECT_EQ(event["boards"][1]["hi"], 65535);
}

// A block newer than the counters is held until a snapshot reaches it: the page never
// shows block 450 beside 443 transfers.
TEST(PanelFeed, ABlockWaitsForTheCountersThatCoverIt) {
    PanelFeed feed;
    feed.RunStarts(TwoBoards(4));
    const uint32_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    feed.Counters(Counted(1.0, 443));
    feed.BlockWords(words, 8, 450);
    EXPECT_EQ(feed.TakeBlock(), nullptr);
    feed.Counters(Counted(1.1, 449));
    EXPECT_EQ(feed.TakeBlock(), nullptr);
    feed.Counters(Counted(1.2, 450));
    const BlockCopy* block = feed.TakeBlock();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->sequence, 450u);
    const nlohmann::json status = nlohmann::json::parse(feed.StatusJson());
    EXPECT_GE(status["transfers"].get<uint64_t>(), block->sequence);

    // Blocks and counters that come in step, each block one transfer past the counters of
    // its moment: the held block goes out with the next counters, never held for good.
    uint64_t shown = 0;
    for (uint64_t transfers = 460; transfers <= 500; transfers += 10) {
        feed.Counters(Counted(static_cast<double>(transfers) / 100, transfers));
        if (const BlockCopy* taken = feed.TakeBlock()) {
            EXPECT_LE(taken->sequence, transfers);
            ++shown;
        }
        feed.BlockWords(words, 8, transfers + 1);
    }
    EXPECT_GE(shown, 4u);
}

TEST(PanelFeed, BlockEventsDecimateEachBoardOnItsOwnScale) {
    PanelFeed feed;
    feed.RunStarts(TwoBoards(64));
    BlockCopy block;
    block.sequence = 7;
    for (uint32_t i = 0; i < 64; ++i) block.words.push_back(0x10000000u | (1000 + i));
    for (uint32_t i = 0; i < 64; ++i) block.words.push_back(0x00030000u | (i == 40 ? 60000 : 5));
    const nlohmann::json event = nlohmann::json::parse(feed.BlockJson(block, 16));
    EXPECT_EQ(event["sequence"], 7);
    ASSERT_EQ(event["boards"].size(), 2u);
    const nlohmann::json& index = event["boards"][0];
    EXPECT_EQ(index["value"], "index");
    EXPECT_EQ(index["lo"], 1000);
    EXPECT_EQ(index["hi"], 1063);
    EXPECT_EQ(index["min"].size(), 16u);
    const nlohmann::json& level = event["boards"][1];
    EXPECT_EQ(level["value"], "level");
    EXPECT_EQ(level["lo"], 0);
    EXPECT_EQ(level["hi"], 65535);
    EXPECT_EQ(level["max"][10], 60000) << "word 40 of 64 lies in column 10 of 16";

    // Zoomed into the second half: its words only, one column per word.
    const nlohmann::json zoomed =
        nlohmann::json::parse(feed.BlockJson(block, 64, Zoom{kZoomWhole / 2, kZoomWhole}));
    EXPECT_EQ(zoomed["boards"][0]["first_word"], 32);
    EXPECT_EQ(zoomed["boards"][0]["end_word"], 64);
    EXPECT_EQ(zoomed["boards"][0]["min"].size(), 32u);
    EXPECT_EQ(zoomed["boards"][0]["lo"], 1032) << "the index scale of the part shown";
    EXPECT_EQ(zoomed["boards"][1]["max"][40 - 32], 60000);
    // The narrowest zoom still shows a word.
    const nlohmann::json narrow = nlohmann::json::parse(feed.BlockJson(block, 64, Zoom{0, 1}));
    EXPECT_EQ(narrow["boards"][0]["min"].size(), 1u);
}

TEST(PanelFeed, ReportsKeepTheLast64InOrderAndTheEndComesAfterTheSummary) {
    PanelFeed feed;
    feed.RunStarts(TwoBoards(8));
    for (int i = 1; i <= 70; ++i) feed.Report("block " + std::to_string(i), 600 + i, "Source ");
    nlohmann::json status = nlohmann::json::parse(feed.StatusJson());
    ASSERT_EQ(status["reports"].size(), PanelFeed::kMostReports);
    EXPECT_EQ(status["reports"].front()["sequence"], 7);
    EXPECT_EQ(status["reports"].back()["sequence"], 70);
    EXPECT_EQ(status["reports"].back()["code"], 670);
    EXPECT_EQ(status["reports"].back()["source"], "Source ");
    EXPECT_EQ(status["reports"].back()["step"], "block 70");
    EXPECT_EQ(status["running"], true);
    EXPECT_TRUE(status["stop_reason"].is_null());
    EXPECT_TRUE(status["words_handed"].is_null()) << "no library counters given";

    feed.RunEnds(RunEnd{"stop", std::nullopt, false});
    status = nlohmann::json::parse(feed.StatusJson());
    EXPECT_EQ(status["running"], false);
    EXPECT_EQ(status["stop_reason"], "stop");
    EXPECT_FALSE(feed.EndJson()) << "the end waits for the summary";
    feed.RunEnds(RunEnd{"stop", 0, true});
    ASSERT_TRUE(feed.EndJson());
    EXPECT_EQ(nlohmann::json::parse(*feed.EndJson()),
              nlohmann::json::parse(R"({"run_id":1,"stop_reason":"stop","exit_status":0,
                                        "next_run_may_follow":false})"));
}

// The run's time ends with the acquisition; the summary and the log check after it, before
// the program's end, are not part of it.
TEST(PanelFeed, ElapsedTimeStopsWhenTheRunEnds) {
    PanelFeed feed;
    feed.RunStarts(TwoBoards(8));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    feed.RunEnds(RunEnd{"time", std::nullopt, false});
    const auto elapsed = [&] { return nlohmann::json::parse(feed.StatusJson())["elapsed_ms"]; };
    const int64_t atRunEnd = elapsed();
    EXPECT_GE(atRunEnd, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    feed.RunEnds(RunEnd{"time", 0, true});
    EXPECT_EQ(elapsed(), atRunEnd);
}

// The run event speaks the run description's language, and tells the page the server's
// limits.
TEST(PanelFeed, TheRunEventUsesTheDescriptionsKeysAndCarriesTheLimits) {
    PanelFeed feed;
    RunFacts facts = TwoBoards(1024);
    facts.program = "qvx_acquire 9.9.9";
    facts.stoppable = true;
    facts.properties = {{"title", "two boards"}, {"sample_rate", "100000"}};
    facts.logDepth = 8;
    feed.RunStarts(facts);
    PanelLimits limits;
    limits.streams = 16;
    const nlohmann::json run = nlohmann::json::parse(feed.RunJson(limits));
    const nlohmann::json& board = run["record_boards"][0];
    EXPECT_EQ(board["input_threshold"], 1023);
    EXPECT_EQ(board["block_words"], 1024);
    EXPECT_EQ(board["input_mode"], 1);
    EXPECT_EQ(board["channels"], nlohmann::json::parse(R"({"selection":0,"value":0})"));
    EXPECT_FALSE(board.contains("threshold"));
    EXPECT_EQ(run["title"], "two boards");
    EXPECT_EQ(run["sample_rate"], 100000.0);
    EXPECT_EQ(run["properties"]["sample_rate"], "100000");
    EXPECT_EQ(run["log_depth"], 8);
    EXPECT_EQ(run["stoppable"], true);
    EXPECT_EQ(run["limits"], nlohmann::json::parse(R"({"streams":16,"min_columns":16,
                                                        "max_columns":4096,"reports":64})"));
    facts.properties = {{"sample_rate", "fast"}};
    feed.RunStarts(facts);
    EXPECT_TRUE(nlohmann::json::parse(feed.RunJson(limits))["sample_rate"].is_null());
    EXPECT_EQ(feed.RunId(), 2u) << "each start is a run of its own";
}

// The trend over the whole run: one point a second from the snapshots, a stall shows as a
// point with no transfers, and a long run keeps its points by halving their number, the
// stall still seen in the slowest rate.
TEST(PanelFeed, TheTrendShowsAStallOverTheWholeRun) {
    PanelFeed feed;
    feed.RunStarts(TwoBoards(1000));
    uint64_t transfers = 0;
    int tenths = 0;  // counted whole, so that the seconds add up exactly
    double seconds = 0;
    const auto run = [&](int forSeconds, uint64_t perTenth) {
        for (int i = 0; i < forSeconds * 10; ++i) {
            seconds = ++tenths / 10.0;
            transfers += perTenth;
            CountersSnapshot snapshot = Counted(seconds, transfers, transfers * 2000);
            snapshot.buffersWaiting = perTenth == 0 ? 7 : 1;
            feed.Counters(snapshot);
        }
    };
    feed.Counters(Counted(0, 0));
    run(3, 10);
    run(2, 0);  // stalled
    run(3, 10);
    nlohmann::json trend = nlohmann::json::parse(feed.TrendJson());
    const nlohmann::json& points = trend["points"];
    ASSERT_EQ(points.size(), 8u);
    EXPECT_NEAR(points[0][1].get<double>(), 100, 1) << "blocks per second";
    EXPECT_NEAR(points[0][2].get<double>(), 100 * 2000 * 4 / 1e6, 0.01) << "MB per second";
    EXPECT_NEAR(points[3][1].get<double>(), 0, 1e-9) << "the stall";
    EXPECT_EQ(points[3][4], 7) << "buffers waiting during the stall";
    EXPECT_NEAR(points[7][1].get<double>(), 100, 1);

    run(static_cast<int>(PanelFeed::kTrendPoints) * 2, 10);
    trend = nlohmann::json::parse(feed.TrendJson());
    EXPECT_LE(trend["points"].size(), PanelFeed::kTrendPoints);
    EXPECT_GT(trend["interval_s"].get<double>(), PanelFeed::kTrendInterval);
    EXPECT_NEAR(trend["points"][1][3].get<double>(), 0, 1e-9)
        << "the merged point still holds the stall's slowest rate";
    EXPECT_GE(trend["points"].back()[0].get<double>(), seconds - trend["interval_s"].get<double>())
        << "the points reach the run's latest interval";
}

// Empties the queue and returns the texts in the order they are sent. The end mark of each event
// is dropped, so tests that need it call Take themselves.
std::vector<std::string> TakeAll(EventQueue& queue) {
    std::vector<std::string> taken;
    while (std::optional<EventQueue::Next> next = queue.Take()) taken.push_back(next->text);
    return taken;
}

// A page that takes nothing while a thousand blocks and statuses come holds only the newest
// of each; the run stays first and the end last.
TEST(PanelEventQueue, ASlowPageGetsTheNewestNotABacklog) {
    EventQueue queue;
    queue.OfferStatus("early status");  // before the run: dropped
    queue.OfferRun("run");
    // The peak is taken inside the loop, since a backlog that builds up and is thrown away later
    // would not show at the end.
    std::size_t most = 0;
    for (int i = 0; i < 1000; ++i) {
        queue.OfferBlock("block " + std::to_string(i), static_cast<uint64_t>(i));
        queue.OfferStatus("status " + std::to_string(i));
        most = std::max(most, queue.WaitingBytes());
    }
    // "status 999" is the longest text of its kind with 10 bytes, so the bound is 3 + 2 * 10 = 23
    // bytes for the run, one status and one block. A queue that kept everything would pass it
    // after a few rounds.
    EXPECT_LE(most, std::string("run").size() + 2 * std::string("status 999").size());
    queue.OfferEnd("end");
    queue.OfferStatus("late status");  // after the end: dropped
    queue.OfferRun("run again");       // once only
    // The order out is not the order in: in each round the block was offered before the status,
    // yet the status is sent first.
    EXPECT_EQ(TakeAll(queue), (std::vector<std::string>{"run", "status 999", "block 999", "end"}));
    queue.OfferEnd("end again");
    EXPECT_FALSE(queue.Take()) << "one end only";
}

TEST(PanelEventQueue, ABlockAlreadyOfferedIsNotSentAgain) {
    EventQueue queue;
    queue.OfferRun("run");
    queue.OfferBlock("block 0", 0);
    EXPECT_EQ(TakeAll(queue), (std::vector<std::string>{"run", "block 0"}));
    // Block 0 has already been taken, so the queue must remember the last number offered even when
    // it is empty. Zero counts as a real number here, not as a sign for none.
    queue.OfferBlock("block 0", 0);
    EXPECT_FALSE(queue.Take());
    queue.OfferBlock("block 1", 1);
    std::optional<EventQueue::Next> next = queue.Take();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->text, "block 1");
    // The mark tells the sender whether to go on; only the end event carries it.
    EXPECT_FALSE(next->end);
    queue.OfferEnd("end");
    next = queue.Take();
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->end);
}

// The library's counters by their index: a value read from the wrong place shows here.
TEST(PanelFeed, StatusNamesTheLibrarysCounters) {
    // Each counter holds 100 more than its index, so a value names the place it came from.
    const auto at = [](QvxStatusIndex index) { return uint64_t{100} + index; };
    std::vector<uint64_t> values(QVX_STATUS_COUNT);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = 100 + i;
    values[QVX_STATUS_WRITER_STATE] = 1;  // the writer runs
    CountersSnapshot snapshot = Counted(2.0, 40, 5);
    snapshot.wordsDropped = {3, 4};
    AddLibraryCounters(values, snapshot);
    PanelFeed feed;
    RunFacts facts = TwoBoards(8);
    facts.logPaths = {"no-such-folder/acquire-1.bin"};
    feed.RunStarts(facts);
    feed.Counters(snapshot);
    const nlohmann::json status = nlohmann::json::parse(feed.StatusJson());
    EXPECT_EQ(status["transfers"], 40);
    EXPECT_EQ(status["words_delivered"], at(QVX_STATUS_WORDS_DELIVERED));
    EXPECT_EQ(status["words_handed"], at(QVX_STATUS_WORDS_HANDED));
    EXPECT_EQ(status["words_written"], at(QVX_STATUS_WORDS_WRITTEN));
    EXPECT_EQ(status["words_not_written"], at(QVX_STATUS_WORDS_NOT_WRITTEN));
    EXPECT_EQ(status["writer_state"], "running");
    EXPECT_EQ(status["log_depth"], at(QVX_STATUS_LOG_DEPTH));
    EXPECT_EQ(status["buffers_waiting"], at(QVX_STATUS_BUFFERS_WAITING));
    EXPECT_EQ(status["words_dropped"], nlohmann::json::parse("[3,4]"));
    EXPECT_EQ(status["rates"]["blocks_per_s"], 20.0) << "over the run, as the console gives it";
    EXPECT_NEAR(status["rates"]["mb_per_s"].get<double>(),
                static_cast<double>(at(QVX_STATUS_WORDS_DELIVERED)) * 4 / 2.0 / 1e6, 1e-12);
    ASSERT_EQ(status["files"].size(), 1u);
    EXPECT_EQ(status["files"][0]["bytes"], 0) << "a file not there yet";
    // An older library gives fewer counters (here those before the first not-written one):
    // the rest stay unknown, not zero.
    CountersSnapshot older = Counted(2.0, 40, 5);
    AddLibraryCounters(
        std::vector<uint64_t>(values.begin(), values.begin() + QVX_STATUS_BUFFERS_NOT_WRITTEN),
        older);
    EXPECT_EQ(older.wordsHanded, at(QVX_STATUS_WORDS_HANDED));
    EXPECT_FALSE(older.wordsNotWritten);
    EXPECT_FALSE(older.buffersWaiting);
    EXPECT_FALSE(older.writerState);
}

// A follower moving on to the folder's next run: the stream starts afresh with the new run,
// and the end of the run before does not end it.
TEST(PanelEventQueue, ANewRunStartsTheQueueAfresh) {
    EventQueue queue;
    queue.OfferRun("run 1", 1);
    queue.OfferStatus("status of 1");
    queue.OfferEnd("end of 1");
    EXPECT_EQ(TakeAll(queue), (std::vector<std::string>{"run 1", "status of 1", "end of 1"}));
    queue.OfferRun("run 1", 1);
    EXPECT_FALSE(queue.Take()) << "the same run once";
    queue.OfferStatus("late status of 1");
    queue.OfferRun("run 2", 2);
    queue.OfferTrend("trend of 2");
    queue.OfferBlock("block 1 of 2", 1);
    EXPECT_EQ(TakeAll(queue), (std::vector<std::string>{"run 2", "trend of 2", "block 1 of 2"}));
}

}  // namespace
}  // namespace qvx::tools::panel
