// The TCP listener of the interface service: one request per connection,
// read up to its 0x00, handled by a fixed pool of workers, answered once,
// then the connection is closed. Who may connect and what connections may
// cost are set by TListenerSettings; the server core (TTcpServer) does the
// rest, this front end brings the framing and the answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ListenerSettingsUnit.h"
#include "NetAddressUnit.h"
#include "ServerFrontEndUnit.h"

class TTcpServer;

// What a router made of a complete request on the I/O thread.
struct TRoutedXmlRequest {
    // The lane (the encoder it needs): requests of one lane are handled one
    // at a time, and one waiting for its lane holds no worker. Nothing: none.
    std::optional<size_t> Lane;
    // On a worker thread: the request handled, in the form the router made
    // of it; the bytes to write back (nothing: no answer). An exception ends
    // the connection without an answer.
    std::function<std::optional<std::string>(TRequestContext &context)> Handle;
};

class TXmlListener {
public:
    // Called on a worker thread with the bytes before the request's 0x00.
    // Returns the bytes to write back (nothing: no answer). An exception ends
    // the connection without an answer.
    using TRequestHandler = std::function<std::optional<std::string>(const std::string &request,
                                                                     TRequestContext &context)>;
    // Called on the I/O thread with the bytes before the request's 0x00 and
    // the client: the request read once, its lane worked out once.
    using TRequestRouter =
        std::function<TRoutedXmlRequest(const std::string &request, const TNetAddress &client)>;

    // Requests in no lane, handed to the handler as bytes.
    explicit TXmlListener(TRequestHandler handler);
    explicit TXmlListener(TRequestRouter router);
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
    class TFrontEnd;
    TRequestRouter Router_;
    std::unique_ptr<TFrontEnd> FrontEnd_; // outlives Server_
    std::unique_ptr<TTcpServer> Server_;
};
