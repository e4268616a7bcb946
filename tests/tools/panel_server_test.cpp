// The live panel's server on a loopback port: oversized and malformed requests, the client
// limit, the page with its token, and Stop setting the run's stop flag. Every exchange is
// bounded in time.
#include "panel_server.h"

#include <gtest/gtest.h>

// <utility> before Boost, whose 1.74 Asio uses std::exchange without including it.
// clang-format off
#include <utility>
#include <boost/asio.hpp>
// clang-format on
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace qvx::tools::panel {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The upper limit for a single exchange. A server that neither answers nor closes makes a test
// fail after this time and does not hang it.
constexpr auto kExchangeTime = std::chrono::seconds(10);
const std::string kToken = "00112233445566778899aabbccddeeff";

// Gives each test its own running server, feed and stop flag, so a stop in one test cannot reach
// another.
class PanelServerTest : public ::testing::Test {
  protected:
    // The port is asked from the server after Start, because the settings here name none. host_
    // can be built only then. If Start fails, the assertion ends the set-up and the test body does
    // not run.
    void SetUp() override {
        ServerSettings settings;
        settings.stopToken = kToken;
        server_ = std::make_unique<PanelServer>(settings, feed_, stop_);
        std::string error;
        ASSERT_TRUE(server_->Start(error)) << error;
        host_ = "127.0.0.1:" + std::to_string(server_->Port());
    }
    void TearDown() override {
        // GoogleTest calls TearDown after a failed SetUp too, hence the check. The wait of 0 ms
        // means that open streams do not hold up the end of a test.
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

    PanelFeed feed_{nullptr};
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
    // The refusal comes first, while the flag is still false; after an accepted stop it could no
    // longer show that a refused one leaves it alone.
    EXPECT_EQ(StatusLine(Exchange(Request("POST /stop HTTP/1.1", "Content-Length: 0\r\n"))),
              "HTTP/1.1 403 Forbidden");
    EXPECT_FALSE(stop_.load());
    const std::string answer =
        Exchange(Request("POST /stop HTTP/1.1", "X-QVX-Stop-Token: " + kToken + "\r\n"));
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 202 Accepted");
    EXPECT_NE(answer.find("{\"stopping\":true}"), std::string::npos);
    EXPECT_TRUE(stop_.load());
    // Beside the flag, the feed notes where the stop came from.
    EXPECT_TRUE(feed_.StoppedFromPanel());
}

// A second server on the same port is told, not bound beside the first.
TEST_F(PanelServerTest, APortInUseIsRefused) {
    ServerSettings settings;
    settings.port = server_->Port();
    settings.stopToken = kToken;
    // The second server gets its own feed and flag, so nothing it does can touch those of the
    // fixture.
    PanelFeed otherFeed(nullptr);
    std::atomic<bool> otherStop{false};
    PanelServer second(settings, otherFeed, otherStop);
    std::string error;
    // The failure is reported by the return value and the text, which names the address and the
    // port.
    EXPECT_FALSE(second.Start(error));
    EXPECT_NE(error.find("cannot listen on 127.0.0.1:" + std::to_string(server_->Port())),
              std::string::npos)
        << error;
}

// Sixteen open event streams hold every place: the next connection is told so at once, and
// once one stream closes there is room again.
TEST_F(PanelServerTest, TheSeventeenthClientIsTurnedAway) {
    // Declared before the sockets, so that it is destroyed after them.
    asio::io_context io;
    std::vector<std::unique_ptr<tcp::socket>> streams;
    for (int i = 0; i < 16; ++i) {
        streams.push_back(std::make_unique<tcp::socket>(Connect(io)));
        // An event stream stays open, so the read stops at the blank line after the headers.
        // Without that mark each of the 16 reads would last the full 10 seconds.
        const std::string head =
            ReadAnswer(io, *streams.back(), Request("GET /events HTTP/1.1"), "\r\n\r\n");
        // run_for leaves the context stopped once it has no more work. Without the restart the
        // next run_for would return at once with an empty answer.
        io.restart();
        ASSERT_EQ(StatusLine(head), "HTTP/1.1 200 OK") << "stream " << i;
    }
    EXPECT_EQ(StatusLine(Exchange(Request("GET / HTTP/1.1"))), "HTTP/1.1 503 Service Unavailable");
    streams.front()->close();
    // The server notices the close on its next read; the wait for it is bounded.
    std::string answer;
    // At most 50 tries with 100 ms between them, so about 5 seconds of waiting. A refused try is
    // expected here and is not an error.
    for (int attempt = 0; attempt < 50; ++attempt) {
        answer = Exchange(Request("GET / HTTP/1.1"));
        if (StatusLine(answer) == "HTTP/1.1 200 OK") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace qvx::tools::panel
