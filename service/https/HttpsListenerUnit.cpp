/*
 * Serves HTTP/1.1 connections for the TCP server core. TFrontEnd is made once per Start and
 * creates a TSession for each accepted connection. The session is shared by its TProtocol, which
 * the core calls with bytes, idle and overdue ticks and the close, and by any TRequest in flight.
 * A session decrypts through TTlsSession when TLS is on and parses its read-ahead into one request
 * at a time. It checks the client's share of the minute, routes the request and submits it; the
 * worker's answer returns through TRequest::Answer to Respond, which sends it and only then parses
 * further. Failures are answered as problems and end the connection.
 */
#include "HttpsListenerUnit.h"

#include <stdexcept>

#include "ListenSocketUnit.h"
#include "TcpServerUnit.h"
#include "TlsContextUnit.h"

namespace {

// Plain bytes read ahead of the request being served at most: a client that
// sends request after request without waiting for the answers loses its
// connection rather than filling the service's memory.
constexpr size_t MaxReadAheadBytes = 1 << 20;

// The first byte of every TLS connection: a handshake record.
constexpr char TlsHandshakeRecord = 0x16;

// Maps a Beast parse error to its answer: the body and head limits get 413 and 431 naming the
// limit, any other error gets 400 with the parser's message.
THttpProblem ParseProblem(const boost::system::error_code &error)
{
    if (error == http::error::body_limit)
        return {413, "body-too-large", "Request body too large",
                "a request body may hold " + std::to_string(MaxHttpBodyBytes) + " bytes at most"};
    if (error == http::error::header_limit)
        return {431, "header-too-large", "Request header too large",
                "a request head may hold " + std::to_string(MaxHttpHeaderBytes) + " bytes at most"};
    return {400, "malformed-request", "Malformed HTTP request", error.message()};
}

} // namespace

void CheckHttpsSettings(const THttpsListenerSettings &settings)
{
    // Plain HTTP needs an explicit loopback address; no address at all, which would mean every
    // interface, is refused as well.
    if (settings.Plain && (!settings.Address || !IsLoopback(*settings.Address)))
        throw std::runtime_error("Option.ini: HttpPlain=1 serves plain HTTP only for a proxy on "
                                 "this machine: set ListenAddress to 127.0.0.1 or ::1, or serve "
                                 "HTTPS with HttpCertificate and HttpPrivateKey");
    if (!settings.Plain && !settings.PrivateKey.empty())
        CheckPrivateKeyFile(settings.PrivateKey);
}

bool IsLoopback(const TNetAddress &address)
{
    if (address.IsV4())
        return address.Bytes()[0] == 127;
    for (size_t i = 0; i < 15; ++i)
        if (address.Bytes()[i] != 0)
            return false;
    return address.Bytes()[15] == 1;
}

class THttpsListener::TFrontEnd final : public TServerFrontEnd {
public:
    TFrontEnd(const TRequestRouter &router, const THttpsListenerSettings &settings)
        : Router_(router), Settings_(settings)
    {
        // One TLS context serves every connection of this front end; a bad certificate or key
        // throws here, and Start lets that through.
        if (!Settings_.Plain)
            Tls_ = std::make_unique<TTlsContext>(Settings_.Certificate, Settings_.PrivateKey);
    }

    std::unique_ptr<TConnectionProtocol> Accepted(TServerConnection &connection) override
    {
        // The session is shared: the protocol holds it for the connection's life, and each
        // TRequest holds it too, so a worker's answer still finds it.
        auto session = std::make_shared<TSession>(*this, connection);
        return std::make_unique<TProtocol>(session);
    }

    const THttpsListenerSettings &Settings() const { return Settings_; }

private:
    class TSession;

    // A request on its way to a worker and back with its answer.
    class TRequest final : public TServerRequest {
    public:
        TRequest(std::shared_ptr<TSession> session, TRoutedHttpRequest routed, bool keepAlive)
            : Session_(std::move(session)), Routed_(std::move(routed)), KeepAlive_(keepAlive)
        {
        }
        std::optional<size_t> Lane() const { return Routed_.Lane; }
        // A key given up while it waits for its encoder says why (503
        // stopping), as every request says what became of it.
        bool AnsweredWhenStopped() const override { return true; }
        void Serve(TRequestContext &context) override
        {
            Response_ = Routed_.Handle(context);
            // The connection is kept only if the client asked for it and the handler did not turn
            // it off.
            Response_->keep_alive(KeepAlive_ && Response_->keep_alive());
        }
        void Answer(TServerConnection &connection) override
        {
            if (!connection.Open())
                return;
            // No response here means Serve set none, as when Handle threw; this 500 also closes
            // the connection.
            if (!Response_)
                Response_ = ProblemResponse({500, "internal-error", "Internal error",
                                             "the service failed to handle the request; "
                                             "its log says why"},
                                            false);
            Session_->Respond(*Response_);
        }
        void PutOut(TServerConnection &connection) override
        {
            if (connection.Open())
                Session_->QueueFull();
        }

    private:
        std::shared_ptr<TSession> Session_;
        TRoutedHttpRequest Routed_;
        bool KeepAlive_;
        std::optional<THttpResponse> Response_;
    };

    // One connection: TLS, the HTTP framing, one request served at a time.
    // I/O thread only; the connection outlives every call made with it.
    class TSession : public std::enable_shared_from_this<TSession> {
    public:
        TSession(TFrontEnd &frontEnd, TServerConnection &connection)
            : FrontEnd_(frontEnd), Connection_(connection)
        {
            if (FrontEnd_.Tls_)
                Tls_ = std::make_unique<TTlsSession>(*FrontEnd_.Tls_);
        }

        bool Received(std::string_view bytes)
        {
            if (Ending_)
                return false;
            if (Tls_) {
                // A TLS client's first byte is a handshake record. Anything else, such as a plain
                // GET, gets a 400 written unencrypted straight to the connection, and Ending_
                // makes later bytes be ignored.
                if (!SawFirstByte_ && bytes.front() != TlsHandshakeRecord) {
                    // Plain HTTP on the TLS port: said plainly, once.
                    Tls_.reset();
                    Ending_ = true;
                    THttpResponse response =
                        ProblemResponse({400, "tls-required", "TLS required",
                                         "this port speaks HTTPS only; use https://"},
                                        false);
                    Counted(response);
                    Connection_.Write(MessageBytes(response));
                    Connection_.CloseAfterWrites();
                    return false;
                }
                SawFirstByte_ = true;
                std::string failure;
                // Decrypted bytes land in ReadAhead_; whatever TLS produced, such as handshake
                // replies or an alert, is written even when the session has just ended.
                const bool open = Tls_->Receive(bytes, ReadAhead_, failure);
                Connection_.Write(Tls_->TakeOutput());
                if (!open) {
                    // Its alert, if any, goes out first.
                    Ending_ = true;
                    Connection_.CloseAfterWrites();
                    return false;
                }
            } else {
                ReadAhead_.append(bytes);
            }
            // The cap counts plain bytes waiting behind the request being served; going over it
            // closes the connection with no answer.
            if (ReadAhead_.size() > MaxReadAheadBytes) {
                Connection_.Close({TCloseReason::TKind::FrontEnd, "too much read ahead"});
                return false;
            }
            ParseNext();
            return !Ending_;
        }

        // True while the session waits on the client, rather than on a worker or on its own close.
        bool Unfinished() const { return !Serving_ && !Ending_; }

        void Idle()
        {
            // With nothing of a request yet, the connection is closed quietly as an idle
            // keep-alive; a request left part-way gets 408 instead.
            if (!Begun_ && ReadAhead_.empty()) {
                Connection_.Close({TCloseReason::TKind::FrontEnd, "idle"});
                return;
            }
            Fail({408, "request-timeout", "Request timeout",
                  "the request was not complete within RequestIdleSeconds"});
        }

        void Overdue()
        {
            if (!Begun_ && ReadAhead_.empty()) {
                Connection_.Close({TCloseReason::TKind::FrontEnd, "idle"});
                return;
            }
            Fail({408, "request-timeout", "Request timeout",
                  "the request was not complete within RequestSeconds"});
        }

        void Closing() { Ending_ = true; }

        void Respond(THttpResponse &response)
        {
            // After Closing or a failure the answer is dropped, since the connection is going.
            if (Ending_)
                return;
            // Cleared before parsing resumes, so ParseNext may take the next pipelined request.
            Serving_ = false;
            const bool keepAlive = response.keep_alive();
            Counted(response);
            Send(MessageBytes(response));
            // A non-keep-alive answer ends the session; bytes pipelined after it are never parsed.
            if (!keepAlive) {
                End();
                return;
            }
            ParseNext();
        }

        // The request found the queue full, or gave its place in it to a
        // client ranking before this one: answered 503 and the connection
        // ended.
        void QueueFull()
        {
            const TListenerSettings &settings = FrontEnd_.Settings_;
            Serving_ = false;
            // Logged only when the connection's RefusalDue says so, naming the client and
            // RequestQueueLength.
            if (settings.Log && Connection_.RefusalDue())
                settings.Log("拒绝请求: " + Connection_.Client().ToString() +
                             ", 等待处理的请求已满" + std::to_string(settings.QueueLength) +
                             "个(RequestQueueLength)");
            Fail({503, "service-busy", "Service busy",
                  "the service has as many requests waiting as it takes (RequestQueueLength)"});
        }

    private:
        void Counted(const THttpResponse &response) const
        {
            if (FrontEnd_.Settings_.Answered)
                FrontEnd_.Settings_.Answered(response.result_int());
        }

        void Send(const std::string &bytes)
        {
            if (!Tls_) {
                Connection_.Write(bytes);
                return;
            }
            Tls_->Send(bytes);
            Connection_.Write(Tls_->TakeOutput());
        }

        void End()
        {
            Ending_ = true;
            // The TLS close_notify is queued before the close; CloseAfterWrites lets the answer
            // already written go out first.
            if (Tls_) {
                Tls_->Shutdown();
                Connection_.Write(Tls_->TakeOutput());
            }
            Connection_.CloseAfterWrites();
        }

        // The problem answered, and the connection closed after it: what the
        // client sends next cannot be told from the rest of this request.
        void Fail(const THttpProblem &problem)
        {
            THttpResponse response = ProblemResponse(problem, false);
            Counted(response);
            Send(MessageBytes(response));
            End();
        }

        void ParseNext()
        {
            // Loops so several pipelined requests in ReadAhead_ can be handled, stopping once one
            // is dispatched (Serving_) or the session ends.
            while (!Serving_ && !Ending_ && !ReadAhead_.empty()) {
                if (!Parser_) {
                    // Each request gets a fresh parser with the head and body limits that
                    // ParseProblem reports; eager lets one put() take the head and the body
                    // together.
                    Parser_.emplace();
                    Parser_->header_limit(static_cast<std::uint32_t>(MaxHttpHeaderBytes));
                    Parser_->body_limit(MaxHttpBodyBytes);
                    Parser_->eager(true);
                }
                boost::system::error_code error;
                const size_t used = Parser_->put(asio::buffer(ReadAhead_), error);
                // Consumed bytes are dropped from the front; Begun_ marks a request in progress,
                // which decides between a quiet close and a 408 in Idle and Overdue.
                ReadAhead_.erase(0, used);
                Begun_ = Begun_ || used > 0;
                // With need_more, the loop tries again on the rest when bytes were used, and
                // otherwise waits for more input.
                if (error == http::error::need_more) {
                    if (used == 0)
                        return;
                    continue;
                }
                if (error) {
                    Fail(ParseProblem(error));
                    return;
                }
                // Releasing the parser lets the next bytes start a new message.
                if (Parser_->is_done()) {
                    THttpRequest request = Parser_->release();
                    Parser_.reset();
                    Begun_ = false;
                    Dispatch(std::move(request));
                } else if (used == 0) {
                    return;
                }
            }
        }

        void Dispatch(THttpRequest request)
        {
            const THttpsListenerSettings &settings = FrontEnd_.Settings_;
            // Each complete request takes a share of the client's minute before routing. The first
            // refusal is logged and a repeated one is not; both get 429 with Retry-After 60 and
            // the close.
            switch (Connection_.TakeRequestShare()) {
            case TClientAdmission::TRequestVerdict::Taken:
                break;
            case TClientAdmission::TRequestVerdict::Refused:
                if (settings.Log)
                    settings.Log("拒绝请求: " + Connection_.Client().ToString() + ", 本分钟已有" +
                                 std::to_string(settings.MaxClientRequestsPerMinute) +
                                 "个请求(MaxClientRequestsPerMinute)");
                [[fallthrough]];
            case TClientAdmission::TRequestVerdict::RefusedAgain: {
                THttpResponse response =
                    ProblemResponse({429, "too-many-requests", "Too many requests",
                                     "this client has made its share of requests this minute "
                                     "(MaxClientRequestsPerMinute)"},
                                    false);
                response.set(http::field::retry_after, "60");
                Counted(response);
                Send(MessageBytes(response));
                End();
                return;
            }
            }
            const bool keepAlive = request.keep_alive();
            // The router runs here on the I/O thread and picks the lane; only its Handle runs on a
            // worker.
            auto work = std::make_shared<TRequest>(
                shared_from_this(), FrontEnd_.Router_(request, Connection_.Client()), keepAlive);
            const std::optional<size_t> lane = work->Lane();
            // Set before Submit so parsing stops while this request is out; a refused submit goes
            // through QueueFull, which clears it again.
            Serving_ = true;
            if (!Connection_.Submit(std::move(work), lane))
                QueueFull();
        }

    private:
        TFrontEnd &FrontEnd_;
        TServerConnection &Connection_;
        std::unique_ptr<TTlsSession> Tls_; // none: plain HTTP
        bool SawFirstByte_ = false;
        std::string ReadAhead_; // plain bytes not yet parsed
        std::optional<http::request_parser<http::string_body>> Parser_;
        bool Begun_ = false;   // the parser has taken bytes of the next request
        bool Serving_ = false; // a request is with the workers
        bool Ending_ = false;  // nothing more is read or answered
    };

    class TProtocol final : public TConnectionProtocol {
    public:
        explicit TProtocol(std::shared_ptr<TSession> session) : Session_(std::move(session)) {}
        bool Received(std::string_view bytes) override { return Session_->Received(bytes); }
        bool Unfinished() const override { return Session_->Unfinished(); }
        void Idle() override { Session_->Idle(); }
        void Overdue() override { Session_->Overdue(); }
        void Closing(const TCloseReason &) override { Session_->Closing(); }

    private:
        std::shared_ptr<TSession> Session_;
    };

    // A reference to the listener's router, which THttpsListener declares before its front end and
    // so keeps alive for as long.
    const TRequestRouter &Router_;
    const THttpsListenerSettings Settings_;
    std::unique_ptr<TTlsContext> Tls_; // none: plain HTTP
};

THttpsListener::THttpsListener(TRequestRouter router) : Router_(std::move(router)) {}

THttpsListener::~THttpsListener() { Stop(); }

void THttpsListener::Start(uint16_t port, const THttpsListenerSettings &settings)
{
    // A second Start while running does nothing, and its settings are ignored.
    if (Server_)
        return;
    CheckHttpsSettings(settings);
    FrontEnd_ = std::make_unique<TFrontEnd>(Router_, settings);
    // If listening fails the front end is dropped again, so no front end is left without a server.
    try {
        Server_ =
            StartListening<TTcpServer>(port, *FrontEnd_, port, ServerSettingsFor(settings, "连接"));
    } catch (...) {
        FrontEnd_.reset();
        throw;
    }
}

void THttpsListener::Stop()
{
    // The server goes first: its connections hold sessions that refer back to the front end.
    Server_.reset();
    FrontEnd_.reset();
}

bool THttpsListener::Active() const { return Server_ != nullptr; }

uint16_t THttpsListener::Port() const { return Server_ ? Server_->Port() : 0; }
