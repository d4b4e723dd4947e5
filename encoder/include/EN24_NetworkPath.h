// The paths of COMn that name an encoder on a serial server on the network:
// tcp://HOST:PORT (raw TCP) and rfc2217://HOST:PORT (telnet with the COM port
// option). HOST is a name, an IPv4 address, or an IPv6 address in brackets;
// the scheme may be written in any case. Pure text work, on every platform;
// the library connects to such a server itself when COMn names one (POSIX
// builds only). Implemented in the library's own sources; C++ only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace en24 {

enum class NetworkProtocol { RawTcp, Rfc2217 };

struct NetworkAddress {
    NetworkProtocol protocol;
    std::string host; // without the brackets of an IPv6 address
    std::string port; // decimal, 1 to 65535
};

// True when path starts with tcp:// or rfc2217:// (in any case): such a path
// is never opened as a device file, even when it is malformed.
bool IsNetworkPath(const char *path) noexcept;

// The server a network path names; nothing when it is malformed.
std::optional<NetworkAddress> ParseNetworkPath(std::string_view path);

} // namespace en24
