#include "XmlListenerUnit.h"

#include "ListenSocketUnit.h"
#include "RequestFrameUnit.h"
#include "TcpServerUnit.h"

namespace {

// A request on its way to a worker and back with its answer.
class TXmlRequest final : public TServerRequest {
public:
    // refuse: turns the request's connection away as the full queue does.
    TXmlRequest(TRoutedXmlRequest routed, std::function<void(TServerConnection &)> refuse)
        : Routed_(std::move(routed)), Refuse_(std::move(refuse))
    {
    }

    std::optional<size_t> Lane() const { return Routed_.Lane; }

    void Serve(TRequestContext &context) override { Answer_ = Routed_.Handle(context); }

    void Answer(TServerConnection &connection) override
    {
        if (!Answer_) {
            connection.Close({TCloseReason::TKind::Ended, {}});
            return;
        }
        connection.Write(std::move(*Answer_));
        connection.CloseAfterWrites();
    }

    void PutOut(TServerConnection &connection) override { Refuse_(connection); }

private:
    TRoutedXmlRequest Routed_;
    std::function<void(TServerConnection &)> Refuse_;
    std::optional<std::string> Answer_; // nothing: none, or the handler threw
};

} // namespace

// The framing of one connection's request, up to its 0x00; nothing after it
// is read.
class TXmlListener::TFrontEnd final : public TServerFrontEnd {
public:
    TFrontEnd(const TRequestRouter &router, const TListenerSettings &settings)
        : Router_(router), Settings_(settings)
    {
    }

    std::unique_ptr<TConnectionProtocol> Accepted(TServerConnection &connection) override
    {
        return std::make_unique<TRequestReader>(*this, connection);
    }

private:
    class TRequestReader final : public TConnectionProtocol {
    public:
        TRequestReader(TFrontEnd &frontEnd, TServerConnection &connection)
            : FrontEnd_(frontEnd), Connection_(connection)
        {
        }

        bool Received(std::string_view bytes) override
        {
            switch (Frame_.Add(bytes)) {
            case TRequestFrame::TState::NeedMore:
                return true;
            case TRequestFrame::TState::TooLong:
                Connection_.Close({TCloseReason::TKind::FrontEnd, "request too long"});
                return false;
            case TRequestFrame::TState::Complete:
                Complete_ = true;
                FrontEnd_.Queue(Connection_, Frame_.Request());
                return false;
            }
            return false;
        }
        bool Unfinished() const override { return !Complete_; }
        void Idle() override { Connection_.Close({TCloseReason::TKind::FrontEnd, "idle"}); }

    private:
        TFrontEnd &FrontEnd_;
        TServerConnection &Connection_;
        TRequestFrame Frame_;
        bool Complete_ = false; // the request went to the queue: never idle
    };

    void Queue(TServerConnection &connection, const std::string &request)
    {
        auto routed =
            std::make_shared<TXmlRequest>(Router_(request, connection.Client()),
                                          [this](TServerConnection &putOut) { Refuse(putOut); });
        const std::optional<size_t> lane = routed->Lane();
        if (!connection.Submit(std::move(routed), lane))
            Refuse(connection);
    }

    // The queue is full: the connection is closed without an answer.
    void Refuse(TServerConnection &connection)
    {
        if (Settings_.Log && connection.RefusalDue())
            Settings_.Log("拒绝请求: " + connection.Client().ToString() + ", 等待处理的请求已满" +
                          std::to_string(Settings_.QueueLength) + "个(RequestQueueLength)");
        connection.Close({TCloseReason::TKind::FrontEnd, "queue full"});
    }

    const TRequestRouter &Router_;
    const TListenerSettings Settings_;
};

TXmlListener::TXmlListener(TRequestHandler handler)
    : Router_([handler = std::move(handler)](const std::string &request, const TNetAddress &) {
          return TRoutedXmlRequest{std::nullopt, [handler, request](TRequestContext &context) {
                                       return handler(request, context);
                                   }};
      })
{
}

TXmlListener::TXmlListener(TRequestRouter router) : Router_(std::move(router)) {}

TXmlListener::~TXmlListener() { Stop(); }

void TXmlListener::Start(uint16_t port, const TListenerSettings &settings)
{
    if (Server_)
        return;
    FrontEnd_ = std::make_unique<TFrontEnd>(Router_, settings);
    Server_ =
        StartListening<TTcpServer>(port, *FrontEnd_, port, ServerSettingsFor(settings, "请求"));
}

void TXmlListener::Stop()
{
    Server_.reset();
    FrontEnd_.reset();
}

bool TXmlListener::Active() const { return Server_ != nullptr; }

uint16_t TXmlListener::Port() const { return Server_ ? Server_->Port() : 0; }
