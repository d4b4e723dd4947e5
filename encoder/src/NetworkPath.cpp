#include "EN24_NetworkPath.h"

#include <cstdlib>

namespace en24 {
namespace {

constexpr std::string_view kRawScheme = "tcp://";
constexpr std::string_view kRfc2217Scheme = "rfc2217://";

bool StartsWithScheme(std::string_view path, std::string_view scheme)
{
    if (path.size() < scheme.size())
        return false;
    for (size_t i = 0; i < scheme.size(); ++i) {
        const char c = path[i];
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != scheme[i])
            return false;
    }
    return true;
}

} // namespace

bool IsNetworkPath(const char *path) noexcept
{
    if (path == nullptr)
        return false;
    const std::string_view text(path);
    return StartsWithScheme(text, kRawScheme) || StartsWithScheme(text, kRfc2217Scheme);
}

std::optional<NetworkAddress> ParseNetworkPath(std::string_view path)
{
    NetworkAddress address{NetworkProtocol::RawTcp, {}, {}};
    if (StartsWithScheme(path, kRawScheme)) {
        path.remove_prefix(kRawScheme.size());
    } else if (StartsWithScheme(path, kRfc2217Scheme)) {
        address.protocol = NetworkProtocol::Rfc2217;
        path.remove_prefix(kRfc2217Scheme.size());
    } else {
        return std::nullopt;
    }
    const size_t colon = path.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::string_view host = path.substr(0, colon);
    const std::string_view port = path.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    else if (host.find_first_of("[]:") != std::string_view::npos)
        return std::nullopt; // an IPv6 address needs its brackets
    if (host.empty() || host.find_first_of(" /?#@") != std::string_view::npos)
        return std::nullopt;
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const long number = std::strtol(std::string(port).c_str(), nullptr, 10);
    if (number < 1 || number > 65535)
        return std::nullopt;
    address.host = std::string(host);
    address.port = std::to_string(number);
    return address;
}

} // namespace en24
