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

namespace qvx::tools::panel {
namespace {

// A flat block with one sample far above the rest: whatever the width, the column that holds
// it shows it as its maximum, and no other column does.
TEST(PanelDecimation, ASpikeSurvivesAnyWidth) {
    struct Case {
        std::size_t words, columns, spikeAt;
    };
    const Case cases[] = {
        {32768, 800, 0},  {32768, 800, 32767}, {32768, 800, 12345},
        {32768, 4096, 7}, {1000, 16, 999},     {1000, 333, 500},  // uneven columns
        {100, 800, 42},  // fewer words than columns: one column per word
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> block(c.words, 0xA0000100u);  // a tag above the value's bits
        block[c.spikeAt] = 0xA0001FFFu;
        ColumnRanges ranges;
        MinMaxColumns(block.data(), block.size(), c.columns, 0xFFFFu, ranges);
        const std::size_t columns = std::min(c.words, c.columns);
        ASSERT_EQ(ranges.min.size(), columns);
        ASSERT_EQ(ranges.max.size(), columns);
        std::size_t spikes = 0;
        for (std::size_t column = 0; column < columns; ++column) {
            if (ranges.max[column] == 0x1FFFu) {
                ++spikes;
            } else {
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
    std::vector<uint32_t> block(1001);
    for (uint32_t i = 0; i < block.size(); ++i) block[i] = i;
    ColumnRanges ranges;
    MinMaxColumns(block.data(), block.size(), 17, 0x0FFFFFFFu, ranges);
    ASSERT_EQ(ranges.min.size(), 17u);
    EXPECT_EQ(ranges.min.front(), 0u);
    EXPECT_EQ(ranges.max.back(), 1000u);
    for (std::size_t column = 1; column < 17; ++column) {
        EXPECT_EQ(ranges.min[column], ranges.max[column - 1] + 1) << column;
    }
    MinMaxColumns(block.data(), 0, 17, 0xFFFFu, ranges);
    EXPECT_TRUE(ranges.min.empty());
}

constexpr uint16_t kPort = 8080;
const std::string kToken = "0123456789abcdef0123456789abcdef";

RequestParts Get(std::string target, std::string host = "127.0.0.1:8080") {
    RequestParts request;
    request.method = "GET";
    request.target = std::move(target);
    request.hosts = {std::move(host)};
    return request;
}

RequestParts WithOrigin(RequestParts request, std::string origin) {
    request.origins = {std::move(origin)};
    return request;
}

RequestParts Stop(std::optional<std::string> token) {
    RequestParts request = Get("/stop");
    request.method = "POST";
    request.stopToken = std::move(token);
    return request;
}

TEST(PanelRequests, EachRefusalHasItsStatus) {
    const std::vector<std::string> loopback = AllowedHosts("127.0.0.1", true, kPort);
    RequestParts twoHosts = Get("/");
    twoHosts.hosts.push_back("127.0.0.1:8080");
    RequestParts noHost = Get("/");
    noHost.hosts.clear();
    RequestParts withBody = Stop(kToken);
    withBody.bodyBytes = 3;
    RequestParts twoOrigins = WithOrigin(Get("/events"), "http://127.0.0.1:8080");
    twoOrigins.origins.push_back("http://127.0.0.1:8080");
    struct Case {
        const char* what;
        RequestParts request;
        int status;
    };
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
    EXPECT_EQ(
        CheckRequest(Get("/events?columns=2000"), AllowedHosts("127.0.0.1", true, kPort), kToken)
            .columns,
        2000);
}

TEST(PanelLatestBlock, TheReaderGetsTheNewestAndKeepsItUntilItTakesAgain) {
    LatestBlock latest(4);
    EXPECT_FALSE(latest.TakeNewest()) << "nothing published yet";
    const uint32_t first[] = {1, 2, 3, 4}, second[] = {5, 6, 7, 8}, third[] = {9, 10, 11, 12};
    latest.Publish(first, 4, 10);
    latest.Publish(second, 4, 11);
    ASSERT_TRUE(latest.TakeNewest());
    EXPECT_EQ(latest.Taken().sequence, 11u);
    EXPECT_EQ(latest.Taken().words, std::vector<uint32_t>(second, second + 4));
    EXPECT_FALSE(latest.TakeNewest()) << "no newer block";
    // The writer goes on while the reader holds its copy: that copy stays as it was.
    latest.Publish(third, 4, 12);
    latest.Publish(first, 4, 13);
    EXPECT_EQ(latest.Taken().sequence, 11u);
    EXPECT_EQ(latest.Taken().words, std::vector<uint32_t>(second, second + 4));
    ASSERT_TRUE(latest.TakeNewest());
    EXPECT_EQ(latest.Taken().sequence, 13u);
}

// A writer thread publishing as fast as it can, a reader taking as fast as it can: every copy
// the reader gets is one whole block (all its words carry its number), never older than the
// one before it.
TEST(PanelLatestBlock, ConcurrentPublishingNeverTearsABlock) {
    constexpr std::size_t kWords = 512;
    constexpr uint32_t kBlocks = 20000;
    LatestBlock latest(kWords);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::vector<uint32_t> words(kWords);
        for (uint32_t block = 1; block <= kBlocks; ++block) {
            std::fill(words.begin(), words.end(), block);
            latest.Publish(words.data(), words.size(), block);
        }
        done.store(true, std::memory_order_release);
    });
    uint64_t last = 0, taken = 0, torn = 0, older = 0;
    for (;;) {
        const bool finished = done.load(std::memory_order_acquire);
        if (latest.TakeNewest()) {
            const BlockCopy& copy = latest.Taken();
            ++taken;
            if (copy.sequence < last) ++older;
            last = copy.sequence;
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

// The checker hands the panel a checked block as it was delivered, with its number.
TEST(PanelLatestBlock, TheCheckerPublishesCheckedBlocks) {
    constexpr RecordLayout kLayout{32, 32};
    LatestBlock latest(kLayout.RecordWords());
    BlockChecker checker(kLayout, 64, &latest);
    for (uint64_t record = 0; record < 20; ++record) {
        uint32_t* words = checker.NextArray();
        for (uint32_t i = 0; i < kLayout.RecordWords(); ++i) {
            words[i] = static_cast<uint32_t>(record * 1000 + i);
        }
        checker.Delivered();
    }
    checker.Finish();
    ASSERT_TRUE(latest.TakeNewest()) << "the first checked block is always shown";
    const BlockCopy& copy = latest.Taken();
    ASSERT_EQ(copy.words.size(), kLayout.RecordWords());
    for (uint32_t i = 0; i < kLayout.RecordWords(); ++i) {
        EXPECT_EQ(copy.words[i], copy.sequence * 1000 + i) << "word " << i;
    }
}

TEST(PanelFeed, BlockEventsDecimateEachBoardOnItsOwnScale) {
    PanelFeed feed(nullptr);
    RunFacts facts;
    facts.runJson = "{}";
    facts.charts = {BoardChart{1, 0, 64, false}, BoardChart{2, 64, 64, true}};
    feed.Begin(facts, 128, nullptr);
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
}

TEST(PanelFeed, ReportsKeepTheLast64InOrderAndTheEndComesAfterTheSummary) {
    PanelFeed feed(nullptr);
    for (int i = 1; i <= 70; ++i) feed.AddReport("block " + std::to_string(i), 600 + i, "Source ");
    EXPECT_FALSE(feed.ReportsPending());
    nlohmann::json status = nlohmann::json::parse(feed.StatusJson());
    ASSERT_EQ(status["reports"].size(), PanelFeed::kMostReports);
    EXPECT_EQ(status["reports"].front()["sequence"], 7);
    EXPECT_EQ(status["reports"].back()["sequence"], 70);
    EXPECT_EQ(status["reports"].back()["code"], 670);
    EXPECT_EQ(status["reports"].back()["source"], "Source ");
    EXPECT_EQ(status["reports"].back()["step"], "block 70");
    EXPECT_EQ(status["running"], true);
    EXPECT_TRUE(status["stop_reason"].is_null());
    EXPECT_TRUE(status["transfers"].is_null()) << "a library without QVX_Get_Status";

    feed.RunEnds("ctrl-c");
    status = nlohmann::json::parse(feed.StatusJson());
    EXPECT_EQ(status["running"], false);
    EXPECT_EQ(status["stop_reason"], "ctrl-c");
    EXPECT_FALSE(feed.EndJson()) << "the end waits for the summary";
    feed.ProgramEnds("ctrl-c", 0);
    ASSERT_TRUE(feed.EndJson());
    EXPECT_EQ(nlohmann::json::parse(*feed.EndJson()),
              nlohmann::json::parse(R"({"stop_reason":"ctrl-c","exit_status":0})"));
}

// The run's time ends with the acquisition; the summary and the log check after it, before
// the program's end, are not part of it.
TEST(PanelFeed, ElapsedTimeStopsWhenTheRunEnds) {
    PanelFeed feed(nullptr);
    feed.ClockStarts();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    feed.RunEnds("time");
    const auto elapsed = [&] { return nlohmann::json::parse(feed.StatusJson())["elapsed_ms"]; };
    const int64_t atRunEnd = elapsed();
    EXPECT_GE(atRunEnd, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    feed.ProgramEnds("time", 0);
    EXPECT_EQ(elapsed(), atRunEnd);
}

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
    std::size_t most = 0;
    for (int i = 0; i < 1000; ++i) {
        queue.OfferBlock("block " + std::to_string(i), static_cast<uint64_t>(i));
        queue.OfferStatus("status " + std::to_string(i));
        most = std::max(most, queue.WaitingBytes());
    }
    EXPECT_LE(most, std::string("run").size() + 2 * std::string("status 999").size());
    queue.OfferEnd("end");
    queue.OfferStatus("late status");  // after the end: dropped
    queue.OfferRun("run again");       // once only
    EXPECT_EQ(TakeAll(queue), (std::vector<std::string>{"run", "status 999", "block 999", "end"}));
    queue.OfferEnd("end again");
    EXPECT_FALSE(queue.Take()) << "one end only";
}

TEST(PanelEventQueue, ABlockAlreadyOfferedIsNotSentAgain) {
    EventQueue queue;
    queue.OfferRun("run");
    queue.OfferBlock("block 0", 0);
    EXPECT_EQ(TakeAll(queue), (std::vector<std::string>{"run", "block 0"}));
    queue.OfferBlock("block 0", 0);
    EXPECT_FALSE(queue.Take());
    queue.OfferBlock("block 1", 1);
    std::optional<EventQueue::Next> next = queue.Take();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->text, "block 1");
    EXPECT_FALSE(next->end);
    queue.OfferEnd("end");
    next = queue.Take();
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->end);
}

// The library's counters by their index: a value read from the wrong place shows here.
int32_t CountingStatus(uint64_t* values, int32_t count) {
    for (int32_t i = 0; i < count; ++i) values[i] = 100 + static_cast<uint64_t>(i);
    if (count > 12) values[12] = 1;  // the writer runs
    return 27;
}

TEST(PanelFeed, StatusNamesTheLibrarysCounters) {
    PanelFeed feed(CountingStatus);
    RunFacts facts;
    facts.logPaths = {"no-such-folder/acquire-1.bin"};
    feed.Begin(facts, 8, [] { return std::vector<uint64_t>{3, 4}; });
    const nlohmann::json status = nlohmann::json::parse(feed.StatusJson());
    EXPECT_EQ(status["transfers"], 100);
    EXPECT_EQ(status["words_delivered"], 101);
    EXPECT_EQ(status["words_handed"], 105);
    EXPECT_EQ(status["words_written"], 107);
    EXPECT_EQ(status["words_not_written"], 109);
    EXPECT_EQ(status["writer_state"], "running");
    EXPECT_EQ(status["log_depth"], 117);
    EXPECT_EQ(status["buffers_waiting"], 119);
    EXPECT_EQ(status["words_dropped"], nlohmann::json::parse("[3,4]"));
    ASSERT_EQ(status["files"].size(), 1u);
    EXPECT_EQ(status["files"][0]["bytes"], 0) << "a file not there yet";
}

}  // namespace
}  // namespace qvx::tools::panel
