// The panel's OS services on Windows: BCryptGenRandom and GetAdaptersAddresses.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <bcrypt.h>
// clang-format on

#include <vector>

#include "panel_os.h"

namespace qvx::tools::panel::os {

// Draws random bytes and lists the local unicast addresses through the Windows APIs, keeping no
// state between calls. RandomBytes names no algorithm provider, as the system-preferred flag
// requires, and takes status 0 as success. InterfaceAddresses fetches the adapter list into a
// growing buffer, then walks the adapters and their addresses, turning the IPv4 and IPv6 ones into
// text.
bool RandomBytes(unsigned char* bytes, std::size_t count) {
    return BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(count),
                           BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

bool ReuseAddressIsExclusive() { return false; }

std::vector<std::string> InterfaceAddresses() {
    std::vector<std::string> addresses;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    // Starts as the overflow code so that the loop makes its first try.
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // The list may grow between the calls: a few tries with the size the system asks for.
    for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        // size is both input and output: 16384 bytes at first, then what the failed call wrote
        // back.
        buffer.resize(size);
        result = GetAdaptersAddresses(
            AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr,
            reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    // Another failure, or a fourth overflow, gives the empty list.
    if (result != NO_ERROR) return addresses;
    // The list and its addresses lie inside buffer, so nothing is freed separately.
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
             unicast = unicast->Next) {
            const sockaddr* socketAddress = unicast->Address.lpSockaddr;
            if (socketAddress == nullptr) continue;
            char text[INET6_ADDRSTRLEN] = {};
            const void* address = nullptr;
            if (socketAddress->sa_family == AF_INET) {
                address = &reinterpret_cast<const sockaddr_in*>(socketAddress)->sin_addr;
            } else if (socketAddress->sa_family == AF_INET6) {
                address = &reinterpret_cast<const sockaddr_in6*>(socketAddress)->sin6_addr;
            }
            if (address != nullptr &&
                inet_ntop(socketAddress->sa_family, address, text, sizeof text) != nullptr) {
                addresses.emplace_back(text);
            }
        }
    }
    return addresses;
}

}  // namespace qvx::tools::panel::os
