#include "FreePort.h"

#include <random>
#include <stdexcept>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Whether a listener could take the port on the IPv4 and the IPv6 wildcard
// address, as the service listens by default.
bool FreeOnEveryAddress(uint16_t port)
{
    const int v4 = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address4{};
    address4.sin_family = AF_INET;
    address4.sin_port = htons(port);
    bool free = bind(v4, reinterpret_cast<sockaddr *>(&address4), sizeof address4) == 0;
    close(v4);
    const int v6 = socket(AF_INET6, SOCK_STREAM, 0);
    if (v6 >= 0) { // a machine without IPv6 has only the IPv4 address to check
        const int only = 1;
        setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        sockaddr_in6 address6{};
        address6.sin6_family = AF_INET6;
        address6.sin6_port = htons(port);
        free = free && bind(v6, reinterpret_cast<sockaddr *>(&address6), sizeof address6) == 0;
        close(v6);
    }
    return free;
}

} // namespace

uint16_t FreePort()
{
    static thread_local std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> ports(20000, 32000);
    for (int attempt = 0; attempt < 1000; ++attempt)
        if (const auto port = static_cast<uint16_t>(ports(random)); FreeOnEveryAddress(port))
            return port;
    throw std::runtime_error("no free TCP port from 20000 to 32000");
}
