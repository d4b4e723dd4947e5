// The TCP listener of the interface service: one request per connection,
// read up to its 0x00, handled by a fixed pool of workers, answered once,
// then the connection is closed. Who may connect and what connections may
// cost are set by TListenerSettings.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NetAddressUnit.h"

// What a request handler has of its connection besides the request's bytes.
class TRequestContext {
public:
    virtual ~TRequestContext() = default;
    // The client's address (an IPv4 client as IPv4, also on an IPv6 socket).
    virtual const TNetAddress &Client() const = 0;
    // Called when the request's work is about to start. True: the request is
    // in progress, and its answer is delivered also when the listener is
    // stopped meanwhile. False: the listener is stopping, the request must do
    // nothing and gets no answer.
    virtual bool Begin() = 0;
};

// The defaults take every client and never time out, as the listener always
// did; the service sets them from Option.ini (TListenerOption).
struct TListenerSettings {
    // The local address to listen on; nothing: every address, IPv6 and IPv4.
    std::optional<TNetAddress> Address;
    // Clients outside these ranges are closed at once, unread; empty: none is.
    std::vector<TAddressRange> AllowedClients;
    // Open connections at most, in all; 0: the descriptor limit less a
    // reserve for the encoder, the database and the log. New connections
    // beyond a limit are closed at once.
    size_t MaxConnections = 0;
    size_t MaxClientConnections = SIZE_MAX; // from one client address
    // Connections (each one request, and its log lines) taken from one client
    // address in a minute.
    size_t MaxClientRequestsPerMinute = SIZE_MAX;
    // An incomplete request that has had no byte for this long is closed;
    // 0: never.
    std::chrono::seconds RequestIdleTime{0};
    // Threads handling complete requests; complete requests beyond these
    // wait, at most QueueLength of them, the clients taking turns. A request
    // that finds the queue full is closed without an answer.
    size_t Workers = 4;
    size_t QueueLength = 256;
    // The lane of a complete request (the encoder it needs), worked out on
    // the I/O thread from its bytes and client: requests of one lane are
    // handled one at a time, and one waiting for its lane holds no worker.
    // Unset, or nothing for a request: no lane.
    std::function<std::optional<size_t>(const std::string &request, const TNetAddress &client)>
        Lane;
    // Gets a line for each client turned away, once per client per minute.
    std::function<void(const std::string &)> Log;
};

class TXmlListener {
public:
    // Called on a worker thread with the bytes before the request's 0x00.
    // Returns the bytes to write back (nothing: no answer). An exception ends
    // the connection without an answer.
    using TRequestHandler = std::function<std::optional<std::string>(const std::string &request,
                                                                     TRequestContext &context)>;

    explicit TXmlListener(TRequestHandler handler);
    ~TXmlListener(); // stops
    TXmlListener(const TXmlListener &) = delete;
    TXmlListener &operator=(const TXmlListener &) = delete;

    // Listens at port (0: a free port the system picks). Throws
    // std::runtime_error with a readable message when the port cannot be taken.
    void Start(uint16_t port, const TListenerSettings &settings = {});
    // Closes the listening socket and every connection whose request has not
    // begun (TRequestContext::Begin), lets the requests in progress finish and
    // deliver their answers, closes their connections and joins every thread.
    // Requests still waiting are not handled.
    void Stop();
    bool Active() const;
    uint16_t Port() const;

private:
    class TImpl;
    std::unique_ptr<TImpl> Impl_;
    TRequestHandler Handler_;
};

// Raises the soft limit of open files to the hard limit, so that thousands of
// idle connections do not lock new ones out. Returns the limit now in force.
uint64_t RaiseOpenFileLimit();
