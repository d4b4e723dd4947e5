// A PMS's side of the HTTPS front end for the tests: one request on a new
// connection (TLS or plain), or raw bytes, with the answer read whole.
// Every read gives up after 10 s, so a service that never answers fails the
// test instead of hanging it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "HttpMessageUnit.h"

#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>

struct THttpReply {
    unsigned Status = 0;
    std::string ContentType;
    std::string WwwAuthenticate;
    std::string SetCookie;
    std::string IdempotentReplayed; // the Idempotent-Replayed header
    std::string Body;
    bool KeepAlive = false;
    // The body read as JSON; discarded (is_discarded()) when it is not.
    nlohmann::json Json() const { return nlohmann::json::parse(Body, nullptr, false); }
};

THttpRequest Get(const std::string &target, const std::string &authorization = {});
THttpRequest Post(const std::string &target, const std::string &body,
                  const std::string &authorization = {});

THttpRequest Delete(const std::string &target, const std::string &authorization = {});

// "Basic <base64 of user:password>", as an Authorization header.
std::string Basic(const std::string &user, const std::string &password);

// One request over TLS (tls false: plain HTTP).
THttpReply Call(uint16_t port, THttpRequest request, bool tls = true);
// Several requests, one after the other, on one TLS connection.
std::vector<THttpReply> CallKeepingAlive(uint16_t port, std::vector<THttpRequest> requests);
// Raw bytes on a TLS connection (tls false: on a plain one), then the answer
// up to the connection's end; nothing when none came.
std::optional<THttpReply> SendRaw(uint16_t port, const std::string &bytes, bool tls = true);
// Raw bytes on a TLS connection (several requests, say), then every answer
// read up to the connection's end.
std::vector<THttpReply> SendRawReadingAll(uint16_t port, const std::string &bytes);
// A TLS handshake begun and given up: with wholeHello the client's first
// message is sent whole and the connection closed once the service has
// answered it; else only its first bytes are sent before the close.
void AbandonHandshake(uint16_t port, bool wholeHello);
// A TLS handshake offering no version later than TLS 1.1: empty when it
// succeeds, else OpenSSL's reason.
std::string HandshakeWithTls11(uint16_t port);

// A self-signed certificate for localhost and its key (mode 600) in dir.
struct TTestCertificate {
    std::string Certificate;
    std::string PrivateKey;
};
TTestCertificate MakeTestCertificate(const std::string &dir);
