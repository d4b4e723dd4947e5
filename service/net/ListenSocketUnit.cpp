/*
 * Sets up and runs the TCP listening: ListenOn makes the acceptor listen, AcceptEach keeps one
 * accept posted and hands on each socket, UseKeepAlive and PeerOf prepare accepted sockets, and
 * RunThroughFailures keeps the I/O thread going past handlers that throw.
 */
#include "ListenSocketUnit.h"

#include <stdexcept>
#include <string>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "ServerFrontEndUnit.h"

using asio::ip::tcp;

EListenError::EListenError(uint16_t port, const std::error_code &code)
    : std::runtime_error("Could not listen on port " + std::to_string(port) + ": " +
                         code.message()),
      Code(code)
{
}

void ListenOn(tcp::acceptor &acceptor, const std::optional<TNetAddress> &address, uint16_t port)
{
    asio::error_code error;
    tcp::endpoint endpoint;
    // A named address fixes the protocol; a string that does not parse leaves error set, so
    // nothing is opened.
    if (address) {
        const asio::ip::address local = asio::ip::make_address(address->ToString(), error);
        endpoint = tcp::endpoint(local, port);
        if (!error)
            acceptor.open(endpoint.protocol(), error);
    } else {
        // Both IPv6 and IPv4 clients when the machine has IPv6, else IPv4 alone.
        acceptor.open(tcp::v6(), error);
        if (!error)
            acceptor.set_option(asio::ip::v6_only(false), error);
        endpoint = tcp::endpoint(tcp::v6(), port);
        if (error) {
            asio::error_code ignored;
            acceptor.close(ignored);
            acceptor.open(tcp::v4(), error);
            endpoint = tcp::endpoint(tcp::v4(), port);
        }
    }
    // Each step runs only if all before it succeeded, so the first failure is the one thrown;
    // reuse_address lets a restarted service bind while old connections linger.
    if (!error)
        acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error)
        acceptor.bind(endpoint, error);
    if (!error)
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error)
        throw EListenError(port, error);
}

void AcceptEach(tcp::acceptor &acceptor, asio::steady_timer &retry,
                std::function<void(tcp::socket)> accepted)
{
    acceptor.async_accept([&acceptor, &retry, accepted = std::move(accepted)](
                              const asio::error_code &error, tcp::socket socket) mutable {
        // Cancellation or a closed acceptor ends the chain, with nothing posted again.
        if (error == asio::error::operation_aborted || !acceptor.is_open())
            return;
        if (error) {
            retry.expires_after(std::chrono::milliseconds(50));
            retry.async_wait([&acceptor, &retry,
                              accepted = std::move(accepted)](const asio::error_code &e) mutable {
                if (!e)
                    AcceptEach(acceptor, retry, std::move(accepted));
            });
            return;
        }
        // Posted before accepted runs, with a copy of the handler, so the next accept waits even
        // if accepted throws.
        AcceptEach(acceptor, retry, accepted);
        accepted(std::move(socket));
    });
}

void RunThroughFailures(asio::io_context &io, const std::function<void(const std::string &)> &fault)
{
    for (;;) {
        try {
            io.run();
            return;
        } catch (...) {
            // run left by an exception; the loop calls it again for the handlers still queued.
            fault(CaughtExceptionText());
        }
    }
}

void UseKeepAlive(tcp::socket &socket)
{
    asio::error_code ignored;
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    const int fd = socket.native_handle();
    // Silence of 60 s, then 6 unanswered probes 10 s apart: 60 + 6 × 10 = 120 s.
    const int idle = 60, interval = 10, count = 6;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

TNetAddress PeerOf(const tcp::socket &socket)
{
    asio::error_code error;
    const asio::ip::address peer = socket.remote_endpoint(error).address();
    // A peer that cannot be read gives the default address.
    if (error)
        return {};
    if (peer.is_v4())
        return TNetAddress::FromBytes(peer.to_v4().to_bytes().data(), 4);
    return TNetAddress::FromBytes(peer.to_v6().to_bytes().data(), 16);
}
