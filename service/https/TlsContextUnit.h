// The server side of TLS for the HTTPS front end: the certificate and key
// from PEM files, TLS 1.2 or later, and a session per connection that works
// on bytes in memory, so that the TCP server core reads and writes the
// socket as it does for every front end (an idle connection costs no thread).
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct ssl_ctx_st;
struct ssl_st;

// Throws std::runtime_error naming the file and the fix when the private key
// file can be read by others than the service's user (any group or other
// permission bit), or cannot be looked at.
void CheckPrivateKeyFile(const std::string &path);

class TTlsContext {
public:
    // Throws std::runtime_error naming the file and what is wrong with it.
    TTlsContext(const std::string &certificate, const std::string &privateKey);
    ~TTlsContext();
    TTlsContext(const TTlsContext &) = delete;
    TTlsContext &operator=(const TTlsContext &) = delete;

    ssl_ctx_st *Handle() const { return Context_; }

private:
    ssl_ctx_st *Context_ = nullptr;
};

// One connection's TLS session; the bytes to send collect until taken.
class TTlsSession {
public:
    explicit TTlsSession(const TTlsContext &context);
    ~TTlsSession();
    TTlsSession(const TTlsSession &) = delete;
    TTlsSession &operator=(const TTlsSession &) = delete;

    // Bytes from the client; the plain bytes they held are appended to
    // plain. False: the session has ended (failure says why; empty when the
    // client closed it), and only its last words are left to send.
    bool Receive(std::string_view bytes, std::string &plain, std::string &failure);
    void Send(std::string_view plain);
    // Tells the client that nothing more follows.
    void Shutdown();
    // The bytes to write to the socket, taken.
    std::string TakeOutput();

private:
    ssl_st *Session_ = nullptr;
};
