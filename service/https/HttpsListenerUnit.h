// The HTTPS listener of the JSON API: HTTP/1.1 over TLS 1.2 or later (or
// plain HTTP behind a proxy on the same machine), several requests a
// connection, one at a time. It stands on the TCP server core (TTcpServer)
// as the other listeners do, so ListenAddress, AllowedClients, the
// connection caps, the idle close and the share of the minute apply alike;
// this front end brings TLS, the HTTP framing and the answers to requests
// that never reach the API (malformed, too large, too many, too slow).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HttpMessageUnit.h"
#include "ListenerSettingsUnit.h"
#include "NetAddressUnit.h"
#include "ServerFrontEndUnit.h"

class TTcpServer;
class TTlsContext;

// A request's head and body at most; a larger body is answered 413.
constexpr size_t MaxHttpHeaderBytes = 16 * 1024;
constexpr size_t MaxHttpBodyBytes = 64 * 1024;

// The listener's settings as the others' (TListenerSettings), with: a
// request over the share of the minute is answered 429, and a connection
// idle in the middle of a request is answered 408 before it is closed.
struct THttpsListenerSettings : TListenerSettings {
    // PEM files of the certificate and its private key; with Plain, none.
    std::string Certificate;
    std::string PrivateKey;
    bool Plain = false;
    // Called on the I/O thread with the status of each answer sent, those of
    // the listener's own (400, 408, 429, 503) included.
    std::function<void(unsigned status)> Answered;
};

// What a router made of a complete request on the I/O thread.
struct TRoutedHttpRequest {
    // The lane (the encoder it needs), as TRoutedXmlRequest's.
    std::optional<size_t> Lane;
    // On a worker thread: the answer. An exception is answered 500.
    std::function<THttpResponse(TRequestContext &context)> Handle;
};

class THttpsListener {
public:
    // Called on the I/O thread with each complete request and its client.
    using TRequestRouter =
        std::function<TRoutedHttpRequest(const THttpRequest &request, const TNetAddress &client)>;

    explicit THttpsListener(TRequestRouter router);
    ~THttpsListener(); // stops
    THttpsListener(const THttpsListener &) = delete;
    THttpsListener &operator=(const THttpsListener &) = delete;

    // Listens at port (0: a free port the system picks). Throws
    // std::runtime_error with a readable message when the certificate or key
    // cannot be used, when Plain is asked for on an address that is not
    // loopback, or when the port cannot be taken.
    void Start(uint16_t port, const THttpsListenerSettings &settings);
    // As TXmlListener::Stop.
    void Stop();
    bool Active() const;
    uint16_t Port() const;

private:
    class TFrontEnd;
    TRequestRouter Router_;
    std::unique_ptr<TFrontEnd> FrontEnd_; // outlives Server_
    std::unique_ptr<TTcpServer> Server_;
};

// Throws what Start would for plain HTTP off loopback or a key file others
// can read, before anything listens.
void CheckHttpsSettings(const THttpsListenerSettings &settings);
// Whether an address is loopback only (127.0.0.0/8, ::1).
bool IsLoopback(const TNetAddress &address);
