// What the service's TCP listeners share: the listening socket on the
// address Option.ini names (every address, IPv6 and IPv4, by default), keep-
// alive probes on accepted connections, and the client's address.
#pragma once

#include "AsioUnit.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "NetAddressUnit.h"

// A listening socket that could not be made: what() is "Could not listen on
// port N: reason", Code the system's reason (address in use, say).
class EListenError : public std::runtime_error {
public:
    EListenError(uint16_t port, const std::error_code &code);
    std::error_code Code;
};

// Opens, binds and listens. Throws EListenError.
void ListenOn(asio::ip::tcp::acceptor &acceptor, const std::optional<TNetAddress> &address,
              uint16_t port);

// Accepts connections while the acceptor is open and hands each to accepted,
// on the acceptor's I/O thread; the next accept is posted first, so that
// nothing going wrong with one connection stops the listener taking new ones.
// A failed accept (out of descriptors, say) is tried again 50 ms later, the
// client waiting in the backlog meanwhile.
void AcceptEach(asio::ip::tcp::acceptor &acceptor, asio::steady_timer &retry,
                std::function<void(asio::ip::tcp::socket)> accepted);

// Runs io until it runs out of work. A handler that throws (out of memory,
// say) is handed to fault with what it threw, and io goes on.
void RunThroughFailures(asio::io_context &io,
                        const std::function<void(const std::string &)> &fault);

// A peer that vanished without closing is noticed after about two minutes
// (60 s idle, then 6 probes 10 s apart) and its connection is closed.
void UseKeepAlive(asio::ip::tcp::socket &socket);

// The client's address (an IPv4 client as IPv4, also on an IPv6 socket);
// the empty address when the socket has none.
TNetAddress PeerOf(const asio::ip::tcp::socket &socket);

// Makes a listener's running part, which listens on port as it is made; a
// failure other than the listening socket's own (no thread, say) comes out as
// std::runtime_error "Could not listen on port N: ..." too.
template <class TRunning, class... TArgs>
std::unique_ptr<TRunning> StartListening(uint16_t port, TArgs &&...args)
{
    try {
        return std::make_unique<TRunning>(std::forward<TArgs>(args)...);
    } catch (const std::runtime_error &) {
        throw;
    } catch (const std::exception &error) {
        throw std::runtime_error("Could not listen on port " + std::to_string(port) + ": " +
                                 error.what());
    }
}
