// The live panel's server on a loopback port: oversized and malformed requests, the stream
// limit, slow clients, the page with its token, and Stop setting the run's stop flag. Every
// exchange is bounded in time.
#include "panel_server.h"

#include <gtest/gtest.h>

// <utility> before Boost, whose 1.74 Asio uses std::exchange without including it.
// clang-format off
#include <utility>
#include <boost/asio.hpp>
// clang-format on
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qvx::tools::panel {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The upper limit for a single exchange. A server that neither answers nor closes makes a test
// fail after this time and does not hang it.
constexpr auto kExchangeTime = std::chrono::seconds(10);
const std::string kToken = "00112233445566778899aabbccddeeff";

class PanelServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ServerSettings settings;
        settings.stopToken = kToken;
        server_ = std::make_unique<PanelServer>(settings, feed_, [this] { stop_.store(true); });
        std::string error;
        ASSERT_TRUE(server_->Start(error)) << error;
        host_ = "127.0.0.1:" + std::to_string(server_->Port());
    }
    void TearDown() override {
        if (server_) server_->Finish(std::chrono::milliseconds(0));
    }

    // The socket belongs to the given io_context, which must outlive it. The connect blocks, and
    // throws if the server does not accept it.
    tcp::socket Connect(asio::io_context& io) {
        tcp::socket socket(io);
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->Port()));
        return socket;
    }

    // Sends the bytes and reads until the server closes, or until `until` is seen.
    std::string Exchange(const std::string& request, const std::string& until = {}) {
        // A fresh context and connection for each exchange; both are gone on return, so no state
        // passes from one request to the next.
        asio::io_context io;
        tcp::socket socket = Connect(io);
        return ReadAnswer(io, socket, request, until);
    }

    // Writes the request, then reads piece by piece: each completed read adds to the answer and
    // starts the next. With an empty `until` the chain ends on the error that the server's close
    // brings. The caller must restart the context before using it again.
    static std::string ReadAnswer(asio::io_context& io, tcp::socket& socket,
                                  const std::string& request, const std::string& until) {
        std::string answer;
        std::vector<char> chunk(4096);
        std::function<void()> readMore = [&] {
            socket.async_read_some(
                asio::buffer(chunk), [&](boost::system::error_code error, std::size_t got) {
                    answer.append(chunk.data(), got);
                    // The whole answer is searched, not just the new piece, since the mark may be
                    // split over two reads.
                    if (error || (!until.empty() && answer.find(until) != std::string::npos))
                        return;
                    readMore();
                });
        };
        // The result of the write is passed over on purpose: a server that refuses a request early
        // may close before it has taken all the bytes, and its answer should still be read.
        asio::async_write(socket, asio::buffer(request),
                          [&](boost::system::error_code, std::size_t) { readMore(); });
        // Returns when no read is pending or the time is up. Whatever has arrived by then is the
        // answer, so a timeout shows as a short or empty text.
        io.run_for(kExchangeTime);
        return answer;
    }

    // Adds the Host that the server accepts and the blank line that ends the headers. Each entry
    // in `fields` must bring its own line end; a body is appended to the result by the caller.
    std::string Request(const std::string& line, const std::string& fields = {}) {
        return line + "\r\nHost: " + host_ + "\r\n" + fields + "\r\n";
    }

    // Without a line end, find gives npos and the whole text is returned, so an empty answer
    // becomes an empty status line and fails the comparison.
    static std::string StatusLine(const std::string& answer) {
        return answer.substr(0, answer.find("\r\n"));
    }

    PanelFeed feed_;
    std::atomic<bool> stop_{false};
    // Declared after the feed and the flag it is built with, so it is destroyed before them.
    std::unique_ptr<PanelServer> server_;
    std::string host_;
};

TEST_F(PanelServerTest, ThePageCarriesTheTokenAndItsSafetyHeaders) {
    const std::string answer = Exchange(Request("GET / HTTP/1.1"));
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK");
    EXPECT_NE(answer.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
    EXPECT_NE(answer.find("Content-Security-Policy: default-src 'none'"), std::string::npos);
    EXPECT_NE(answer.find("Cache-Control: no-store"), std::string::npos);
    // The page hands the token to its script in an attribute, and the stop request sends it back
    // in X-QVX-Stop-Token.
    EXPECT_NE(answer.find("content=\"" + kToken + "\""), std::string::npos);
    // The placeholder in the page's source must have been replaced, not merely joined by the
    // token.
    EXPECT_EQ(answer.find("__QVX_STOP_TOKEN__"), std::string::npos);
}

TEST_F(PanelServerTest, OversizedAndMalformedRequestsAreRefused) {
    struct Case {
        const char* what;
        std::string request;
        const char* status;
    };
    // The sizes lie just past or well past the limits: 9000 against 8 KB of headers, 2000 against
    // 1 KB of body. The target counts towards the header limit, hence the same 431. The last body
    // has only 2 bytes and is within the limit, but a stop takes no body at all and gets 400.
    const Case cases[] = {
        {"headers over 8 KB",
         Request("GET / HTTP/1.1", "X-Filler: " + std::string(9000, 'a') + "\r\n"),
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"a target over 8 KB", Request("GET /" + std::string(9000, 'a') + " HTTP/1.1"),
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"a body over 1 KB",
         Request("POST /stop HTTP/1.1",
                 "X-QVX-Stop-Token: " + kToken + "\r\nContent-Length: 2000\r\n") +
             std::string(2000, 'b'),
         "HTTP/1.1 413 Payload Too Large"},
        {"a request line that is none", "NONSENSE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"a bad version", "GET / HTTP/9.9\r\nHost: " + host_ + "\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"a short body with the token",
         Request("POST /stop HTTP/1.1",
                 "X-QVX-Stop-Token: " + kToken + "\r\nContent-Length: 2\r\n") +
             "{}",
         "HTTP/1.1 400 Bad Request"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StatusLine(Exchange(c.request)), c.status) << c.what;
    }
    // Two of the requests carried the right token, so the flag would be set if the body were
    // checked after the stop was carried out.
    EXPECT_FALSE(stop_.load()) << "a refused request changes nothing";
}

TEST_F(PanelServerTest, StopNeedsTheTokenAndSetsTheRunsFlag) {
    EXPECT_EQ(StatusLine(Exchange(Request("POST /stop HTTP/1.1", "Content-Length: 0\r\n"))),
              "HTTP/1.1 403 Forbidden");
    EXPECT_FALSE(stop_.load());
    const std::string answer =
        Exchange(Request("POST /stop HTTP/1.1", "X-QVX-Stop-Token: " + kToken + "\r\n"));
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 202 Accepted");
    EXPECT_NE(answer.find("{\"stopping\":true}"), std::string::npos);
    EXPECT_TRUE(stop_.load());
}

// A run another program writes is only watched here: Stop is refused, token or not.
TEST_F(PanelServerTest, AFollowedRunCannotBeStopped) {
    ServerSettings settings;
    settings.stoppable = false;
    PanelFeed feed;
    std::atomic<bool> stopped{false};
    PanelServer server(settings, feed, [&] { stopped.store(true); });
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    host_ = "127.0.0.1:" + std::to_string(server.Port());
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.Port()));
    const std::string answer =
        ReadAnswer(io, socket, Request("POST /stop HTTP/1.1", "X-QVX-Stop-Token: \r\n"), {});
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 403 Forbidden");
    EXPECT_FALSE(stopped.load());
    server.Finish(std::chrono::milliseconds(0));
}

// A second server on the same port is told, not bound beside the first.
TEST_F(PanelServerTest, APortInUseIsRefused) {
    ServerSettings settings;
    settings.where.port = server_->Port();
    settings.stopToken = kToken;
    PanelFeed otherFeed;
    PanelServer second(settings, otherFeed, nullptr);
    std::string error;
    EXPECT_FALSE(second.Start(error));
    EXPECT_NE(error.find("cannot listen on 127.0.0.1:" + std::to_string(server_->Port())),
              std::string::npos)
        << error;
}

// Sixteen open event streams hold every stream's place: the next stream is told so at once,
// the page still loads, and once one stream closes there is room again.
TEST_F(PanelServerTest, TheSeventeenthStreamIsTurnedAway) {
    asio::io_context io;
    std::vector<std::unique_ptr<tcp::socket>> streams;
    for (int i = 0; i < 16; ++i) {
        streams.push_back(std::make_unique<tcp::socket>(Connect(io)));
        const std::string head =
            ReadAnswer(io, *streams.back(), Request("GET /events HTTP/1.1"), "\r\n\r\n");
        io.restart();
        ASSERT_EQ(StatusLine(head), "HTTP/1.1 200 OK") << "stream " << i;
    }
    const std::string busy = Exchange(Request("GET /events HTTP/1.1"));
    EXPECT_EQ(StatusLine(busy), "HTTP/1.1 503 Service Unavailable");
    EXPECT_NE(busy.find("Retry-After: 5"), std::string::npos) << busy;
    EXPECT_EQ(StatusLine(Exchange(Request("GET / HTTP/1.1"))), "HTTP/1.1 200 OK")
        << "the page needs no stream's place";
    streams.front()->close();
    // The server notices the close on its next read; the wait for it is bounded.
    std::string answer;
    for (int attempt = 0; attempt < 50; ++attempt) {
        answer = Exchange(Request("GET /events HTTP/1.1"), "\r\n\r\n");
        if (StatusLine(answer) == "HTTP/1.1 200 OK") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK");
}

// The stream's head is written as every other answer is, with the same safety fields.
TEST_F(PanelServerTest, TheStreamsHeadCarriesTheCommonFields) {
    const std::string head = Exchange(Request("GET /events HTTP/1.1"), "\r\n\r\n");
    EXPECT_EQ(StatusLine(head), "HTTP/1.1 200 OK");
    for (const char* field :
         {"Content-Type: text/event-stream", "Cache-Control: no-store",
          "X-Content-Type-Options: nosniff", "Referrer-Policy: no-referrer", "Connection: close"}) {
        EXPECT_NE(head.find(field), std::string::npos) << field << " in\n" << head;
    }
    EXPECT_EQ(head.find("Content-Length"), std::string::npos) << "a stream has no length";
}

// Slow clients (slowloris): more connections than the unfinished pool holds, each sending a
// byte of its request now and then. A quick client still gets the page and a stream at once;
// the slow ones are dropped, the oldest first when the pool is full, and every one of them
// once its request has not come whole within the request time, although its bytes keep
// coming.
TEST_F(PanelServerTest, SlowClientsCannotKeepOthersOut) {
    constexpr std::size_t kSlow = 48;  // the pool holds 32
    asio::io_context io;
    struct Slow {
        std::unique_ptr<tcp::socket> socket;
        std::chrono::steady_clock::time_point closedAt{};
        char byte = 0;
    };
    std::vector<Slow> slow(kSlow);
    const auto start = std::chrono::steady_clock::now();
    const std::string partial = "GET / HTTP/1.1\r\nHost: " + host_ + "\r\nX-Slow: ";
    for (Slow& client : slow) {
        client.socket = std::make_unique<tcp::socket>(Connect(io));
        asio::write(*client.socket, asio::buffer(partial));
        client.socket->async_read_some(asio::buffer(&client.byte, 1),
                                       [&client](boost::system::error_code, std::size_t) {
                                           client.closedAt = std::chrono::steady_clock::now();
                                       });
    }
    // A byte every 200 ms from each slow client while the quick one comes.
    asio::steady_timer trickle(io);
    std::function<void()> more = [&] {
        for (Slow& client : slow) {
            boost::system::error_code ignored;
            if (client.closedAt == std::chrono::steady_clock::time_point{}) {
                asio::write(*client.socket, asio::buffer("a", 1), ignored);
            }
        }
        trickle.expires_after(std::chrono::milliseconds(200));
        trickle.async_wait([&](boost::system::error_code error) {
            if (!error) more();
        });
    };
    more();
    io.run_for(std::chrono::milliseconds(300));

    const auto quickStart = std::chrono::steady_clock::now();
    EXPECT_EQ(StatusLine(Exchange(Request("GET / HTTP/1.1"))), "HTTP/1.1 200 OK");
    EXPECT_EQ(StatusLine(Exchange(Request("GET /events HTTP/1.1"), "\r\n\r\n")), "HTTP/1.1 200 OK");
    EXPECT_LT(std::chrono::steady_clock::now() - quickStart, std::chrono::seconds(1))
        << "the quick client waited for the slow ones";

    // Every slow one is closed within the request time (2 s) and a margin; 6 s bound the wait.
    io.restart();
    const auto allClosed = [&] {
        return std::all_of(slow.begin(), slow.end(), [](const Slow& client) {
            return client.closedAt != std::chrono::steady_clock::time_point{};
        });
    };
    while (!allClosed() && std::chrono::steady_clock::now() - start < std::chrono::seconds(6)) {
        io.run_for(std::chrono::milliseconds(100));
    }
    trickle.cancel();
    ASSERT_TRUE(allClosed()) << "a slow client outlived the request time";
    std::size_t early = 0;
    for (const Slow& client : slow) {
        const auto lived = client.closedAt - start;
        EXPECT_LT(lived, std::chrono::milliseconds(3500));
        if (lived < std::chrono::milliseconds(1500)) ++early;
    }
    // The pool holds 32: the 16 oldest went for newer ones, and two more for the quick client.
    EXPECT_GE(early, kSlow - 32) << "the oldest are dropped when the pool is full";
    EXPECT_FALSE(stop_.load());
}

}  // namespace
}  // namespace qvx::tools::panel
