// What the panel's server answers a request, decided from the request's parts alone: its own
// names for the Host and Origin checks, the routes, the methods and the stop token.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvx::tools::panel {

// The Host values that name this server: ADDR:PORT, with ADDR as a URL writes it ("[::1]");
// for a loopback address or one that listens on every address also 127.0.0.1:PORT,
// localhost:PORT and [::1]:PORT, and each of `ownAddresses` (the machine's interfaces, "fe80::1"
// or "192.0.2.7"). Port 80 may also come without its ":80".
std::vector<std::string> AllowedHosts(const std::string& address, bool loopback, uint16_t port,
                                      const std::vector<std::string>& ownAddresses = {});

// A Host as compared: lower case, an IPv6 literal in its shortest form ("[0::1]" -> "[::1]").
std::string CanonicalHost(std::string_view host);

enum class Route { Page, Events, Stop, None };

struct RequestParts {
    std::string method;                // as sent, e.g. "GET"
    std::string target;                // the request target, e.g. "/events?columns=640"
    std::vector<std::string> hosts;    // every Host field
    std::vector<std::string> origins;  // every Origin field
    std::optional<std::string> stopToken;
    std::size_t bodyBytes = 0;
};

// The part of each block a chart shows, in 1/65536 of the block: the whole block by default.
struct Zoom {
    uint32_t from = 0;
    uint32_t to = 65536;
    bool operator<(const Zoom& other) const {
        return from != other.from ? from < other.from : to < other.to;
    }
};
inline constexpr uint32_t kZoomWhole = 65536;

struct Verdict {
    int status = 400;  // 200 (page, events), 202 (stop), or the refusal
    Route route = Route::None;
    int columns = 0;     // events: the chart's width
    Zoom zoom;           // events: the part of the block
    std::string reason;  // a refusal's short text, the answer's body
};

inline constexpr int kDefaultColumns = 800;
inline constexpr int kFallbackColumns = 400;  // a width out of range or not a number
inline constexpr int kMinColumns = 16;
inline constexpr int kMaxColumns = 4096;

// The chart width of a query string ("columns=640&x=1"): the default when it names none.
int ColumnsOf(std::string_view query);

// The zoom of a query string ("zoom=16384-32768"): FROM below TO, both 0 to 65536 in decimal;
// the whole block when it names none or names it wrongly.
Zoom ZoomOf(std::string_view query);

// Host first (no rebinding of a foreign name onto this server), then Origin (no request from
// another site's page), then the route, the method and, for Stop, the token.
Verdict CheckRequest(const RequestParts& request, const std::vector<std::string>& allowedHosts,
                     const std::string& stopToken);

// Compares in time independent of where the texts differ.
bool TokensEqual(std::string_view given, std::string_view expected);

}  // namespace qvx::tools::panel
