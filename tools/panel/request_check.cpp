// The panel's request checks.
#include "request_check.h"

#include <algorithm>
#include <cctype>
#include <optional>

// <utility> before Boost, whose 1.74 Asio uses std::exchange without including it.
// clang-format off
#include <utility>
#include <boost/asio/ip/address.hpp>
// clang-format on

namespace qvx::tools::panel {
namespace {

// Decides from a request's parts alone, without a socket, whether and how it is answered.
// AllowedHosts builds the names the server goes by, and CheckRequest looks up Host and Origin
// among them; both sides are brought to lowercase and shortest IPv6 form, so plain comparison is
// enough. Target, path, method, body and stop token follow in that order, and the first failure is
// the verdict. For an event stream the query adds width and zoom, where bad values fall back
// instead of failing the request.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// An IPv6 literal without zone in its shortest form; empty when it is none.
std::string CanonicalIpv6(const std::string& text) {
    // The parser would accept a zone, as in "fe80::1%2", so it has to be turned away here.
    if (text.find('%') != std::string::npos) return {};
    boost::system::error_code failed;
    const boost::asio::ip::address_v6 address = boost::asio::ip::make_address_v6(text, failed);
    return failed ? std::string() : address.to_string();
}

bool Allowed(const std::string& host, const std::vector<std::string>& allowedHosts) {
    const std::string wanted = CanonicalHost(host);
    return std::find(allowedHosts.begin(), allowedHosts.end(), wanted) != allowedHosts.end();
}

Verdict Refuse(int status, std::string reason) {
    Verdict verdict;
    verdict.status = status;
    verdict.reason = std::move(reason);
    return verdict;
}

}  // namespace

// Only a bracketed IPv6 literal is rewritten: in "[0:0:0:0:0:0:0:1]:8080" the bracket closes at
// index 16, the 15 characters between become "::1", and the rest is put back, giving "[::1]:8080".
// Other text, a broken literal included, is just lowercased.
std::string CanonicalHost(std::string_view host) {
    std::string text = Lower(std::string(host));
    const std::size_t close = text.find(']');
    if (text.empty() || text.front() != '[' || close == std::string::npos) return text;
    const std::string canonical = CanonicalIpv6(text.substr(1, close - 1));
    if (canonical.empty()) return text;
    return std::string("[").append(canonical).append("]").append(text.substr(close + 1));
}

std::vector<std::string> AllowedHosts(const std::string& address, bool loopback, uint16_t port,
                                      const std::vector<std::string>& ownAddresses) {
    std::vector<std::string> bare{CanonicalHost(address)};
    const auto add = [&](const std::string& name) {
        if (std::find(bare.begin(), bare.end(), name) == bare.end()) bare.push_back(name);
    };
    if (loopback) {
        for (const std::string name : {"127.0.0.1", "localhost", "[::1]"}) add(name);
    }
    for (const std::string& own : ownAddresses) {
        // Interfaces come bare, as "::1", while a Host writes "[::1]", so IPv6 gets its brackets
        // here; add then drops what the loopback names already gave.
        const std::string ipv6 = CanonicalIpv6(own);
        add(ipv6.empty() ? Lower(own) : std::string("[").append(ipv6).append("]"));
    }
    // Appended, not "x" + string: GCC 12 warns falsely of overlapping copies on that.
    const std::string suffix = std::string(":").append(std::to_string(port));
    std::vector<std::string> names;
    for (const std::string& name : bare) {
        names.push_back(name);
        names.back().append(suffix);
        // Browsers leave out HTTP's default port: on port 80 both "localhost:80" and "localhost"
        // must match, on 8080 only "localhost:8080".
        if (port == 80) names.push_back(name);
    }
    return names;
}

namespace {

// The value of NAME=VALUE in a query string, the first one given.
std::optional<std::string_view> QueryValue(std::string_view query, std::string_view name) {
    // In "columns=400&zoom=10-20" the first pair ends at index 11, the search resumes at 12, and
    // zoom yields "10-20". After the last pair start is one past the size, which ends the loop.
    // Values are not percent-decoded.
    std::size_t start = 0;
    while (start <= query.size()) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string_view pair = query.substr(start, end - start);
        if (pair.size() > name.size() && pair.substr(0, name.size()) == name &&
            pair[name.size()] == '=') {
            return pair.substr(name.size() + 1);
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Decimal digits only, at most six of them.
std::optional<uint32_t> SmallNumber(std::string_view text) {
    // Six digits reach 999999 at most, so stoul cannot throw and the cast loses nothing; a sign or
    // a space fails the digit test.
    if (text.empty() || text.size() > 6 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(std::stoul(std::string(text)));
}

}  // namespace

// Anything but two rising numbers up to kZoomWhole gives the default Zoom: "20-10" fails the
// order, "10-20-30" the digit test on what follows the first dash.
Zoom ZoomOf(std::string_view query) {
    const std::optional<std::string_view> value = QueryValue(query, "zoom");
    if (!value) return {};
    const std::size_t dash = value->find('-');
    if (dash == std::string_view::npos) return {};
    const std::optional<uint32_t> from = SmallNumber(value->substr(0, dash));
    const std::optional<uint32_t> to = SmallNumber(value->substr(dash + 1));
    if (!from || !to || *from >= *to || *to > kZoomWhole) return {};
    return Zoom{*from, *to};
}

// A missing width gives kDefaultColumns; one that is present but unusable, such as "abc", five
// digits or a number out of range, gives kFallbackColumns.
int ColumnsOf(std::string_view query) {
    const std::optional<std::string_view> value = QueryValue(query, "columns");
    if (!value) return kDefaultColumns;
    const std::optional<uint32_t> columns = value->size() <= 4 ? SmallNumber(*value) : std::nullopt;
    if (!columns || *columns < kMinColumns || *columns > kMaxColumns) return kFallbackColumns;
    return static_cast<int>(*columns);
}

// Goes through the whole expected token whatever differs, so the time taken does not tell how much
// of a guess was right. A shorter input is padded with zero characters, and the length test has
// already made it unequal.
bool TokensEqual(std::string_view given, std::string_view expected) {
    unsigned difference = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const char other = i < given.size() ? given[i] : '\0';
        difference |= static_cast<unsigned char>(other ^ expected[i]);
    }
    return difference == 0;
}

// Only judges: 202 means a stop with the right token, which the caller has yet to carry out.
Verdict CheckRequest(const RequestParts& request, const std::vector<std::string>& allowedHosts,
                     const std::string& stopToken) {
    if (request.hosts.size() != 1) return Refuse(400, "one Host header is required");
    // A foreign name pointed at this machine's address still arrives as that name in Host, and is
    // refused here.
    if (!Allowed(request.hosts.front(), allowedHosts)) {
        return Refuse(421, "this server does not answer to that Host");
    }
    if (request.origins.size() > 1) return Refuse(403, "more than one Origin");
    if (request.origins.size() == 1) {
        const std::string origin = Lower(request.origins.front());
        if (origin.rfind("http://", 0) != 0 || !Allowed(origin.substr(7), allowedHosts)) {
            return Refuse(403, "requests from another site's page are refused");
        }
    }
    if (request.target.empty() || request.target.front() != '/') {
        return Refuse(400, "the target must be a path");
    }
    const std::size_t question = request.target.find('?');
    const std::string path = request.target.substr(0, question);
    // Views request.target itself, which outlives it; a view of a temporary substr would dangle.
    const std::string_view query = question == std::string::npos
                                       ? std::string_view()
                                       : std::string_view(request.target).substr(question + 1);
    Verdict verdict;
    if (path == "/") {
        verdict.route = Route::Page;
    } else if (path == "/events") {
        verdict.route = Route::Events;
    } else if (path == "/stop") {
        verdict.route = Route::Stop;
    } else {
        return Refuse(404, "no such page");
    }
    const bool wantsPost = verdict.route == Route::Stop;
    if (request.method != (wantsPost ? "POST" : "GET")) {
        Verdict refused = Refuse(405, wantsPost ? "Stop takes POST" : "only GET here");
        refused.route = verdict.route;  // the answer's Allow field
        return refused;
    }
    if (request.bodyBytes != 0) return Refuse(400, "this request takes no body");
    if (verdict.route == Route::Stop) {
        if (!request.stopToken || !TokensEqual(*request.stopToken, stopToken)) {
            return Refuse(403, "the stop token is missing or wrong");
        }
        verdict.status = 202;
        return verdict;
    }
    if (verdict.route == Route::Events) {
        verdict.columns = ColumnsOf(query);
        verdict.zoom = ZoomOf(query);
    }
    verdict.status = 200;
    return verdict;
}

}  // namespace qvx::tools::panel
