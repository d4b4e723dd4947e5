#include "HttpsClient.h"

#include <cstdlib>
#include <stdexcept>

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>

using asio::ip::tcp;
namespace ssl = boost::asio::ssl;

namespace {

// SO_RCVTIMEO makes every blocking read on this socket fail after 10 s instead of waiting forever,
// and that includes the reads inside a later TLS handshake; the setsockopt result is not checked.
void ReadTimeout(tcp::socket &socket)
{
    timeval limit{10, 0};
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

// Headers the response lacks come out as empty strings, so tests compare against "" for "not
// sent".
THttpReply ReplyOf(const THttpResponse &response)
{
    THttpReply reply;
    reply.Status = response.result_int();
    reply.ContentType = std::string(response[http::field::content_type]);
    reply.WwwAuthenticate = std::string(response[http::field::www_authenticate]);
    reply.SetCookie = std::string(response[http::field::set_cookie]);
    reply.IdempotentReplayed = std::string(response["Idempotent-Replayed"]);
    reply.Body = response.body();
    reply.KeepAlive = response.keep_alive();
    return reply;
}

ssl::context ClientContext()
{
    ssl::context context(ssl::context::tls_client);
    context.set_verify_mode(ssl::verify_none); // the test's own self-signed certificate
    return context;
}

template <class TStream>
std::optional<THttpReply> ReadReply(TStream &stream, boost::beast::flat_buffer &buffer)
{
    THttpResponse response;
    boost::system::error_code error;
    // Any read error gives nullopt: the end of the stream, the 10 s timeout, or an answer Beast
    // cannot parse. SendRawReadingAll relies on this to stop.
    http::read(stream, buffer, response, error);
    if (error)
        return std::nullopt;
    return ReplyOf(response);
}

} // namespace

THttpRequest Get(const std::string &target, const std::string &authorization)
{
    THttpRequest request(http::verb::get, target, 11);
    // Every request carries Host: localhost, and Authorization is set only when a non-empty value
    // is given, so the default makes an unauthenticated request.
    request.set(http::field::host, "localhost");
    if (!authorization.empty())
        request.set(http::field::authorization, authorization);
    return request;
}

THttpRequest Post(const std::string &target, const std::string &body,
                  const std::string &authorization)
{
    THttpRequest request = Get(target, authorization);
    request.method(http::verb::post);
    request.set(http::field::content_type, "application/json");
    request.body() = body;
    // prepare_payload sets Content-Length from the body; without it the service could not tell
    // where the JSON ends.
    request.prepare_payload();
    return request;
}

THttpRequest Delete(const std::string &target, const std::string &authorization)
{
    THttpRequest request = Get(target, authorization);
    request.method(http::verb::delete_);
    return request;
}

std::vector<THttpReply> CallKeepingAlive(uint16_t port, std::vector<THttpRequest> requests)
{
    asio::io_context io;
    ssl::context context = ClientContext();
    ssl::stream<tcp::socket> stream(io, context);
    stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    ReadTimeout(stream.next_layer());
    stream.handshake(ssl::stream_base::client);
    // One buffer serves the whole connection, so bytes read past one response stay in it for the
    // next read.
    boost::beast::flat_buffer buffer;
    std::vector<THttpReply> replies;
    for (THttpRequest &request : requests) {
        http::write(stream, request);
        std::optional<THttpReply> reply = ReadReply(stream, buffer);
        if (!reply)
            throw std::runtime_error("no answer to " + std::string(request.target()));
        replies.push_back(*reply);
    }
    return replies;
}

THttpReply Call(uint16_t port, THttpRequest request, bool tls)
{
    // A single TLS call is a keep-alive call with one request, taking its only reply.
    if (tls)
        return CallKeepingAlive(port, {std::move(request)}).front();
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    ReadTimeout(socket);
    http::write(socket, request);
    boost::beast::flat_buffer buffer;
    std::optional<THttpReply> reply = ReadReply(socket, buffer);
    if (!reply)
        throw std::runtime_error("no answer to " + std::string(request.target()));
    return *reply;
}

std::optional<THttpReply> SendRaw(uint16_t port, const std::string &bytes, bool tls)
{
    asio::io_context io;
    boost::beast::flat_buffer buffer;
    if (!tls) {
        tcp::socket socket(io);
        socket.connect({asio::ip::make_address("127.0.0.1"), port});
        ReadTimeout(socket);
        asio::write(socket, asio::buffer(bytes));
        return ReadReply(socket, buffer);
    }
    ssl::context context = ClientContext();
    ssl::stream<tcp::socket> stream(io, context);
    stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    ReadTimeout(stream.next_layer());
    stream.handshake(ssl::stream_base::client);
    // With no bytes the TLS connection is only opened and handshaken, and then whatever the
    // service sends before closing is read.
    if (!bytes.empty())
        asio::write(stream, asio::buffer(bytes));
    return ReadReply(stream, buffer);
}

std::vector<THttpReply> SendRawReadingAll(uint16_t port, const std::string &bytes)
{
    asio::io_context io;
    ssl::context context = ClientContext();
    ssl::stream<tcp::socket> stream(io, context);
    stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    ReadTimeout(stream.next_layer());
    stream.handshake(ssl::stream_base::client);
    asio::write(stream, asio::buffer(bytes));
    boost::beast::flat_buffer buffer;
    std::vector<THttpReply> replies;
    // Reads response after response until the first error, which the receive timeout guarantees
    // will come.
    while (std::optional<THttpReply> reply = ReadReply(stream, buffer))
        replies.push_back(*reply);
    return replies;
}

void AbandonHandshake(uint16_t port, bool wholeHello)
{
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    ReadTimeout(socket);
    // The client's first message as OpenSSL writes it, taken from a memory
    // pair rather than a socket so that it can be cut.
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    SSL *client = SSL_new(context);
    BIO *in = BIO_new(BIO_s_mem()), *out = BIO_new(BIO_s_mem());
    SSL_set_bio(client, in, out);
    // Over memory BIOs SSL_connect gets no reply, so it stops after writing the client's first
    // message into out; its result is ignored on purpose.
    SSL_connect(client);
    char *hello = nullptr;
    const long size = BIO_get_mem_data(out, &hello);
    // The bytes are sent before SSL_free, which also frees both BIOs that SSL_set_bio handed over,
    // and with them the memory hello points into. When wholeHello is false only the first 6 bytes
    // go out.
    asio::write(socket, asio::buffer(hello, wholeHello ? static_cast<size_t>(size) : 6));
    SSL_free(client);
    SSL_CTX_free(context);
    if (wholeHello) {
        // The service's first bytes: it is in the middle of the handshake.
        char reply[5];
        // A TLS record header is 5 bytes, so this blocks until the service has begun its answer;
        // the socket closes when the function returns.
        asio::read(socket, asio::buffer(reply));
    }
}

std::string HandshakeWithTls11(uint16_t port)
{
    asio::io_context io;
    ssl::context context(ssl::context::tls_client);
    context.set_verify_mode(ssl::verify_none);
    // OpenSSL 3 offers TLS 1.1 only at security level 0.
    SSL_CTX_set_security_level(context.native_handle(), 0);
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_VERSION);
    SSL_CTX_set_max_proto_version(context.native_handle(), TLS1_1_VERSION);
    ssl::stream<tcp::socket> stream(io, context);
    stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    ReadTimeout(stream.next_layer());
    boost::system::error_code error;
    stream.handshake(ssl::stream_base::client, error);
    return error ? error.message() : std::string();
}

TTestCertificate MakeTestCertificate(const std::string &dir)
{
    // dir is used as a prefix, so it must end with its separator.
    TTestCertificate made{dir + "cert.pem", dir + "key.pem"};
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-subj /CN=localhost -addext subjectAltName=DNS:localhost -days 2 -keyout '" +
        made.PrivateKey + "' -out '" + made.Certificate + "' 2>/dev/null";
    // Both paths are single-quoted for the shell, and a non-zero exit status of the command
    // throws.
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("openssl could not make a test certificate");
    chmod(made.PrivateKey.c_str(), 0600);
    return made;
}

std::string Basic(const std::string &user, const std::string &password)
{
    static constexpr char Alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string text = user + ":" + password;
    std::string encoded;
    for (size_t i = 0; i < text.size(); i += 3) {
        // Base64 in groups of three bytes, with '=' for the chars past the text's length. For
        // "ab:c" (4 bytes) the second group has i=3 and i*4/3=4 against a limit of 16/3=5. So c=0
        // and c=1 give letters and c=2 and c=3 give '=', making 8 chars with two pads.
        unsigned group = static_cast<unsigned char>(text[i]) << 16;
        if (i + 1 < text.size())
            group |= static_cast<unsigned char>(text[i + 1]) << 8;
        if (i + 2 < text.size())
            group |= static_cast<unsigned char>(text[i + 2]);
        for (size_t c = 0; c < 4; ++c)
            encoded += i * 4 / 3 + c <= text.size() * 4 / 3 ? Alphabet[(group >> (18 - 6 * c)) & 63]
                                                             : '=';
    }
    return "Basic " + encoded;
}
