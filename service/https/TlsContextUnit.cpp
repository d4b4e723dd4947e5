/*
 * Wraps OpenSSL for the HTTPS front end. TTlsContext loads the certificate chain and key once, and
 * each TTlsSession runs a server-side SSL on two memory BIOs. Ciphertext goes in through Receive
 * and comes out through TakeOutput, while the caller owns the socket. Send and Shutdown only queue
 * records; nothing reaches the client until TakeOutput is called and its bytes are written.
 */
#include "TlsContextUnit.h"

#include <stdexcept>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

namespace {

// The reason OpenSSL gave last, its queue emptied.
std::string OpenSslReason()
{
    std::string reason;
    // Drains the whole error queue and keeps its last entry, so a later call sees no stale errors.
    while (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        reason = text;
    }
    return reason.empty() ? "unknown reason" : reason;
}

} // namespace

void CheckPrivateKeyFile(const std::string &path)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        throw std::runtime_error("Option.ini: HttpPrivateKey " + path + " cannot be read");
    // Any group or other permission bit refuses the key, even read-only access for the group.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        throw std::runtime_error("Option.ini: HttpPrivateKey " + path +
                                 " can be read or changed by others than the service's user; "
                                 "make it the service user's alone: chmod 600 " +
                                 path);
}

TTlsContext::TTlsContext(const std::string &certificate, const std::string &privateKey)
{
    if (certificate.empty() || privateKey.empty())
        throw std::runtime_error("Option.ini: HttpPortNo needs HttpCertificate and "
                                 "HttpPrivateKey (PEM files), or HttpPlain=1 behind a proxy");
    CheckPrivateKeyFile(privateKey);
    // Cleared so that OpenSslReason reports only this setup's errors.
    ERR_clear_error();
    Context_ = SSL_CTX_new(TLS_server_method());
    if (Context_ == nullptr)
        throw std::runtime_error("TLS: " + OpenSslReason());
    // TLS 1.0 and 1.1 are refused, renegotiation is off, and the server's cipher order is
    // preferred.
    SSL_CTX_set_min_proto_version(Context_, TLS1_2_VERSION);
    SSL_CTX_set_options(Context_, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // An idle connection keeps no record buffers: the service held 31 KiB a
    // connection with them, 18 KiB without, over 10,000 idle connections.
    SSL_CTX_set_mode(Context_, SSL_MODE_RELEASE_BUFFERS);
    if (SSL_CTX_use_certificate_chain_file(Context_, certificate.c_str()) != 1) {
        const std::string reason = OpenSslReason();
        // The context is freed here because the destructor does not run when the constructor
        // throws.
        SSL_CTX_free(Context_);
        throw std::runtime_error("Option.ini: HttpCertificate " + certificate +
                                 " is not a usable PEM certificate: " + reason);
    }
    if (SSL_CTX_use_PrivateKey_file(Context_, privateKey.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(Context_) != 1) {
        const std::string reason = OpenSslReason();
        SSL_CTX_free(Context_);
        throw std::runtime_error("Option.ini: HttpPrivateKey " + privateKey +
                                 " is not the PEM key of HttpCertificate: " + reason);
    }
}

TTlsContext::~TTlsContext() { SSL_CTX_free(Context_); }

TTlsSession::TTlsSession(const TTlsContext &context) : Session_(SSL_new(context.Handle()))
{
    if (Session_ == nullptr)
        throw std::runtime_error("TLS: " + OpenSslReason());
    // The session owns both memory buffers.
    SSL_set_bio(Session_, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    // Server role; the handshake runs inside the first SSL_read.
    SSL_set_accept_state(Session_);
}

TTlsSession::~TTlsSession() { SSL_free(Session_); }

bool TTlsSession::Receive(std::string_view bytes, std::string &plain, std::string &failure)
{
    ERR_clear_error();
    // All the ciphertext is buffered first, then SSL_read loops until it needs more, since one
    // chunk can hold several records or complete the handshake.
    BIO_write(SSL_get_rbio(Session_), bytes.data(), static_cast<int>(bytes.size()));
    for (;;) {
        char buffer[4096];
        const int count = SSL_read(Session_, buffer, sizeof buffer);
        if (count > 0) {
            plain.append(buffer, static_cast<size_t>(count));
            continue;
        }
        switch (SSL_get_error(Session_, count)) {
        // WANT_READ is the normal stop: the input is used up and the session is still open.
        case SSL_ERROR_WANT_READ:
            return true;
        // The client's close_notify ends the session with an empty failure.
        case SSL_ERROR_ZERO_RETURN:
            failure.clear();
            return false;
        default:
            failure = OpenSslReason();
            return false;
        }
    }
}

void TTlsSession::Send(std::string_view plain)
{
    if (!plain.empty())
        SSL_write(Session_, plain.data(), static_cast<int>(plain.size()));
}

void TTlsSession::Shutdown()
{
    if (SSL_is_init_finished(Session_))
        SSL_shutdown(Session_);
}

std::string TTlsSession::TakeOutput()
{
    BIO *output = SSL_get_wbio(Session_);
    // Takes everything pending in the write BIO, whether handshake replies, records or alerts.
    std::string bytes(static_cast<size_t>(BIO_ctrl_pending(output)), '\0');
    if (!bytes.empty())
        BIO_read(output, bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}
