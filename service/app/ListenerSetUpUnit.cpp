/*
 * Turns the listener keys of Option.ini into checked TListenerSettings and a port, and turns a
 * failed listen into a message naming the key to change. ReadListenerSettings parses the address
 * and the client ranges, then runs each limit through AtLeast, so the first key below its floor
 * stops start-up with its own text. ListenTrial binds a short-lived acceptor through ListenOn and
 * hands any EListenError to ListenFailureText. ListenFailureText matches the system error number
 * against three known causes and otherwise returns the error's own text.
 */
#include "ListenerSetUpUnit.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "InterfaceModeUnit.h"
#include "ListenSocketUnit.h"
#include "ListenerOptionUnit.h"
#include "SysOptionUnit.h"
#include "XmlListenerUnit.h"

namespace {

int32_t AtLeast(const char *key, int32_t value, int32_t least)
{
    // The floor differs per key: MaxConnections, RequestIdleSeconds and RequestSeconds accept 0,
    // while the other counts need at least 1. For example, RequestWorkers=0 throws "it must be at
    // least 1".
    if (value < least)
        throw std::runtime_error(std::string("Option.ini: ") + key + "=" + std::to_string(value) +
                                 " in [SysOption]: it must be at least " + std::to_string(least));
    return value;
}

// The system's reasons come in asio's system category, which std::errc
// values do not compare with.
bool IsSystemError(const std::error_code &code, int number)
{
    return code == std::error_code(number, asio::error::get_system_category());
}

} // namespace

uint16_t ListenPort(const TSysOption &sysOption, int mode)
{
    const int32_t port = InterfacePortNo(sysOption, mode);
    // The range is checked on the int32 before narrowing. Without it, 65536 would cast to port 0
    // and silently ask the system for a free port, and -1 would become 65535.
    if (port < 0 || port > 65535)
        throw std::runtime_error(std::string("Option.ini: ") + FindInterfaceMode(mode)->PortOption +
                                 "=" + std::to_string(port) +
                                 " in [SysOption] is not a TCP port: set it to 1 to 65535 (0: a "
                                 "port the system chooses)");
    return static_cast<uint16_t>(port);
}

TListenerSettings ReadListenerSettings(const TListenerOption &option, size_t encoders)
{
    TListenerSettings settings;
    // An empty value and "*" both leave Address unset, which means every address. Any other text
    // must parse as an address, or start-up stops.
    if (!option.ListenAddress.empty() && option.ListenAddress != "*") {
        settings.Address = TNetAddress::Parse(option.ListenAddress);
        if (!settings.Address)
            throw std::runtime_error("Option.ini: ListenAddress '" + option.ListenAddress +
                                     "' is not an IPv4 or IPv6 address: set it to an address of "
                                     "this machine, or leave it empty for every address");
    }
    try {
        // A bad entry arrives as std::invalid_argument. It is rethrown as std::runtime_error, like
        // the other key errors here, with the key and sample forms added.
        settings.AllowedClients = ParseAddressRanges(option.AllowedClients);
    } catch (const std::invalid_argument &error) {
        throw std::runtime_error(
            std::string("Option.ini: AllowedClients: ") + error.what() +
            ": list addresses and ranges such as 192.168.1.20, 192.168.1.0/24 or 2001:db8::/32, "
            "separated by commas (no host names, no *)");
    }
    settings.MaxConnections =
        static_cast<size_t>(AtLeast("MaxConnections", option.MaxConnections, 0));
    settings.MaxClientConnections =
        static_cast<size_t>(AtLeast("MaxClientConnections", option.MaxClientConnections, 1));
    settings.MaxClientRequestsPerMinute = static_cast<size_t>(
        AtLeast("MaxClientRequestsPerMinute", option.MaxClientRequestsPerMinute, 1));
    settings.RequestIdleTime =
        std::chrono::seconds(AtLeast("RequestIdleSeconds", option.RequestIdleSeconds, 0));
    settings.RequestTime =
        std::chrono::seconds(AtLeast("RequestSeconds", option.RequestSeconds, 0));
    // For example, RequestWorkers=2 with three encoders is raised to 4 below; with one encoder the
    // value stands as read.
    settings.Workers = static_cast<size_t>(AtLeast("RequestWorkers", option.RequestWorkers, 1));
    // A card on every encoder at once, and a worker left for requests that
    // need no encoder.
    if (encoders > 1)
        settings.Workers = std::max(settings.Workers, encoders + 1);
    settings.QueueLength =
        static_cast<size_t>(AtLeast("RequestQueueLength", option.RequestQueueLength, 1));
    return settings;
}

std::string ListenFailureText(const EListenError &error, const std::string &portKey,
                              const std::optional<TNetAddress> &address)
{
    const std::string text = error.what();
    const std::error_code code = error.Code;
    // Known numbers are matched in this order. EADDRNOTAVAIL gets its hint only when an address
    // was set, because the hint names that address.
    if (IsSystemError(code, EADDRINUSE))
        return text +
               ": another program, or the service itself already running, holds it: stop "
               "that program, or set " +
               portKey + " in [SysOption] to a free port";
    if (IsSystemError(code, EADDRNOTAVAIL) && address)
        return text + ": ListenAddress " + address->ToString() +
               " in [SysOption] is not an address of this machine: set it to one of its "
               "addresses, or leave it empty for every address";
    if (IsSystemError(code, EACCES))
        return text + ": a port below 1024 needs root: set " + portKey +
               " in [SysOption] to 1024 or above";
    return text;
}

std::string ListenTrial(const std::optional<TNetAddress> &address, uint16_t port,
                        const std::string &portKey)
{
    // The io_context and acceptor are local, so both are destroyed on return. This closes the
    // trial socket again, leaving the port free for the real listener.
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io);
    try {
        ListenOn(acceptor, address, port);
    } catch (const EListenError &error) {
        return ListenFailureText(error, portKey, address);
    }
    return {};
}
