// The HTTPS listener and the API's credentials over real sockets on
// loopback, with a certificate made for the test.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "HttpApiUnit.h"
#include "HttpsClient.h"
#include "HttpsListenerUnit.h"
#include "ServiceTestSupport.h"
#include "TestFolder.h"

namespace {

// Fixture shared by every listener test. Start builds the API and the listener with a fresh
// per-test Token. Log lines and health faults sit behind LogLock, so the test body can read what
// the listener's callbacks wrote.
class HttpsListenerTest : public ::testing::Test {
protected:
    // One temporary folder and one certificate serve the whole suite. A test that changes the key
    // file's mode must restore it, or every later Start fails.
    static void SetUpTestSuite()
    {
        Folder = new TTempDir("norvik-https");
        Certificate = MakeTestCertificate(Folder->Path());
    }
    // The certificate files live in Folder, so nothing may use Certificate after this.
    static void TearDownTestSuite() { delete Folder; }

    // Settings bind to loopback with the suite's certificate. The log callback captures this, so
    // the settings must not outlive the fixture.
    THttpsListenerSettings Settings()
    {
        THttpsListenerSettings settings;
        settings.Address = TNetAddress::Parse("127.0.0.1");
        settings.Certificate = Certificate.Certificate;
        settings.PrivateKey = Certificate.PrivateKey;
        // Each line the listener logs is kept in order under LogLock; Logged copies them out under
        // the same lock.
        settings.Log = [this](const std::string &line) {
            const std::lock_guard<std::mutex> hold(LogLock);
            LogLines.push_back(line);
        };
        return settings;
    }

    // The API must exist before the listener, because the router lambda reads Api on every
    // request. Start(0, …) lets the system pick a free port, which Port() then reports. Any
    // refusal of the settings comes out of here as std::runtime_error, which several tests catch.
    void Start(const THttpsListenerSettings &settings)
    {
        THttpApiServices services;
        services.Log = settings.Log;
        // Reads HealthFaults at each health request: an empty list is reported as healthy (200), a
        // non-empty one as 503 listing the faults.
        services.Health = [this] {
            const std::lock_guard<std::mutex> hold(LogLock);
            return HealthFaults;
        };
        // The API knows one client, "Cloud". It is given only the digest text of Token, never the
        // token itself; requests must still present the token.
        Api = std::make_unique<THttpApi>(THttpClients({{"Cloud", TokenDigestText(Token)}}),
                                         services);
        Listener = std::make_unique<THttpsListener>(
            [this](const THttpRequest &request, const TNetAddress &client) {
                return Api->Route(request, client);
            });
        Listener->Start(0, settings);
    }
    void Start() { Start(Settings()); }

    // Meaningful only after Start; with port 0 this is the port the system chose.
    uint16_t Port() const { return Listener->Port(); }
    // Returns a copy, so callers can inspect it while the listener may still be logging.
    std::vector<std::string> Logged()
    {
        const std::lock_guard<std::mutex> hold(LogLock);
        return LogLines;
    }

    // A raw pointer owned by the suite: created in SetUpTestSuite, deleted in TearDownTestSuite.
    static inline TTempDir *Folder = nullptr;
    static inline TTestCertificate Certificate;
    // gtest builds a new fixture for each test, so each test gets its own token.
    const std::string Token = NewClientToken();
    mutable std::mutex LogLock;
    std::vector<std::string> LogLines;
    // Written by the test body, read by the Health callback on each /health request.
    std::vector<std::string> HealthFaults;
    std::unique_ptr<THttpApi> Api;
    std::unique_ptr<THttpsListener> Listener;
};

// /health is sent with no Authorization header and is still answered.
TEST_F(HttpsListenerTest, HealthNeedsNoCredentialsAndSaysWhatIsWrong)
{
    Start();
    const THttpReply healthy = Call(Port(), Get("/health"));
    EXPECT_EQ(healthy.Status, 200u);
    EXPECT_EQ(healthy.Json()["status"], "ok");

    // Takes effect on the next request, since the Health callback reads the list each time it is
    // called.
    HealthFaults = {"encoder COM1 = /dev/ttyS0: not there"};
    const THttpReply faulty = Call(Port(), Get("/health"));
    EXPECT_EQ(faulty.Status, 503u);
    EXPECT_EQ(faulty.Json()["faults"][0], "encoder COM1 = /dev/ttyS0: not there");
}

TEST_F(HttpsListenerTest, CredentialsAreCheckedForEveryOtherRequest)
{
    Start();
    struct TRow {
        const char *What;
        std::string Authorization;
        // This makes 404 the sign that authentication passed.
        unsigned Status; // 404: let in, to a path the API does not have
    };
    // The Bearer scheme is matched regardless of case. Basic must carry the client name "Cloud"
    // with the token as password; a wrong name or token is refused like a missing header.
    const TRow rows[] = {
        {"none", "", 401},
        {"a wrong bearer token", "Bearer " + NewClientToken(), 401},
        {"the bearer token", "Bearer " + Token, 404},
        {"the bearer scheme in lower case", "bearer " + Token, 404},
        {"basic with the client's name", Basic("Cloud", Token), 404},
        {"basic with another name", Basic("Front", Token), 401},
        {"basic with a wrong token", Basic("Cloud", NewClientToken()), 401},
        {"basic without a colon", "Basic Q2xvdWQ=", 401},
        {"another scheme", "Digest " + Token, 401},
        {"an empty bearer token", "Bearer ", 401},
    };
    // Each row uses a new connection, so no row depends on the state left by an earlier one.
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.What);
        const THttpReply reply = Call(Port(), Get("/v1/nothing-here", row.Authorization));
        EXPECT_EQ(reply.Status, row.Status);
        EXPECT_EQ(reply.ContentType, "application/problem+json");
        EXPECT_EQ(reply.Json()["status"], row.Status);
        // A 401 must offer both schemes in WWW-Authenticate, so a client can pick either.
        if (row.Status == 401) {
            EXPECT_EQ(reply.Json()["code"], "unauthorized");
            EXPECT_NE(reply.WwwAuthenticate.find("Bearer"), std::string::npos);
            EXPECT_NE(reply.WwwAuthenticate.find("Basic"), std::string::npos);
        } else {
            EXPECT_EQ(reply.Json()["code"], "not-found");
        }
    }
}

TEST_F(HttpsListenerTest, RefusalsAreLoggedOnceAMinuteAndNoTokenEver)
{
    Start();
    const std::string wrong = NewClientToken();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Call(Port(), Get("/v1/x", "Bearer " + wrong)).Status, 401u);
    EXPECT_EQ(Call(Port(), Get("/v1/x", "Bearer " + Token)).Status, 404u);
    const std::vector<std::string> log = Logged();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "HTTPS拒绝请求: 127.0.0.1, 凭据缺失或错误");
    // Neither the refused token nor the valid one may appear in any logged line.
    for (const std::string &line : log) {
        EXPECT_EQ(line.find(wrong), std::string::npos);
        EXPECT_EQ(line.find(Token), std::string::npos);
    }
}

// All three requests share one connection. The last reply is still keep-alive because no request
// asked to close.
TEST_F(HttpsListenerTest, ConnectionServesRequestAfterRequest)
{
    Start();
    const std::vector<THttpReply> replies = CallKeepingAlive(
        Port(), {Get("/health"), Get("/v1/x", "Bearer " + Token), Get("/health")});
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0].Status, 200u);
    EXPECT_EQ(replies[1].Status, 404u);
    EXPECT_EQ(replies[2].Status, 200u);
    EXPECT_TRUE(replies[2].KeepAlive);
}

// The false argument sends the request bytes without TLS. The service answers in plain HTTP with
// 400 "tls-required" and closes instead of waiting for a handshake.
TEST_F(HttpsListenerTest, PlainHttpOnTheTlsPortIsToldToUseTls)
{
    Start();
    const std::optional<THttpReply> reply =
        SendRaw(Port(), "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n", false);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Status, 400u);
    EXPECT_EQ(reply->Json()["code"], "tls-required");
    EXPECT_FALSE(reply->KeepAlive);
}

TEST_F(HttpsListenerTest, TlsBefore12IsRefusedByTheService)
{
    Start();
    // The service's protocol_version alert, not a refusal of the client's own.
    EXPECT_NE(HandshakeWithTls11(Port()).find("protocol version"), std::string::npos);
    // A refused TLS 1.1 handshake leaves the listener serving new TLS clients.
    EXPECT_EQ(Call(Port(), Get("/health")).Status, 200u);
}

// Each row is sent as raw bytes on its own connection. The body row declares one byte over
// MaxHttpBodyBytes but sends no body, so the refusal comes from the head alone. In the head row,
// the filler alone equals MaxHttpHeaderBytes; the request line and header name push the head past
// it.
TEST_F(HttpsListenerTest, MalformedAndOversizeRequestsAreAnswered)
{
    Start();
    struct TRow {
        const char *What;
        std::string Bytes;
        unsigned Status;
        const char *Code;
    };
    const TRow rows[] = {
        {"no HTTP", "hello there\r\n\r\n", 400, "malformed-request"},
        {"a bad content length", "POST /v1/keys HTTP/1.1\r\nContent-Length: x\r\n\r\n", 400,
         "malformed-request"},
        {"a body over the limit",
         "POST /v1/keys HTTP/1.1\r\nHost: a\r\nContent-Length: " +
             std::to_string(MaxHttpBodyBytes + 1) + "\r\n\r\n",
         413, "body-too-large"},
        {"a head over the limit",
         "GET /health HTTP/1.1\r\nX-Filler: " + std::string(MaxHttpHeaderBytes, 'a') + "\r\n\r\n",
         431, "header-too-large"},
    };
    // Every error reply closes the connection (KeepAlive false) rather than trying to read more
    // from that stream.
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.What);
        const std::optional<THttpReply> reply = SendRaw(Port(), row.Bytes);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Status, row.Status);
        EXPECT_EQ(reply->ContentType, "application/problem+json");
        EXPECT_EQ(reply->Json()["code"], row.Code);
        EXPECT_FALSE(reply->KeepAlive);
    }
}

// RequestIdleTime is cut to one second so the test ends quickly. The head below never reaches its
// blank line, so only the idle rule can end the wait.
TEST_F(HttpsListenerTest, SlowClientIsAnsweredAndClosedByTheIdleRule)
{
    THttpsListenerSettings settings = Settings();
    settings.RequestIdleTime = std::chrono::seconds(1);
    Start(settings);
    // Half a request, then nothing: the read waits for the service's answer.
    const std::optional<THttpReply> reply = SendRaw(Port(), "GET /health HTTP/1.1\r\nHost: a");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Status, 408u);
    EXPECT_EQ(reply->Json()["code"], "request-timeout");
    EXPECT_FALSE(reply->KeepAlive);
}

// Plain HTTP, a byte every gap until the service closes the connection or
// every byte is sent; then what the service wrote until it closed.
std::string Trickle(uint16_t port, const std::string &bytes, std::chrono::milliseconds gap)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure the returned text "not connected" carries no status line, so the caller's prefix
    // check fails.
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return "not connected";
    }
    std::string received;
    pollfd watched{fd, POLLIN, 0};
    // After each byte, poll waits up to gap for the socket to become readable. Any non-zero result
    // (data, hang-up, or -1 on error) stops the sending, so bytes are not pushed into a connection
    // the service has already answered.
    for (size_t at = 0; at < bytes.size(); ++at) {
        if (send(fd, bytes.data() + at, 1, MSG_NOSIGNAL) != 1 ||
            poll(&watched, 1, static_cast<int>(gap.count())) != 0)
            break; // the service answered or closed
    }
    char buffer[4096];
    // Collects everything until the peer closes (recv returns 0), recv fails, or ten seconds pass
    // with nothing to read. That keeps the test from hanging on a service that never closes.
    while (poll(&watched, 1, 10000) > 0) {
        const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0)
            break;
        received.append(buffer, static_cast<size_t>(count));
    }
    close(fd);
    return received;
}

// A byte every 300 ms never makes the connection idle; RequestTime ends it
// with 408, and a request complete in time is answered.
TEST_F(HttpsListenerTest, ARequestNotCompleteWithinRequestTimeIsAnswered408)
{
    // Plain HTTP lets Trickle send raw bytes without TLS. The idle time of one second exceeds both
    // gaps, so idleness never ends a case; only the two-second RequestTime can.
    THttpsListenerSettings settings = Settings();
    settings.Plain = true;
    settings.Certificate.clear();
    settings.PrivateKey.clear();
    settings.RequestIdleTime = std::chrono::seconds(1);
    settings.RequestTime = std::chrono::seconds(2);
    Start(settings);
    struct {
        const char *name;
        std::string request;
        std::chrono::milliseconds gap;
        const char *statusLine;
        const char *said; // in the body
    } cases[] = {
        {"trickling past the time", "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n",
         std::chrono::milliseconds(300), "HTTP/1.1 408 ", "within RequestSeconds"},
        {"slow but in time", "GET /health HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
         std::chrono::milliseconds(20), "HTTP/1.1 200 ", ""},
    };
    // First case: 41 bytes at 300 ms each would take about 12 s, so RequestTime cuts it off after
    // about 2 s with 408. Second case: 52 bytes at 20 ms take about 1 s and finish in time. Its
    // Connection: close makes the service close after answering, which ends Trickle's read.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        const std::string answer = Trickle(Port(), c.request, c.gap);
        // rfind with position 0 matches only at the start, so this checks that the answer begins
        // with the status line. The 200 case expects an empty body text, which every answer
        // contains.
        EXPECT_EQ(answer.rfind(c.statusLine, 0), 0u) << answer;
        EXPECT_NE(answer.find(c.said), std::string::npos) << answer;
        // Only the 408 case checks elapsed time, confirming that the request deadline fired rather
        // than anything earlier.
        if (std::string(c.statusLine).find("408") != std::string::npos) {
            EXPECT_GE(std::chrono::steady_clock::now() - start, settings.RequestTime);
        }
    }
}

TEST_F(HttpsListenerTest, BrokenRequestsAreAnsweredAndTheNextClientServed)
{
    // A one-second idle time makes the row whose body never arrives finish in about a second.
    THttpsListenerSettings settings = Settings();
    settings.RequestIdleTime = std::chrono::seconds(1);
    Start(settings);
    // Chunks of 16 KiB up to the body's limit, then the head of one more:
    // every byte is read before the limit is crossed.
    std::string chunked = "POST /v1/keys HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Adds 16 KiB chunks (0x4000 = 16384 bytes) while the total is below MaxHttpBodyBytes, so the
    // chunks reach at least the limit. The final "1\r\n" announces one more byte, which has to
    // cross it.
    for (size_t sent = 0; sent < MaxHttpBodyBytes; sent += 0x4000)
        chunked += "4000\r\n" + std::string(0x4000, 'x') + "\r\n";
    chunked += "1\r\n";
    struct TRow {
        const char *What;
        std::string Bytes;
        unsigned Status;
        const char *Code;
    };
    // The first row declares 100 bytes but sends the 15-byte {"room": "206"}. The third row's
    // request line has no line end and alone exceeds MaxHttpHeaderBytes.
    const TRow rows[] = {
        // The rest of the body never comes: the idle rule ends the wait.
        {"a body declared larger than it is",
         "POST /v1/keys HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\n{\"room\": \"206\"}", 408,
         "request-timeout"},
        {"a chunked body over the limit", chunked, 413, "body-too-large"},
        {"a request line over the head's limit", "GET /" + std::string(MaxHttpHeaderBytes, 'a'),
         431, "header-too-large"},
        {"a chunk size that is no number",
         "POST /v1/keys HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400,
         "malformed-request"},
    };
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.What);
        const std::optional<THttpReply> reply = SendRaw(Port(), row.Bytes);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Status, row.Status);
        EXPECT_EQ(reply->ContentType, "application/problem+json");
        EXPECT_EQ(reply->Json()["code"], row.Code);
        EXPECT_FALSE(reply->KeepAlive);
        // After each broken request, a fresh client must still get a healthy answer, so the
        // failure stayed on its own connection.
        EXPECT_EQ(Call(Port(), Get("/health")).Status, 200u);
    }
}

// Request i follows i % 3. With 0 it asks /health (200); with 1 it asks a missing path with the
// token (404); with 2 it asks a missing path without credentials (401). For count 40 the last
// request, i = 39, is a /health that closes the connection.
TEST_F(HttpsListenerTest, PipelinedRequestsAreAnsweredInTheirOrder)
{
    Start();
    // Sent in one write without waiting: answered one at a time, in order,
    // the last closing the connection.
    constexpr int count = 40;
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        bytes += "GET " + std::string(i % 3 == 0 ? "/health" : "/v1/n" + std::to_string(i)) +
                 " HTTP/1.1\r\nHost: a\r\n";
        if (i % 3 == 1)
            bytes += "Authorization: Bearer " + Token + "\r\n";
        bytes += i == count - 1 ? "Connection: close\r\n\r\n" : "\r\n";
    }
    const std::vector<THttpReply> replies = SendRawReadingAll(Port(), bytes);
    // Exactly one reply per request: nothing is dropped or merged in the pipeline.
    ASSERT_EQ(replies.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        const THttpReply &reply = replies[static_cast<size_t>(i)];
        switch (i % 3) {
        case 0:
            EXPECT_EQ(reply.Status, 200u);
            break;
        case 1:
            EXPECT_EQ(reply.Status, 404u);
            // The 404 detail names the request's own path, proving each reply matches its
            // request's position.
            EXPECT_EQ(reply.Json()["detail"], "the API has no resource /v1/n" + std::to_string(i));
            break;
        default:
            EXPECT_EQ(reply.Status, 401u);
        }
        // Every reply keeps the connection open except the last, which answers Connection: close.
        EXPECT_EQ(reply.KeepAlive, i != count - 1);
    }
    // The listener still serves a new connection once the pipelined one has closed.
    EXPECT_EQ(Call(Port(), Get("/health")).Status, 200u);
}

TEST_F(HttpsListenerTest, ClientGivingUpInTheHandshakeHarmsNoOther)
{
    Start();
    // The false pass gives up part-way through the client's first handshake message; the true pass
    // gives up after sending all of it.
    for (const bool wholeHello : {false, true}) {
        SCOPED_TRACE(wholeHello ? "after its first message" : "in its first message");
        // Open while it gives up: the handshake of another client.
        asio::io_context io;
        boost::asio::ssl::context context(boost::asio::ssl::context::tls_client);
        boost::asio::ssl::stream<asio::ip::tcp::socket> other(io, context);
        // The other client's TCP connection opens before the abandoning client starts, so both are
        // in flight at once.
        other.next_layer().connect({asio::ip::make_address("127.0.0.1"), Port()});
        // SO_RCVTIMEO makes the blocking reads below fail after ten seconds rather than hang.
        const timeval limit{10, 0}; // a service that never answers fails the test
        setsockopt(other.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit,
                   sizeof limit);
        AbandonHandshake(Port(), wholeHello);
        other.handshake(boost::asio::ssl::stream_base::client);
        http::write(other, Get("/health"));
        boost::beast::flat_buffer buffer;
        THttpResponse answer;
        http::read(other, buffer, answer);
        EXPECT_EQ(answer.result_int(), 200u);
        EXPECT_EQ(Call(Port(), Get("/health")).Status, 200u);
    }
    // Neither abandoned handshake produced a log line.
    EXPECT_TRUE(Logged().empty());
}

// With two requests allowed per client per minute, the third /health on the same connection is
// refused. Health checks count toward the share.
TEST_F(HttpsListenerTest, RequestsOverTheMinuteShareAreAnswered429)
{
    THttpsListenerSettings settings = Settings();
    settings.MaxClientRequestsPerMinute = 2;
    Start(settings);
    const std::vector<THttpReply> replies =
        CallKeepingAlive(Port(), {Get("/health"), Get("/health"), Get("/health")});
    EXPECT_EQ(replies[0].Status, 200u);
    EXPECT_EQ(replies[1].Status, 200u);
    EXPECT_EQ(replies[2].Status, 429u);
    EXPECT_EQ(replies[2].Json()["code"], "too-many-requests");
}

TEST_F(HttpsListenerTest, PlainHttpOnlyOnLoopback)
{
    THttpsListenerSettings settings = Settings();
    settings.Plain = true;
    settings.Certificate.clear();
    settings.PrivateKey.clear();
    struct TRow {
        const char *Address; // empty: every address
        bool Starts;
    };
    const TRow rows[] = {{"", false}, {"0.0.0.0", false}, {"::", false}, {"127.0.0.1", true}};
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.Address);
        // An empty string maps to no address at all, rather than to a parsed one.
        settings.Address = row.Address[0] ? TNetAddress::Parse(row.Address) : std::nullopt;
        // Destroys the previous listener before each Start, so every row starts from no listener.
        Listener.reset();
        if (!row.Starts) {
            try {
                Start(settings);
                ADD_FAILURE() << "plain HTTP started";
            } catch (const std::runtime_error &error) {
                EXPECT_NE(std::string(error.what()).find("ListenAddress"), std::string::npos);
            }
            continue;
        }
        Start(settings);
        EXPECT_EQ(Call(Port(), Get("/health"), false).Status, 200u);
    }
}

TEST_F(HttpsListenerTest, KeyFileOthersCanReadIsRefusedWithTheFix)
{
    // 0640 and 0660 give the group read access, 0604 others read, 0602 others write. Each must be
    // refused with an error naming the key's path and "chmod 600".
    for (const mode_t mode : {0640, 0604, 0660, 0602}) {
        SCOPED_TRACE(mode);
        chmod(Certificate.PrivateKey.c_str(), mode);
        try {
            Start();
            ADD_FAILURE() << "started with a key file of mode " << mode;
        } catch (const std::runtime_error &error) {
            const std::string text = error.what();
            EXPECT_NE(text.find(Certificate.PrivateKey), std::string::npos) << text;
            EXPECT_NE(text.find("chmod 600"), std::string::npos) << text;
        }
        Listener.reset();
    }
    // 0400, readable by the owner only, is accepted.
    chmod(Certificate.PrivateKey.c_str(), 0400);
    Start();
    EXPECT_EQ(Call(Port(), Get("/health")).Status, 200u);
    // Restores the owner-only read-write mode, so later tests that share the key can still start.
    chmod(Certificate.PrivateKey.c_str(), 0600);
}

// Both a path to a file that does not exist and an empty certificate path make Start throw.
TEST_F(HttpsListenerTest, CertificateThatDoesNotReadIsRefused)
{
    THttpsListenerSettings settings = Settings();
    settings.Certificate = Folder->Path() + "missing.pem";
    EXPECT_THROW(Start(settings), std::runtime_error);
    settings = Settings();
    settings.Certificate.clear();
    EXPECT_THROW(Start(settings), std::runtime_error);
}

TEST(HttpClients, TokensAndTheirLines)
{
    const std::string token = NewClientToken();
    // 32 bytes encode to ceil(32 × 4 / 3) = 43 base64url characters when the padding is dropped.
    EXPECT_EQ(token.size(), 43u); // 32 bytes in base64url, unpadded
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                      "0123456789-_"),
              std::string::npos);
    // Two calls differ, so tokens are not fixed values.
    EXPECT_NE(NewClientToken(), token);
    // SHA-256 of "abc".
    EXPECT_EQ(ClientLine("Cloud", "abc"),
              "Cloud=sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Refused lines: a digest without the "sha256:" prefix, a digest too short, and one with
    // non-hex characters.
    const std::pair<std::string, std::string> bad[] = {
        {"Cloud", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"Cloud", "sha256:ba78"},
        {"Cloud", "sha256:zz7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const auto &line : bad) {
        SCOPED_TRACE(line.second);
        EXPECT_THROW(THttpClients({line}), std::runtime_error);
    }
    // Authenticate returns the client's name for its token, and nullopt for a token one character
    // off.
    const THttpClients clients({{"Cloud", TokenDigestText("abc")}});
    EXPECT_EQ(clients.Authenticate("Bearer abc"), "Cloud");
    EXPECT_EQ(clients.Authenticate("Bearer abd"), std::nullopt);
}

} // namespace

// A full queue of one: a known client's request takes the place of a
// newcomer's, as the known client ranks before the newcomers (counted
// together, they have had more in the last minute); the newcomer's request is
// answered 503 as one that finds the queue full, and the others are served.
TEST_F(HttpsListenerTest, ARequestPutOutOfAFullQueueIsAnswered503)
{
    // One worker and a queue of one make the queue full after two requests. Plain HTTP lets each
    // client socket come from its own loopback address, so the listener sees them as different
    // clients.
    THttpsListenerSettings settings = Settings();
    settings.Plain = true;
    settings.Certificate.clear();
    settings.PrivateKey.clear();
    settings.Workers = 1;
    settings.QueueLength = 1;
    std::mutex lock;
    std::condition_variable changed;
    bool hold = false; // requests wait until let go
    int begun = 0;
    // Built without the API, so every request reaches this handler. The handler counts each start
    // in begun and blocks while hold is true, letting the test pin the single worker.
    Listener = std::make_unique<THttpsListener>([&](const THttpRequest &, const TNetAddress &) {
        return TRoutedHttpRequest{std::nullopt, [&](TRequestContext &) {
                                      std::unique_lock<std::mutex> held(lock);
                                      ++begun;
                                      changed.notify_all();
                                      changed.wait(held, [&] { return !hold; });
                                      return JsonResponse(200, {{"served", true}}, false);
                                  }};
    });
    Listener->Start(0, settings);
    const std::string request = "GET /v1/x HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    const auto statusLine = [](const TExchange &exchange) {
        return exchange.Received.substr(0, exchange.Received.find("\r\n"));
    };
    // The desk is served once: known from then on.
    EXPECT_EQ(statusLine(Exchange(Port(), request, std::chrono::seconds(10), false, "127.0.0.3")),
              "HTTP/1.1 200 OK");
    {
        std::lock_guard<std::mutex> held(lock);
        hold = true;
    }
    // A newcomer's request holds the worker, another newcomer's fills the queue.
    TClientSocket working(Port(), "127.0.0.4"), waiting(Port(), "127.0.0.2");
    working.Send(request);
    {
        std::unique_lock<std::mutex> held(lock);
        // begun reaching 2 means the newcomer's request from .4 now occupies the worker. Only then
        // is the second newcomer sent, so it lands in the queue rather than the worker.
        ASSERT_TRUE(changed.wait_for(held, std::chrono::seconds(10), [&] { return begun == 2; }));
    }
    waiting.Send(request);
    // Waits until the service has read the waiting request, so it already holds the one queue
    // place when the desk's request arrives.
    ASSERT_TRUE(waiting.ReadByService(std::chrono::seconds(10)));
    // The desk ranks before the newcomer in the queue, so its request takes the newcomer's place
    // and the newcomer's is put out.
    TClientSocket desk(Port(), "127.0.0.3");
    desk.Send(request);

    // The request put out of the queue is answered 503 "service-busy" and its connection closed,
    // while the worker is still held.
    const TExchange putOut = waiting.Finish(std::chrono::seconds(10));
    EXPECT_EQ(statusLine(putOut), "HTTP/1.1 503 Service Unavailable");
    EXPECT_NE(putOut.Received.find("service-busy"), std::string::npos) << putOut.Received;
    EXPECT_TRUE(putOut.Closed);
    {
        // Releasing hold lets the held request finish. The worker then takes the desk's queued
        // request, so both end with 200.
        std::lock_guard<std::mutex> held(lock);
        hold = false;
    }
    changed.notify_all();
    EXPECT_EQ(statusLine(working.Finish(std::chrono::seconds(10))), "HTTP/1.1 200 OK");
    EXPECT_EQ(statusLine(desk.Finish(std::chrono::seconds(10))), "HTTP/1.1 200 OK");
    // The refusal is logged with the put-out client's address and the queue length of 1.
    EXPECT_TRUE(Contains(Logged(), "拒绝请求: 127.0.0.2, 等待处理的请求已满1个(RequestQueueLength)"));
}
