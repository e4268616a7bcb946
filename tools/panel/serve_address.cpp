// The --serve address of the tools that serve the live panel.
#include "serve_address.h"

#include <algorithm>
#include <cctype>
#include <vector>

// <utility> before Boost, whose 1.74 Asio uses std::exchange without including it.
// clang-format off
#include <utility>
#include <boost/asio/ip/address.hpp>
// clang-format on

namespace qvx::tools {
namespace {

bool Digits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A decimal number without leading zeros ("0" itself is one), at most `most`.
std::optional<unsigned> Decimal(const std::string& text, unsigned most) {
    if (!Digits(text) || text.size() > 5 || (text.size() > 1 && text[0] == '0')) {
        return std::nullopt;
    }
    const unsigned long value = std::stoul(text);
    if (value > most) return std::nullopt;
    return static_cast<unsigned>(value);
}

// Four decimal parts of 0 to 255, no leading zeros.
bool Ipv4Literal(const std::string& text) {
    std::size_t start = 0;
    int parts = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        const std::string part = text.substr(start, dot - start);
        if (part.size() > 3 || !Decimal(part, 255)) return false;
        ++parts;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts == 4;
}

// An IPv6 literal as the system reads it, without zone.
bool Ipv6Literal(const std::string& text) {
    if (text.empty() || text.find('%') != std::string::npos) return false;
    boost::system::error_code failed;
    boost::asio::ip::make_address_v6(text, failed);
    return !failed;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

bool ServeAddress::Loopback() const {
    if (host == "localhost" || host.rfind("127.", 0) == 0) return true;
    boost::system::error_code failed;
    const auto address = boost::asio::ip::make_address(BindAddress(), failed);
    return !failed && address.is_loopback();
}

bool ServeAddress::Wildcard() const {
    boost::system::error_code failed;
    const auto address = boost::asio::ip::make_address(BindAddress(), failed);
    return !failed && address.is_unspecified();
}

std::string ServeAddress::BindAddress() const {
    if (host == "localhost") return "127.0.0.1";
    if (host.size() > 2 && host.front() == '[') return host.substr(1, host.size() - 2);
    return host;
}

std::optional<ServeAddress> ParseServeAddress(const std::string& text, std::string& reason) {
    ServeAddress address;
    std::string portText = text;
    const std::size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        const std::string typed = text.substr(0, colon);
        std::string host = Lower(typed);
        // IPv6 in brackets as in a URL ("[::1]:8080"); only "::" may also come bare
        // (":::8080"), where no other reading of its colons is possible.
        const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
        const std::string inner = bracketed ? host.substr(1, host.size() - 2) : host;
        if (host == "localhost" || Ipv4Literal(host)) {
            address.host = host;
        } else if ((bracketed || host == "::") && Ipv6Literal(inner)) {
            // Appended, not "[" + string: GCC 12 warns falsely of overlapping copies on that.
            address.host = std::string("[")
                               .append(boost::asio::ip::make_address_v6(inner).to_string())
                               .append("]");
        } else {
            reason =
                "the address must be an IPv4 address, an IPv6 address in brackets or "
                "localhost, got \"" +
                typed + "\"";
            return std::nullopt;
        }
        address.hostGiven = true;
        portText = text.substr(colon + 1);
    }
    const std::optional<unsigned> port = Decimal(portText, 65535);
    if (!port) {
        reason =
            "expected [ADDR:]PORT with a port of 0 to 65535 in decimal without leading "
            "zeros, got \"" +
            text + "\"";
        return std::nullopt;
    }
    address.port = static_cast<uint16_t>(*port);
    return address;
}

}  // namespace qvx::tools
