// The live panel's HTTP server: the page, the run's events as Server-Sent Events, and Stop.
// It runs on a thread of its own and reads the run only through the PanelFeed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "panel_feed.h"
#include "serve_address.h"

namespace qvx::tools::panel {

struct ServerSettings {
    ServeAddress where;  // port 0: the system picks one
    std::string stopToken;
    bool stoppable = true;         // Stop ends the run: it belongs to this process
    std::size_t mostStreams = 16;  // event streams open at once
    // Connections whose request has not come whole, or whose answer is being written; when
    // they are this many, the oldest is dropped for the next.
    std::size_t mostUnfinished = 32;
    std::chrono::milliseconds requestTime{2000};  // a request must come whole by then
};

class PanelServer {
  public:
    // stop is called (on the server's thread) for each Stop with the token.
    PanelServer(ServerSettings settings, PanelFeed& feed, std::function<void()> stop);
    ~PanelServer();
    PanelServer(const PanelServer&) = delete;
    PanelServer& operator=(const PanelServer&) = delete;

    // Binds, listens and starts the thread; false with a reason when it cannot listen.
    bool Start(std::string& error);
    uint16_t Port() const;
    // Lets the open pages take the end event (at most for the time given), then stops.
    void Finish(std::chrono::milliseconds most);

    struct Impl;  // the server's state, Boost's types, kept out of this header

  private:
    std::unique_ptr<Impl> impl_;
};

// 32 hexadecimal digits from the system's random source; empty when it fails.
std::string NewStopToken();

}  // namespace qvx::tools::panel
