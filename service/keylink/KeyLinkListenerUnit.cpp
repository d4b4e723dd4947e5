#include "KeyLinkListenerUnit.h"

#include "ListenSocketUnit.h"
#include "TcpServerUnit.h"
#include "TextUnit.h"

// Everything but the handling of key records runs on the server's I/O
// thread: taking the link (and replacing the one before), reading records,
// answering the link's own, and writing every answer with its log line.
class TKeyLinkListener::TFrontEnd final : public TServerFrontEnd {
public:
    TFrontEnd(const TKeyLinkListener &owner, const TKeyLinkListenerSettings &settings)
        : Owner_(owner), Settings_(settings)
    {
    }

    // One link at a time: the PMS connecting again replaces its old link.
    std::unique_ptr<TConnectionProtocol> Accepted(TServerConnection &connection) override;

private:
    class TLinkReader;
    class TKeyRequest;
    class TWork;

    void Log(const std::string &line) const
    {
        if (Settings_.Log)
            Settings_.Log(line);
    }

    std::string Logged(const std::string &text) const
    {
        return LoggedRequestText(OneLineText(text), Settings_.LogRecordBytes);
    }

    void Take(TServerConnection &connection, TKeyLinkReader::TEvent &event);
    void Send(TServerConnection &connection, const TKeyLinkReply &reply,
              const std::string &recordText) const;
    static std::string Why(const TCloseReason &reason);

    const TKeyLinkListener &Owner_;
    const TKeyLinkListenerSettings Settings_;
    std::weak_ptr<TServerConnection> Link_; // the PMS's link; I/O thread only
};

// Records as the bytes of one link bring them.
class TKeyLinkListener::TFrontEnd::TLinkReader final : public TConnectionProtocol {
public:
    TLinkReader(TFrontEnd &frontEnd, TServerConnection &connection)
        : FrontEnd_(frontEnd), Connection_(connection)
    {
    }

    bool Received(std::string_view bytes) override
    {
        for (TKeyLinkReader::TEvent &event : Reader_.Add(bytes)) {
            if (!Connection_.Open())
                return false;
            FrontEnd_.Take(Connection_, event);
        }
        return Connection_.Open();
    }

    bool Unfinished() const override { return Reader_.Pending(); }

    // A record begun and left unfinished is given up; the link stays.
    void Idle() override
    {
        for (const TKeyLinkReader::TEvent &event : Reader_.Abandon())
            FrontEnd_.Log("钥匙链路跳过: " + event.Fault + ": " + FrontEnd_.Logged(event.Text));
    }

    void Closing(const TCloseReason &reason) override
    {
        FrontEnd_.Log("钥匙链路: " + Connection_.Client().ToString() + "的连接已关闭(" +
                      Why(reason) + ")");
    }

private:
    TFrontEnd &FrontEnd_;
    TServerConnection &Connection_;
    TKeyLinkReader Reader_;
};

// What the handler of a key record has of its link, and whether it began.
class TKeyLinkListener::TFrontEnd::TWork final : public TKeyLinkWork {
public:
    explicit TWork(TRequestContext &context) : Context_(context) {}
    bool Begin() override { return Begun = Context_.Begin(); }
    bool Stopping() const override { return Context_.Stopping(); }
    const TNetAddress &Client() const override { return Context_.Client(); }
    bool Begun = false;

private:
    TRequestContext &Context_;
};

// A key record on its way to a worker and back with its answer.
class TKeyLinkListener::TFrontEnd::TKeyRequest final : public TServerRequest {
public:
    TKeyRequest(const TFrontEnd &frontEnd, TKeyLinkRecord record,
                std::function<TKeyLinkReply(TKeyLinkWork &)> handle)
        : FrontEnd_(frontEnd), Record_(std::move(record)), Handle_(std::move(handle))
    {
    }

    void Serve(TRequestContext &context) override
    {
        TWork work(context);
        try {
            Reply_ = Handle_(work);
        } catch (const std::exception &error) {
            Reply_ = {{}, false, OneLineText(error.what())};
        } catch (...) {
            Reply_ = {{}, false, "处理失败"};
        }
        Begun_ = work.Begun;
        if (!Begun_)
            FrontEnd_.Log("钥匙链路跳过: 连接已关闭, 不再处理: " +
                          FrontEnd_.Logged(Record_.Text()));
    }

    void Answer(TServerConnection &connection) override
    {
        if (!Begun_)
            return;
        if (connection.Open()) {
            FrontEnd_.Send(connection, Reply_, Record_.Text());
            return;
        }
        for (const TKeyLinkRecord &record : Reply_.Records)
            FrontEnd_.Log("钥匙链路: 连接已关闭, 回答未发送: " + FrontEnd_.Logged(record.Text()));
    }

    void Dropped() override
    {
        FrontEnd_.Log("钥匙链路跳过: 服务停止: " + FrontEnd_.Logged(Record_.Text()));
    }

private:
    const TFrontEnd &FrontEnd_;
    const TKeyLinkRecord Record_;
    const std::function<TKeyLinkReply(TKeyLinkWork &)> Handle_;
    TKeyLinkReply Reply_;
    bool Begun_ = false;
};

std::unique_ptr<TConnectionProtocol>
TKeyLinkListener::TFrontEnd::Accepted(TServerConnection &connection)
{
    const std::string client = connection.Client().ToString();
    if (const std::shared_ptr<TServerConnection> old = Link_.lock(); old && old->Open())
        old->Close({TCloseReason::TKind::FrontEnd, "由" + client + "的新连接取代"});
    Link_ = connection.shared_from_this();
    Log("钥匙链路: " + client + "已连接");
    return std::make_unique<TLinkReader>(*this, connection);
}

void TKeyLinkListener::TFrontEnd::Take(TServerConnection &connection, TKeyLinkReader::TEvent &event)
{
    switch (connection.TakeRequestShare()) {
    case TClientAdmission::TRequestVerdict::Taken:
        break;
    case TClientAdmission::TRequestVerdict::Refused:
        Log("钥匙链路跳过: 本分钟已有" + std::to_string(Settings_.MaxRecordsPerMinute) +
            "个记录(MaxClientRequestsPerMinute), 其余的不处理也不记录");
        return;
    case TClientAdmission::TRequestVerdict::RefusedAgain:
        return;
    }
    if (!event.Record) {
        Log("钥匙链路跳过: " + event.Fault + ": " + Logged(event.Text));
        return;
    }
    Log("钥匙链路收到: " + Logged(event.Text));
    if (Owner_.IsKeyRecord_(*event.Record)) {
        TRoutedKeyRecord routed;
        try {
            routed = Owner_.KeyRouter_(*event.Record, connection.Client());
        } catch (const std::exception &error) {
            Send(connection, {{}, false, OneLineText(error.what())}, event.Text);
            return;
        }
        auto request = std::make_shared<TKeyRequest>(*this, std::move(*event.Record),
                                                     std::move(routed.Handle));
        if (!connection.Submit(std::move(request), routed.Lane))
            Log("钥匙链路跳过: 等待处理的记录已满" + std::to_string(Settings_.QueueLength) +
                "个: " + Logged(event.Text));
        return;
    }
    TKeyLinkReply reply;
    try {
        reply = Owner_.LinkHandler_(*event.Record);
    } catch (const std::exception &error) {
        reply.Skipped = OneLineText(error.what());
    } catch (...) {
        reply.Skipped = "处理失败";
    }
    Send(connection, reply, event.Text);
}

void TKeyLinkListener::TFrontEnd::Send(TServerConnection &connection, const TKeyLinkReply &reply,
                                       const std::string &recordText) const
{
    if (!reply.Skipped.empty())
        Log("钥匙链路跳过: " + reply.Skipped + ": " + Logged(recordText));
    // One write for the reply's records: a PMS that does not read loses the
    // link once they are all logged.
    std::string framed;
    for (const TKeyLinkRecord &record : reply.Records) {
        const std::string text = record.Text();
        Log("钥匙链路发送: " + Logged(text));
        framed += KeyLinkStart + text + KeyLinkEnd;
    }
    connection.Write(std::move(framed));
    if (reply.EndLink)
        connection.CloseAfterWrites();
}

std::string TKeyLinkListener::TFrontEnd::Why(const TCloseReason &reason)
{
    using TKind = TCloseReason::TKind;
    switch (reason.Kind) {
    case TKind::PeerClosed:
        return "对方已关闭连接";
    case TKind::Broken:
        return "连接中断: " + reason.Detail;
    case TKind::WriteFailed:
        return "发送失败: " + reason.Detail;
    case TKind::NotReading:
        return "对方不接收回答";
    case TKind::Ended:
        return "链路结束";
    case TKind::Stopping:
        return "服务停止";
    case TKind::FrontEnd:
        return reason.Detail;
    case TKind::Fault:
        return "处理失败: " + OneLineText(reason.Detail);
    }
    return reason.Detail;
}

TKeyLinkListener::TKeyLinkListener(TIsKeyRecord isKeyRecord, TLinkHandler linkHandler,
                                   TKeyHandler keyHandler)
    : TKeyLinkListener(std::move(isKeyRecord), std::move(linkHandler),
                       TKeyRouter([keyHandler = std::move(keyHandler)](const TKeyLinkRecord &record,
                                                                       const TNetAddress &) {
                           return TRoutedKeyRecord{0, [keyHandler, record](TKeyLinkWork &work) {
                                                       return keyHandler(record, work);
                                                   }};
                       }))
{
}

TKeyLinkListener::TKeyLinkListener(TIsKeyRecord isKeyRecord, TLinkHandler linkHandler,
                                   TKeyRouter keyRouter)
    : IsKeyRecord_(std::move(isKeyRecord)), LinkHandler_(std::move(linkHandler)),
      KeyRouter_(std::move(keyRouter))
{
}

TKeyLinkListener::~TKeyLinkListener() { Stop(); }

void TKeyLinkListener::Start(uint16_t port, const TKeyLinkListenerSettings &settings)
{
    if (Server_)
        return;
    FrontEnd_ = std::make_unique<TFrontEnd>(*this, settings);
    TServerSettings server;
    server.Address = settings.Address;
    server.AllowedClients = settings.AllowedClients;
    server.MaxClientPerMinute = settings.MaxRecordsPerMinute;
    server.MinuteShareOf = "连接";
    server.IdleTime = settings.RecordIdleTime;
    server.RequestTime = settings.RecordTime;
    server.Workers = settings.Workers;
    server.QueueLength = settings.QueueLength;
    server.Log = settings.Log;
    server.Fault = settings.Fault;
    server.AlivePeriod = settings.AlivePeriod;
    server.Alive = settings.Alive;
    Server_ = StartListening<TTcpServer>(port, *FrontEnd_, port, std::move(server));
}

void TKeyLinkListener::Stop()
{
    Server_.reset();
    FrontEnd_.reset();
}

bool TKeyLinkListener::Active() const { return Server_ != nullptr; }

uint16_t TKeyLinkListener::Port() const { return Server_ ? Server_->Port() : 0; }
