// The panel's OS services on POSIX: getrandom and getifaddrs.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/random.h>

#include <cerrno>

#include "panel_os.h"

namespace qvx::tools::panel::os {

// Fills buffers with random bytes and lists the local addresses through plain system calls; the
// functions share no state. RandomBytes loops because getrandom may be interrupted or return fewer
// bytes than asked, so the pointer and the count advance together. A count of 0 succeeds at once.
bool RandomBytes(unsigned char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t got = getrandom(bytes, count, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

bool ReuseAddressIsExclusive() { return true; }

std::vector<std::string> InterfaceAddresses() {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return addresses;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // Some interfaces have no address; others carry families such as link-layer ones, which
        // leave address null below and are passed over.
        if (entry->ifa_addr == nullptr) continue;
        char text[INET6_ADDRSTRLEN] = {};
        const int family = entry->ifa_addr->sa_family;
        const void* address = nullptr;
        if (family == AF_INET) {
            address = &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        } else if (family == AF_INET6) {
            address = &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
        }
        if (address != nullptr && inet_ntop(family, address, text, sizeof text) != nullptr) {
            addresses.emplace_back(text);
        }
    }
    // Not before the loop ends: the addresses converted above point into this list.
    freeifaddrs(list);
    return addresses;
}

}  // namespace qvx::tools::panel::os
