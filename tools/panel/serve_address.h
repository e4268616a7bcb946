// Where a tool's --serve listens: [ADDR:]PORT, the address IPv4, [IPv6] or localhost.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qvx::tools {

struct ServeAddress {
    std::string host = "127.0.0.1";  // as the URL writes it: "127.0.0.1", "localhost", "[::1]"
    uint16_t port = 0;               // 0: a free port the system picks
    bool hostGiven = false;
    bool Loopback() const;  // 127.0.0.0/8, ::1 or localhost
    bool Wildcard() const;  // 0.0.0.0 or ::, every address of the machine
    // The address to bind, without brackets ("::1"); localhost binds 127.0.0.1.
    std::string BindAddress() const;
};

// Refuses names other than localhost, IPv4 parts with leading zeros (read as octal by some),
// an IPv6 zone, and a port that is not a decimal number of 0 to 65535 without leading zeros.
std::optional<ServeAddress> ParseServeAddress(const std::string& text, std::string& reason);

}  // namespace qvx::tools
