// The panel's server on Boost.Beast: one I/O thread, a connection object per client, and a
// timer that offers each event stream the newest status and block through its EventQueue.
#include "panel_server.h"

// <utility> before Boost, whose 1.74 Asio uses std::exchange without including it.
// clang-format off
#include <utility>
#include <boost/asio.hpp>
// clang-format on
#include <algorithm>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <list>
#include <map>
#include <thread>
#include <vector>

#include "event_queue.h"
#include "panel_os.h"
#include "panel_page.h"
#include "request_check.h"

namespace qvx::tools::panel {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Serves a run's progress to browsers: one I/O thread accepts sockets, and each becomes a
// Connection that reads one request, has CheckRequest judge it, then either answers and closes or
// turns into an event stream. Tick, re-armed every 100 ms, pulls JSON from the feed and offers it
// to the open streams, which write one event at a time. Impl holds the state they share, used
// without locks because the handlers all run on that one thread; endDelivered is atomic since
// Finish polls it from the caller's.
constexpr std::size_t kHeaderLimit = 8 * 1024;
constexpr std::size_t kBodyLimit = 1024;
constexpr auto kTick = std::chrono::milliseconds(100);
constexpr int kTicksPerStatus = 2;                      // 5 status events a second
constexpr int kTicksPerTrend = 10;                      // a trend event a second
constexpr auto kAnswerTime = std::chrono::seconds(10);  // an answer must be taken by then
constexpr auto kWriteTime = std::chrono::seconds(30);   // a stream that takes nothing is closed
constexpr const char* kTokenPlaceholder = "__QVX_STOP_TOKEN__";

// Script and style may only be inline, so the page has to stay a single document. What is not
// listed falls to 'none', and connect-src leaves the page's own requests just this server, which
// /events and /stop need.
const char* const kContentSecurityPolicy =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
    "connect-src 'self'; img-src 'self' data:";

// The fields every answer carries, the event stream's head included.
template <class Message>
void SetCommonFields(Message& message, unsigned status, const char* type) {
    message.version(11);
    message.result(status);
    message.set(http::field::content_type, type);
    // The page carries the stop token, so no cache may keep a copy.
    message.set(http::field::cache_control, "no-store");
    message.set("X-Content-Type-Options", "nosniff");
    message.set("Referrer-Policy", "no-referrer");
    // One request per connection: Answer closes the socket after its write, and this announces it
    // to the client.
    message.keep_alive(false);
}

class Connection;

}  // namespace

struct PanelServer::Impl {
    Impl(ServerSettings given, PanelFeed& feedIn, std::function<void()> stopIn)
        : settings(std::move(given)),
          feed(feedIn),
          stop(std::move(stopIn)),
          acceptor(io),
          ticker(io) {}

    void Accept();
    void Tick();
    // On every address, the page answers to the names of this machine's own interfaces, as
    // they are now: looked up again (at most once a second) for a Host that names none of
    // them, an interface may have come since.
    void RefreshHosts();
    void RefreshHostsFor(const std::vector<std::string>& hosts);
    std::vector<std::shared_ptr<Connection>> Streams();

    ServerSettings settings;
    PanelFeed& feed;
    std::function<void()> stop;
    std::vector<std::string> allowedHosts;  // I/O thread only, once started
    // When RefreshHosts last ran; RefreshHostsFor counts its one second from here.
    std::chrono::steady_clock::time_point hostsLooked{};
    std::string page;  // with the token in place
    uint16_t port = 0;

    // I/O thread only.
    std::list<std::weak_ptr<Connection>> unfinished;  // oldest first
    // Weak, because the pending handlers own a Connection; Streams drops the entries that have
    // closed or gone.
    std::vector<std::weak_ptr<Connection>> streams;
    // Kept between ticks so that StartStream can offer it to a new page at once.
    std::optional<std::string> runEvent;
    uint64_t runEventId = 0;
    std::optional<std::string> endEvent;
    int ticks = 0;
    std::atomic<bool> endDelivered{false};  // every stream has been written the end event

    // Last: the context's destruction ends the connections it still holds, which take
    // themselves out of the unfinished list.
    asio::io_context io;
    // Declared after io: the acceptor and the ticker are built on it and must be destroyed before
    // it.
    tcp::acceptor acceptor;
    asio::steady_timer ticker;
    std::thread thread;
};

namespace {

// Owned by its pending operations: each handler holds a shared_ptr, so the object goes when the
// last read, write or timer wait has completed. It must be made by make_shared before Start, which
// takes weak and shared pointers to itself.
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(tcp::socket socket, PanelServer::Impl& server)
        : socket_(std::move(socket)), server_(server), timer_(socket_.get_executor()) {}
    ~Connection() { LeaveUnfinished(); }

    // Counted among the unfinished until it streams or closes; the whole request must come
    // within the request time, however slowly its bytes trickle in.
    void Start() {
        // The stored iterator lets the entry be erased without a search, and a list keeps it valid
        // while other connections come and go.
        server_.unfinished.push_back(weak_from_this());
        unfinishedAt_ = std::prev(server_.unfinished.end());
        unfinished_ = true;
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(kBodyLimit);
        CloseAfter(server_.settings.requestTime);
        http::async_read(
            socket_, buffer_, *parser_,
            [self = shared_from_this()](error_code error, std::size_t) { self->OnRequest(error); });
    }

    // The stream's queue (an EventQueue: each kind holds only its newest event).
    void OfferRun(const std::string& text, uint64_t runId) {
        // An end already written counts only for its own run: a page that took run 1's end has
        // endWritten_ true, and the first offer of run 2 clears it, so that endDelivered waits for
        // run 2's end.
        if (runId != runId_) endWritten_ = false;
        runId_ = runId;
        queue_.OfferRun(text, runId);
        Pump();
    }
    void OfferTrend(const std::string& text) {
        queue_.OfferTrend(text);
        Pump();
    }
    void OfferStatus(const std::string& text) {
        queue_.OfferStatus(text);
        Pump();
    }
    void OfferBlock(const std::string& text, uint64_t sequence) {
        queue_.OfferBlock(text, sequence);
        Pump();
    }
    void OfferEnd(const std::string& text) {
        queue_.OfferEnd(text);
        Pump();
    }
    bool Streaming() const { return streaming_ && socket_.is_open(); }
    bool EndWritten() const { return endWritten_; }
    int Columns() const { return columns_; }
    Zoom ZoomAsked() const { return zoom_; }
    // A write that has not completed for long: the client takes nothing.
    void CloseIfStalled(std::chrono::steady_clock::time_point now) {
        if (writing_ && now - writeStarted_ > kWriteTime) Close();
    }
    // May run more than once: LeaveUnfinished does nothing the second time, and errors from a
    // closed socket are dropped. Cancelling the timer and closing the socket end the pending
    // operations with an error, which releases the handlers' hold on this object.
    void Close() {
        LeaveUnfinished();
        error_code ignored;
        timer_.cancel();
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    // Called when a stream starts, on Close and from the destructor; the flag ensures that the
    // stored iterator is erased just once.
    void LeaveUnfinished() {
        if (!unfinished_) return;
        unfinished_ = false;
        server_.unfinished.erase(unfinishedAt_);
    }

  private:
    void CloseAfter(std::chrono::steady_clock::duration time) {
        timer_.expires_after(time);
        timer_.async_wait([self = shared_from_this()](error_code error) {
            // A cancelled or re-armed wait arrives with an error and is ignored. A stream has no
            // overall deadline; CloseIfStalled watches its writes instead.
            if (!error && !self->streaming_) self->Close();
        });
    }

    void OnRequest(error_code error) {
        // The buffer is capped at 8 KB plus 1 KB, 9216 bytes; running out of it is answered like
        // an overlong header.
        if (error == http::error::header_limit || error == http::error::buffer_overflow) {
            return Answer(431, "the request's line and headers exceed 8 KB", Route::None);
        }
        if (error == http::error::body_limit) {
            return Answer(413, "the body exceeds 1 KB", Route::None);
        }
        // Nobody is left to answer: the client has gone, or Close has already run, for the
        // deadline or a full pool, and aborted the read.
        if (error == http::error::end_of_stream || error == asio::error::operation_aborted ||
            error == asio::error::eof || error == asio::error::connection_reset) {
            return Close();
        }
        if (error) return Answer(400, "malformed request", Route::None);
        // The request is whole: what is left is its answer, taken within its own time.
        timer_.cancel();
        CloseAfter(kAnswerTime);
        const http::request<http::string_body>& request = parser_->get();
        RequestParts parts;
        parts.method = std::string(request.method_string());
        parts.target = std::string(request.target());
        for (const auto& field : request) {
            // Repeated fields are all collected, since CheckRequest refuses a request with two
            // Hosts or two Origins.
            if (field.name() == http::field::host) parts.hosts.emplace_back(field.value());
            if (field.name() == http::field::origin) parts.origins.emplace_back(field.value());
            if (beast::iequals(field.name_string(), "X-QVX-Stop-Token")) {
                parts.stopToken = std::string(field.value());
            }
        }
        parts.bodyBytes = request.body().size();
        // Must precede CheckRequest, which compares the Host only with the list as it stands.
        server_.RefreshHostsFor(parts.hosts);
        const Verdict verdict =
            CheckRequest(parts, server_.allowedHosts, server_.settings.stopToken);
        // CheckRequest gives 202 only for the right token, so this reason reaches only a client
        // that has it.
        if (verdict.status == 202 && !server_.settings.stoppable) {
            return Answer(403, "this run belongs to another program: it is not stopped here",
                          Route::Stop);
        }
        if (verdict.status == 202) {
            // Runs on the I/O thread: no answer or event goes out until stop returns, so it should
            // be quick.
            if (server_.stop) server_.stop();
            return Answer(202, "{\"stopping\":true}", Route::Stop, "application/json");
        }
        if (verdict.status != 200) return Answer(verdict.status, verdict.reason, verdict.route);
        if (verdict.route == Route::Page) {
            return Answer(200, server_.page, Route::Page, "text/html; charset=utf-8");
        }
        // This connection is not in the list yet, so with the default of 16 the seventeenth stream
        // is refused. Streams drops closed ones first, which therefore take up no place.
        if (server_.Streams().size() >= server_.settings.mostStreams) {
            return Answer(503, "too many event streams open", Route::Events);
        }
        StartStream(verdict.columns, verdict.zoom);
    }

    void Answer(int status, const std::string& body, Route route,
                const char* type = "text/plain; charset=utf-8") {
        // Shared with the handler because async_write keeps only a reference to the message, which
        // has to live until the write completes.
        auto response = std::make_shared<http::response<http::string_body>>();
        SetCommonFields(*response, static_cast<unsigned>(status), type);
        if (route == Route::Page && status == 200) {
            response->set("Content-Security-Policy", kContentSecurityPolicy);
        }
        if (status == 405) response->set(http::field::allow, route == Route::Stop ? "POST" : "GET");
        if (status == 503) response->set(http::field::retry_after, "5");
        response->body() = status == 200 || status == 202 ? body : body + "\n";
        response->prepare_payload();
        http::async_write(
            socket_, *response,
            [self = shared_from_this(), response](error_code, std::size_t) { self->Close(); });
    }

    // The head without a length: the stream's events follow until either side closes.
    void StartStream(int columns, Zoom zoom) {
        // Set before the timer is cancelled: a wait that has already expired can no longer be
        // recalled, but its handler then sees streaming_ and leaves the socket open.
        streaming_ = true;
        columns_ = columns;
        zoom_ = zoom;
        timer_.cancel();
        LeaveUnfinished();
        server_.streams.push_back(weak_from_this());
        SetCommonFields(streamMessage_, 200, "text/event-stream");
        streamHead_.emplace(streamMessage_);
        // Raised before an event is offered: the OfferRun below only queues, as Pump sees a write
        // in progress, and OnWritten sends the event after the head.
        writing_ = true;
        writeStarted_ = std::chrono::steady_clock::now();
        http::async_write_header(
            socket_, *streamHead_,
            [self = shared_from_this()](error_code error, std::size_t) { self->OnWritten(error); });
        WatchForClose();
        if (server_.runEvent) OfferRun(*server_.runEvent, server_.runEventId);
    }

    // The client sends nothing more; a read ends when it goes away.
    void WatchForClose() {
        // What arrives is discarded. Without a pending read, a closed page would go unnoticed
        // until a write to it failed.
        socket_.async_read_some(asio::buffer(discard_),
                                [self = shared_from_this()](error_code error, std::size_t) {
                                    if (error) return self->Close();
                                    self->WatchForClose();
                                });
    }

    // Writes on one socket must not overlap, so an event waits in the queue while writing_ is set,
    // and OnWritten calls here again. For a slow client newer events meanwhile replace the waiting
    // ones of their kind, so it skips events instead of falling ever further behind.
    void Pump() {
        if (writing_ || !socket_.is_open()) return;
        std::optional<EventQueue::Next> next = queue_.Take();
        if (!next) return;
        // Held in a member because the write reads from this string until it completes.
        writingNow_ = std::move(next->text);
        endInFlight_ = next->end;
        writing_ = true;
        writeStarted_ = std::chrono::steady_clock::now();
        asio::async_write(
            socket_, asio::buffer(writingNow_),
            [self = shared_from_this()](error_code error, std::size_t) { self->OnWritten(error); });
    }

    void OnWritten(error_code error) {
        writing_ = false;
        if (error) return Close();
        // Set only after the write has completed, because Finish may stop the server on the
        // strength of it.
        if (endInFlight_) endWritten_ = true;
        Pump();
    }

    tcp::socket socket_;
    PanelServer::Impl& server_;
    asio::steady_timer timer_;
    beast::flat_buffer buffer_{kHeaderLimit + kBodyLimit};
    std::optional<http::request_parser<http::string_body>> parser_;
    // The serializer refers to this message, and the pending write to the serializer, so both are
    // members that outlive StartStream.
    http::response<http::empty_body> streamMessage_;
    std::optional<http::response_serializer<http::empty_body>> streamHead_;
    char discard_[512];
    bool unfinished_ = false;
    std::list<std::weak_ptr<Connection>>::iterator unfinishedAt_;

    bool streaming_ = false;
    int columns_ = kDefaultColumns;
    Zoom zoom_;
    EventQueue queue_;
    bool endInFlight_ = false;
    bool endWritten_ = false;
    uint64_t runId_ = 0;
    std::string writingNow_;
    bool writing_ = false;
    std::chrono::steady_clock::time_point writeStarted_;
};

}  // namespace

// Needs the port that was really bound, since the names carry it; Start therefore sets port before
// the first call. A wildcard address also gets the loopback names.
void PanelServer::Impl::RefreshHosts() {
    const ServeAddress& where = settings.where;
    hostsLooked = std::chrono::steady_clock::now();
    const std::vector<std::string> own =
        where.Wildcard() ? os::InterfaceAddresses() : std::vector<std::string>();
    allowedHosts = AllowedHosts(where.host, where.Loopback() || where.Wildcard(), port, own);
}

// The early returns keep lookups rare: a fixed address has none to make, CheckRequest refuses any
// number of Hosts but one, and a known name needs no news. An unknown name 0.4 s after the last
// lookup is judged by the old list, one 1.2 s after it by a new one.
void PanelServer::Impl::RefreshHostsFor(const std::vector<std::string>& hosts) {
    if (!settings.where.Wildcard() || hosts.size() != 1) return;
    const std::string host = CanonicalHost(hosts.front());
    if (std::find(allowedHosts.begin(), allowedHosts.end(), host) != allowedHosts.end()) return;
    if (std::chrono::steady_clock::now() - hostsLooked < std::chrono::seconds(1)) return;
    RefreshHosts();
}

// Returns owning pointers, so no stream is destroyed while the caller loops over them, and
// rewrites the list without the dead entries on the way.
std::vector<std::shared_ptr<Connection>> PanelServer::Impl::Streams() {
    std::vector<std::shared_ptr<Connection>> open;
    std::vector<std::weak_ptr<Connection>> kept;
    for (const std::weak_ptr<Connection>& weak : streams) {
        if (std::shared_ptr<Connection> stream = weak.lock(); stream && stream->Streaming()) {
            open.push_back(stream);
            kept.push_back(weak);
        }
    }
    streams = std::move(kept);
    return open;
}

void PanelServer::Impl::Accept() {
    acceptor.async_accept([this](error_code error, tcp::socket socket) {
        // The chain of accepts ends here; otherwise each completion arms the next one.
        if (error == asio::error::operation_aborted) return;
        if (!error) {
            // A full pool gives up its oldest: slow clients cannot keep a quick one out.
            while (!unfinished.empty() && unfinished.size() >= settings.mostUnfinished) {
                std::shared_ptr<Connection> oldest = unfinished.front().lock();
                if (!oldest) {
                    unfinished.pop_front();
                    continue;
                }
                // Close takes the entry out of the list through LeaveUnfinished, which is what
                // lets the loop advance. The test for an empty list ends it when mostUnfinished is
                // 0.
                oldest->Close();
            }
            std::make_shared<Connection>(std::move(socket), *this)->Start();
        }
        Accept();
    });
}

// Start makes the first call, the ticker the later ones. A status falls due every second tick, 200
// ms apart, and a trend every tenth.
void PanelServer::Impl::Tick() {
    const std::vector<std::shared_ptr<Connection>> open = Streams();
    const uint64_t runId = feed.RunId();
    // Id 0 is taken as no run. The run's JSON is built once for each new id, then offered again on
    // later ticks from runEvent.
    if (runId != 0 && runId != runEventId) {
        PanelLimits limits;
        limits.streams = settings.mostStreams;
        limits.minColumns = kMinColumns;
        limits.maxColumns = kMaxColumns;
        runEvent = Event("run", feed.RunJson(limits));
        runEventId = runId;
        // With no page open, a leftover end alone would set endDelivered for a run still under
        // way.
        endEvent.reset();
    }
    if (runEvent) {
        for (const auto& stream : open) stream->OfferRun(*runEvent, runEventId);
    }
    const std::optional<std::string> end = feed.EndJson();
    // A block is taken only when a page is there to show it.
    const BlockCopy* block = open.empty() ? nullptr : feed.TakeBlock();
    // Once the run has ended, every tick: a page that comes late still gets the last status
    // before the end. With a block, the status it belongs to comes first.
    ++ticks;
    const bool statusDue = ticks % kTicksPerStatus == 0 || end.has_value() || block != nullptr;
    if (!open.empty() && statusDue) {
        const std::string status = Event("status", feed.StatusJson());
        for (const auto& stream : open) stream->OfferStatus(status);
    }
    if (!open.empty() && (ticks % kTicksPerTrend == 0 || end.has_value())) {
        const std::string trend = Event("trend", feed.TrendJson());
        for (const auto& stream : open) stream->OfferTrend(trend);
    }
    if (block != nullptr) {
        // Pages of one width and zoom share the decimation.
        std::map<std::pair<int, Zoom>, std::string> byView;
        for (const auto& stream : open) {
            const auto view = std::make_pair(stream->Columns(), stream->ZoomAsked());
            auto [entry, fresh] = byView.try_emplace(view);
            // Three pages of 800 columns and the same zoom cost one BlockJson call; a page with
            // another width or zoom adds one more.
            if (fresh) {
                entry->second = Event("block", feed.BlockJson(*block, view.first, view.second));
            }
            stream->OfferBlock(entry->second, block->sequence);
        }
    }
    if (end) {
        endEvent = Event("end", *end);
        for (const auto& stream : open) stream->OfferEnd(*endEvent);
    }
    const auto now = std::chrono::steady_clock::now();
    // With no page open the end alone is enough, and Finish has nobody to wait for.
    bool allEnded = endEvent.has_value();
    for (const auto& stream : open) {
        stream->CloseIfStalled(now);
        allEnded = allEnded && stream->EndWritten();
    }
    endDelivered.store(allEnded, std::memory_order_release);
    // Counted from the end of this tick's work, so slow ticks move later ones back instead of
    // piling up.
    ticker.expires_after(kTick);
    ticker.async_wait([this](error_code error) {
        if (!error) Tick();
    });
}

PanelServer::PanelServer(ServerSettings settings, PanelFeed& feed, std::function<void()> stop)
    : impl_(std::make_unique<Impl>(std::move(settings), feed, std::move(stop))) {}

// Waits for no page: those that should still see the end need an earlier Finish, after which this
// call returns at once.
PanelServer::~PanelServer() { Finish(std::chrono::milliseconds(0)); }

// Each step runs only while failed is clear, so the first failure skips the rest and supplies the
// message.
bool PanelServer::Start(std::string& error) {
    Impl& impl = *impl_;
    const ServeAddress& where = impl.settings.where;
    error_code failed;
    const asio::ip::address ip = asio::ip::make_address(where.BindAddress(), failed);
    const tcp::endpoint endpoint(ip, where.port);
    if (!failed) impl.acceptor.open(endpoint.protocol(), failed);
    // "::" takes IPv4 clients too, as "0.0.0.0" would (Windows makes IPv6 sockets v6-only).
    if (!failed && ip.is_v6() && ip.is_unspecified()) {
        impl.acceptor.set_option(asio::ip::v6_only(false), failed);
    }
    if (!failed && os::ReuseAddressIsExclusive()) {
        impl.acceptor.set_option(tcp::acceptor::reuse_address(true), failed);
    }
    if (!failed) impl.acceptor.bind(endpoint, failed);
    if (!failed) impl.acceptor.listen(asio::socket_base::max_listen_connections, failed);
    if (failed) {
        error = "cannot listen on " + where.host + ":" + std::to_string(where.port) + ": " +
                failed.message();
        return false;
    }
    // Read back from the socket, because a requested port of 0 is replaced by one the system
    // picks.
    impl.port = impl.acceptor.local_endpoint().port();
    impl.RefreshHosts();
    impl.page = std::string(PanelPage());
    if (const std::size_t at = impl.page.find(kTokenPlaceholder); at != std::string::npos) {
        impl.page.replace(at, std::char_traits<char>::length(kTokenPlaceholder),
                          impl.settings.stopToken);
    }
    // Both must queue their work before the thread starts: io.run returns as soon as nothing is
    // pending. Until then this thread alone touches the state they set up.
    impl.Accept();
    impl.Tick();
    impl.thread = std::thread([&impl] { impl.io.run(); });
    return true;
}

uint16_t PanelServer::Port() const { return impl_->port; }

// Returns at once if the thread never started or was already joined. It must not be called from
// the stop callback, which runs on the very thread joined here.
void PanelServer::Finish(std::chrono::milliseconds most) {
    Impl& impl = *impl_;
    if (!impl.thread.joinable()) return;
    const auto until = std::chrono::steady_clock::now() + most;
    while (!impl.endDelivered.load(std::memory_order_acquire) &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Handlers still pending are not run; they stay in the context, with the connections they
    // hold, until Impl is destroyed.
    impl.io.stop();
    impl.thread.join();
}

std::string NewStopToken() {
    unsigned char bytes[16];
    if (!os::RandomBytes(bytes, sizeof bytes)) return {};
    static const char kDigits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        // High half first: byte 63 splits into 3 and 15, written as "3f".
        token += kDigits[byte >> 4];
        token += kDigits[byte & 15];
    }
    return token;
}

}  // namespace qvx::tools::panel
