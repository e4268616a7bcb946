// What the panel's server needs from the OS beyond its sockets: random bytes for the stop
// token, how the system treats a reused address, and the addresses of this machine's own
// interfaces, which a server on every address answers to.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qvx::tools::panel::os {

// Fills bytes from the system's cryptographic random source; false when it fails.
bool RandomBytes(unsigned char* bytes, std::size_t count);

// True where SO_REUSEADDR only lets a listener take a port the last run left in TIME_WAIT
// (POSIX); false where it would let another program bind the same port beside it (Windows).
bool ReuseAddressIsExclusive();

// Every IPv4 and IPv6 address of the machine's interfaces, as text ("192.0.2.7", "fe80::1"),
// without zone; empty when the system cannot list them.
std::vector<std::string> InterfaceAddresses();

}  // namespace qvx::tools::panel::os
