/*
 * Turns the bytes of the PMS link into key-link records and routes them. TFrontEnd accepts each
 * connection, closing any earlier link still open, and gives it a TLinkReader, which feeds the
 * bytes to a TKeyLinkReader and passes each finished event to Take. Take checks the link's
 * per-minute bound and the server's per-client share. It answers link records at once through
 * LinkHandler_, and wraps key records in a TKeyRequest that is submitted in the lane the router
 * chose. The TKeyRequest runs its handler on a worker in Serve and writes the reply in Answer.
 * Start builds the front end before the server, and Stop destroys the server first, so the front
 * end outlives every call the server makes into it.
 */
#include "KeyLinkListenerUnit.h"

#include "ListenSocketUnit.h"
#include "TcpServerUnit.h"
#include "TextUnit.h"

// Everything but the handling of key records runs on the server's I/O
// thread: taking the link (and replacing the one before), reading records,
// answering the link's own, and writing every answer with its log line.
class TKeyLinkListener::TFrontEnd final : public TServerFrontEnd {
public:
    // Settings_ is held by value, so the settings passed to Start need not outlive the listener.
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

    // One link's records in the minute that began with the first of them.
    struct TLinkMinute {
        // When the current window began: the time of the first record counted in it, not the start
        // of a clock minute.
        std::chrono::steady_clock::time_point Start;
        // False before the first record and again after Count resets the window, so the next
        // record starts a new one.
        bool Running = false;
        size_t Records = 0;
        size_t Unlogged = 0;      // handled but not logged, over the budget
        size_t UnloggedAlive = 0; // of them keep-alives (LA)
    };

    void Log(const std::string &line) const
    {
        if (Settings_.Log)
            Settings_.Log(line);
    }

    // The text is flattened to one line before it is cut to LogRecordBytes, so a record's log
    // entry never spans lines.
    std::string Logged(const std::string &text) const
    {
        return LoggedRequestText(OneLineText(text), Settings_.LogRecordBytes);
    }

    // When Settings_.Clock is set it replaces the steady clock, and the windows in Count follow
    // it.
    std::chrono::steady_clock::time_point Now() const
    {
        return Settings_.Clock ? Settings_.Clock() : std::chrono::steady_clock::now();
    }

    void Take(TServerConnection &connection, TKeyLinkReader::TEvent &event, TLinkMinute &minute);
    // Counts the record against its link's minute: false when it is over the
    // link's bound and the link has been closed. logged: within the budget.
    bool Count(TServerConnection &connection, const TKeyLinkReader::TEvent &event,
               TLinkMinute &minute, bool &logged);
    // The summary of the records counted and not logged, if any.
    void SumUp(const TServerConnection &connection, TLinkMinute &minute) const;
    void Send(TServerConnection &connection, const TKeyLinkReply &reply,
              const std::string &recordText, bool logged) const;
    static std::string Why(const TCloseReason &reason);

    const TKeyLinkListener &Owner_;
    const TKeyLinkListenerSettings Settings_;
    // A weak reference: once the server drops the connection, lock() yields null and Accepted has
    // nothing to close.
    std::weak_ptr<TServerConnection> Link_; // the PMS's link; I/O thread only
};

// Records as the bytes of one link bring them.
class TKeyLinkListener::TFrontEnd::TLinkReader final : public TConnectionProtocol {
public:
    TLinkReader(TFrontEnd &frontEnd, TServerConnection &connection)
        : FrontEnd_(frontEnd), Connection_(connection)
    {
    }

    // One chunk may complete several events. Open is checked before each one because Take can
    // close the link, for example when Count finds the link over its bound. The rest of that chunk
    // is then dropped. The result tells whether the connection is still open afterwards.
    bool Received(std::string_view bytes) override
    {
        for (TKeyLinkReader::TEvent &event : Reader_.Add(bytes)) {
            if (!Connection_.Open())
                return false;
            FrontEnd_.Take(Connection_, event, Minute_);
        }
        return Connection_.Open();
    }

    // True while a record is open between STX and ETX, or stray bytes are held; these are what
    // Idle gives up.
    bool Unfinished() const override { return Reader_.Pending(); }

    // A record begun and left unfinished is given up; the link stays.
    void Idle() override
    {
        for (const TKeyLinkReader::TEvent &event : Reader_.Abandon())
            FrontEnd_.Log("钥匙链路跳过: " + event.Fault + ": " + FrontEnd_.Logged(event.Text));
    }

    // SumUp runs first, so the count of records not logged is written before the line that reports
    // the close.
    void Closing(const TCloseReason &reason) override
    {
        FrontEnd_.SumUp(Connection_, Minute_);
        FrontEnd_.Log("钥匙链路: " + Connection_.Client().ToString() + "的连接已关闭(" +
                      Why(reason) + ")");
    }

private:
    TFrontEnd &FrontEnd_;
    TServerConnection &Connection_;
    TKeyLinkReader Reader_;
    TLinkMinute Minute_;
};

// What the handler of a key record has of its link, and whether it began.
class TKeyLinkListener::TFrontEnd::TWork final : public TKeyLinkWork {
public:
    // Begin stores the context's verdict in Begun, so that TKeyRequest can tell afterwards whether
    // the work started.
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
                std::function<TKeyLinkReply(TKeyLinkWork &)> handle, bool logged)
        : FrontEnd_(frontEnd), Record_(std::move(record)), Handle_(std::move(handle)),
          Logged_(logged)
    {
    }

    // Runs on a worker. Any exception from the handler becomes a reply with no records and a
    // Skipped reason, so Answer still has something to send. If the handler never called Begin, or
    // Begin returned false, Begun_ stays false and Answer writes nothing.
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
        if (!Begun_ && Logged_)
            FrontEnd_.Log("钥匙链路跳过: 连接已关闭, 不再处理: " +
                          FrontEnd_.Logged(Record_.Text()));
    }

    // There are three cases. If the work never began, nothing is sent and Serve has already logged
    // it. If the link is open, the reply is sent. If the link has closed since, each reply record
    // that could not be sent is logged, but only for a record within the log budget.
    void Answer(TServerConnection &connection) override
    {
        if (!Begun_)
            return;
        if (connection.Open()) {
            FrontEnd_.Send(connection, Reply_, Record_.Text(), Logged_);
            return;
        }
        if (!Logged_)
            return;
        for (const TKeyLinkRecord &record : Reply_.Records)
            FrontEnd_.Log("钥匙链路: 连接已关闭, 回答未发送: " + FrontEnd_.Logged(record.Text()));
    }

    // The link stays: the record is skipped as one that finds the queue full.
    void PutOut(TServerConnection &) override
    {
        if (Logged_)
            FrontEnd_.Log("钥匙链路跳过: 等待处理的记录已满" +
                          std::to_string(FrontEnd_.Settings_.QueueLength) +
                          "个: " + FrontEnd_.Logged(Record_.Text()));
    }

    void Dropped() override
    {
        if (Logged_)
            FrontEnd_.Log("钥匙链路跳过: 服务停止: " + FrontEnd_.Logged(Record_.Text()));
    }

private:
    const TFrontEnd &FrontEnd_;
    const TKeyLinkRecord Record_;
    const std::function<TKeyLinkReply(TKeyLinkWork &)> Handle_;
    TKeyLinkReply Reply_;
    bool Begun_ = false;
    const bool Logged_;
};

// Example: the PMS reconnects from a new address while the old link is still open. The old link is
// closed with a front-end reason naming the new client, and its Closing line shows that text
// through Why. Link_ then points at the new connection. shared_from_this requires the connection
// to be owned by a shared_ptr.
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

// Example with a link bound of 100 and a log budget of 20. Records 1 to 20 of a window are logged.
// Records 21 to 100 are handled but only counted in Unlogged, with LA keep-alives counted apart.
// Record 101 closes the link and is not handled. The first record that arrives a minute or more
// after Start first writes the summary, then begins a new window.
bool TKeyLinkListener::TFrontEnd::Count(TServerConnection &connection,
                                        const TKeyLinkReader::TEvent &event, TLinkMinute &minute,
                                        bool &logged)
{
    const auto now = Now();
    if (minute.Running && now - minute.Start >= std::chrono::minutes(1)) {
        SumUp(connection, minute);
        minute = {};
    }
    if (!minute.Running) {
        minute.Running = true;
        minute.Start = now;
    }
    // The counter is raised before the comparison, so the record that crosses the bound is the one
    // refused.
    if (++minute.Records > Settings_.MaxLinkRecordsPerMinute) {
        connection.Close({TCloseReason::TKind::FrontEnd,
                          "1分钟内收到的记录超过" +
                              std::to_string(Settings_.MaxLinkRecordsPerMinute) + "个"});
        return false;
    }
    logged = minute.Records <= Settings_.LogRecordsPerMinute;
    if (!logged) {
        ++minute.Unlogged;
        if (event.Record && event.Record->Type == "LA")
            ++minute.UnloggedAlive;
    }
    return true;
}

// Does nothing when every record was logged. The counters are zeroed so that a later Closing does
// not repeat the same summary.
void TKeyLinkListener::TFrontEnd::SumUp(const TServerConnection &connection,
                                        TLinkMinute &minute) const
{
    if (minute.Unlogged == 0)
        return;
    Log("钥匙链路: " + connection.Client().ToString() + "在1分钟内另有" +
        std::to_string(minute.Unlogged) + "个记录未逐一记录(其中" +
        std::to_string(minute.UnloggedAlive) + "个LA)");
    minute.Unlogged = 0;
    minute.UnloggedAlive = 0;
}

// The steps run in a fixed order: the link bound (which may close the link), the server's
// per-client share, malformed events, then routing. A malformed event still uses up both the link
// count and the share.
void TKeyLinkListener::TFrontEnd::Take(TServerConnection &connection, TKeyLinkReader::TEvent &event,
                                       TLinkMinute &minute)
{
    bool logged = true;
    if (!Count(connection, event, minute, logged))
        return;
    // Only the first refusal is logged; RefusedAgain stays silent, so a flooding PMS costs one log
    // line.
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
        if (logged)
            Log("钥匙链路跳过: " + event.Fault + ": " + Logged(event.Text));
        return;
    }
    if (logged)
        Log("钥匙链路收到: " + Logged(event.Text));
    // The router runs here on the I/O thread. If it throws, the record is answered at once with a
    // Skipped reason and never reaches a worker. The record is moved into the request; event.Text
    // stays intact for the log.
    if (Owner_.IsKeyRecord_(*event.Record)) {
        TRoutedKeyRecord routed;
        try {
            routed = Owner_.KeyRouter_(*event.Record, connection.Client());
        } catch (const std::exception &error) {
            Send(connection, {{}, false, OneLineText(error.what())}, event.Text, logged);
            return;
        }
        auto request = std::make_shared<TKeyRequest>(*this, std::move(*event.Record),
                                                     std::move(routed.Handle), logged);
        // Submit returns false when the queue is full; the record is then logged here as skipped.
        if (!connection.Submit(std::move(request), routed.Lane) && logged)
            Log("钥匙链路跳过: 等待处理的记录已满" + std::to_string(Settings_.QueueLength) +
                "个: " + Logged(event.Text));
        return;
    }
    // Link records are handled inline on the I/O thread. Any exception becomes a Skipped reason,
    // and the reply still goes through Send.
    TKeyLinkReply reply;
    try {
        reply = Owner_.LinkHandler_(*event.Record);
    } catch (const std::exception &error) {
        reply.Skipped = OneLineText(error.what());
    } catch (...) {
        reply.Skipped = "处理失败";
    }
    Send(connection, reply, event.Text, logged);
}

// All of the reply's records are framed into one string and written once. A reply with no records
// writes an empty string. EndLink uses CloseAfterWrites, so the LE answer reaches the PMS before
// the link closes.
void TKeyLinkListener::TFrontEnd::Send(TServerConnection &connection, const TKeyLinkReply &reply,
                                       const std::string &recordText, bool logged) const
{
    if (logged && !reply.Skipped.empty())
        Log("钥匙链路跳过: " + reply.Skipped + ": " + Logged(recordText));
    // One write for the reply's records: a PMS that does not read loses the
    // link once they are all logged.
    std::string framed;
    for (const TKeyLinkRecord &record : reply.Records) {
        const std::string text = record.Text();
        if (logged)
            Log("钥匙链路发送: " + Logged(text));
        framed += KeyLinkStart + text + KeyLinkEnd;
    }
    connection.Write(std::move(framed));
    if (reply.EndLink)
        connection.CloseAfterWrites();
}

// Maps the close reason to the text of the log line. Front-end closes (from Accepted and Count)
// carry their whole text in Detail. The final return covers any kind the switch does not name.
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

// Wraps a plain key handler into a router that puts every key record in lane 0, so all key records
// are handled one at a time, in order. The inner lambda holds its own copy of the record, because
// the handler runs later on a worker.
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

// A call while the listener is already running is ignored, and its settings are not applied.
// MaxRecordsPerMinute becomes the server's per-client share for each minute.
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
    server.Clock = settings.Clock;
    server.Fault = settings.Fault;
    server.AlivePeriod = settings.AlivePeriod;
    server.Alive = settings.Alive;
    Server_ = StartListening<TTcpServer>(port, *FrontEnd_, port, std::move(server));
}

// The server is destroyed before the front end it calls into. A second call does nothing more,
// because both pointers are already empty.
void TKeyLinkListener::Stop()
{
    Server_.reset();
    FrontEnd_.reset();
}

bool TKeyLinkListener::Active() const { return Server_ != nullptr; }

// Returns 0 when the listener is not running.
uint16_t TKeyLinkListener::Port() const { return Server_ ? Server_->Port() : 0; }
