// What the benchmarks of the HTTPS front end share: a NorvikDoorLockd
// serving HTTPS with a test certificate and a PMS's token, key requests as a
// PMS sends them (a new TLS connection each), TLS connections held open from
// other loopback addresses, and the service's memory and threads.
#pragma once

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ClientMdb.h"
#include "HttpClientsUnit.h"
#include "HttpsClient.h"
#include "ServiceBenchSupport.h"
#include "ServiceProcess.h"
#include "TestFolder.h"

namespace bench {

// A key's check-out: tomorrow at noon, local time, as ISO 8601.
inline std::string TomorrowNoon()
{
    std::time_t now = std::time(nullptr) + 24 * 3600;
    std::tm day{};
    localtime_r(&now, &day);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT12:00:00", &day);
    return text;
}

// NorvikDoorLockd with HTTPS on a free port (its XML port on another), the
// encoders given as [Encoders] lines (none: COM1 alone), and one PMS client.
class THttpsService {
public:
    explicit THttpsService(const std::vector<std::string> &encoders = {},
                           std::vector<std::string> sysOption = {})
        : Certificate_(MakeTestCertificate(CertificateDir_.Path())), Token_(NewClientToken())
    {
        sysOption.insert(sysOption.end(),
                         {"DoorlockPortNo=0", "HttpCertificate=" + Certificate_.Certificate,
                          "HttpPrivateKey=" + Certificate_.PrivateKey});
        std::map<std::string, std::vector<std::string>> options = {
            // The default card years end in 2015; a stay of tomorrow needs these.
            {"DoorlockOption", {"HotelID=1343", "CurrentCardNo=1000", "CardYears=rolling"}},
            {"SysOption", sysOption},
            {"HttpClients", {ClientLine("Pms", Token_)}}};
        if (!encoders.empty())
            options["Encoders"] = encoders;
        Process_ = std::make_unique<TServiceProcess>(NORVIK_DOORLOCKD, EN24_LIBRARY, options,
                                                     "HttpPortNo");
        CreateClientMdb(Process_->Dir() + "Client.mdb");
    }

    void Start(const std::string &com1) { Process_->Start(com1); }
    bool Stop() { return Process_->Stop(); }
    uint16_t Port() const { return Process_->Port(); }
    pid_t Pid() const { return Process_->Pid(); }

    // POST /v1/keys for lock 001101 on the encoder named (empty: the
    // service's choice) on a new TLS connection, as a PMS sends it: seconds
    // to the answer, or a negative number when it was not 201 (said on
    // stderr).
    double KeySeconds(const std::string &encoder = "") const
    {
        std::string body = R"({"lockNumber": "001101", "checkOut": ")" + TomorrowNoon() + "\"";
        if (!encoder.empty())
            body += R"(, "encoder": ")" + encoder + "\"";
        body += "}";
        const auto start = Clock::now();
        THttpReply reply;
        try {
            reply = Call(Port(), Post("/v1/keys", body, "Bearer " + Token_));
        } catch (const std::exception &error) {
            std::fprintf(stderr, "key request: %s\n", error.what());
            return -1;
        }
        const double seconds = SecondsSince(start);
        if (reply.Status != 201) {
            std::fprintf(stderr, "key request answered %u: %s\n", reply.Status,
                         reply.Body.c_str());
            return -1;
        }
        return seconds;
    }

    // GET /health on a new TLS connection: the front end's own cost (the
    // handshake, the HTTP framing, a worker) without a card; seconds, or a
    // negative number when it was not 200.
    double HealthSeconds() const
    {
        const auto start = Clock::now();
        try {
            if (Call(Port(), Get("/health")).Status != 200)
                return -1;
        } catch (const std::exception &) {
            return -1;
        }
        return SecondsSince(start);
    }

private:
    TTempDir CertificateDir_{"norvik-https-bench"};
    TTestCertificate Certificate_;
    std::string Token_;
    std::unique_ptr<TServiceProcess> Process_;
};

// A TLS connection from a loopback address, its handshake done, then left
// idle. OpenSSL keeps no buffers for it while it is idle.
class TIdleTlsConnection {
public:
    TIdleTlsConnection(SSL_CTX *context, uint16_t port, const std::string &from)
    {
        Fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (Fd_ < 0)
            return;
        timeval limit{10, 0};
        setsockopt(Fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(Fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        if (bind(Fd_, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
            connect(Fd_, reinterpret_cast<sockaddr *>(&remote), sizeof remote) != 0)
            return;
        Ssl_ = SSL_new(context);
        SSL_set_fd(Ssl_, Fd_);
        Done_ = SSL_connect(Ssl_) == 1;
    }
    ~TIdleTlsConnection()
    {
        if (Ssl_)
            SSL_free(Ssl_);
        if (Fd_ >= 0)
            close(Fd_);
    }
    TIdleTlsConnection(const TIdleTlsConnection &) = delete;
    TIdleTlsConnection &operator=(const TIdleTlsConnection &) = delete;

    bool HandshakeDone() const { return Done_; }
    // Whether the service still holds it: no end of stream waiting to be read.
    bool Open() const
    {
        if (!Done_)
            return false;
        char byte;
        const ssize_t got = recv(Fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        // The session tickets the service sends after the handshake may be
        // waiting unread; anything but the end counts as open.
        return got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }

private:
    int Fd_ = -1;
    SSL *Ssl_ = nullptr;
    bool Done_ = false;
};

// A client context that takes the test certificate and keeps no buffers for
// idle connections.
inline SSL_CTX *NewClientContext()
{
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
    return context;
}

// Raises this process's open-file limit (and so the service's, which it
// starts) to the hard limit; the limit now.
inline rlim_t RaiseOpenFileLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

} // namespace bench
