#include "TcpServerUnit.h"

#include <algorithm>
#include <future>
#include <iostream>

#include <sys/resource.h>

#include "ListenSocketUnit.h"

using asio::ip::tcp;
using TClock = std::chrono::steady_clock;

namespace {

// Descriptors kept free of connections for the encoders' ports, Client.mdb,
// the log, Option.ini saves and the threads' own needs.
constexpr uint64_t DescriptorReserve = 64;

size_t ConnectionLimit(size_t configured)
{
    const uint64_t descriptors = RaiseOpenFileLimit();
    const uint64_t available =
        descriptors > 2 * DescriptorReserve ? descriptors - DescriptorReserve : descriptors / 2;
    return configured == 0 || configured > available ? static_cast<size_t>(available) : configured;
}

bool Every(const TServerConnection &) { return true; }

} // namespace

uint64_t RaiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur;
}

// What a worker's request has of its connection.
class TTcpServer::TContext final : public TRequestContext {
public:
    TContext(TTcpServer &server, TServerConnection &connection)
        : Server_(server), Connection_(connection)
    {
    }
    const TNetAddress &Client() const override { return Connection_.Client(); }
    bool Begin() override
    {
        if (!Begun_)
            Begun_ = Server_.Begin(Connection_);
        return Begun_;
    }
    bool Stopping() const override { return Server_.Stopping(); }
    bool Begun() const { return Begun_; }

private:
    TTcpServer &Server_;
    TServerConnection &Connection_;
    bool Begun_ = false;
};

TTcpServer::TTcpServer(TServerFrontEnd &frontEnd, uint16_t port, TServerSettings settings)
    : FrontEnd_(frontEnd), Settings_(std::move(settings)), Acceptor_(Io_), Retry_(Io_), Sweep_(Io_),
      AliveTimer_(Io_), Deadline_(Io_), BudgetTimer_(Io_),
      Admission_(Settings_.AllowedClients, ConnectionLimit(Settings_.MaxConnections),
                 Settings_.MaxClientConnections, Settings_.MaxClientPerMinute),
      Refusals_(Settings_.LogLinesPerMinute, Settings_.Log),
      Manager_([this](const TServerConnection &connection) { Released(connection); }),
      Queue_(Settings_.QueueLength)
{
    ListenOn(Acceptor_, Settings_.Address, port);
    Port_ = Acceptor_.local_endpoint().port();
    Accept();
    if (Settings_.IdleTime.count() > 0 || Settings_.RequestTime.count() > 0)
        SweepIdle();
    if (Settings_.Alive && Settings_.AlivePeriod.count() > 0)
        asio::post(Io_, [this] { KeepAlive(); });
    try {
        IoThread_ = std::thread(
            [this] { RunThroughFailures(Io_, [this](const std::string &what) { Fault(what); }); });
        for (size_t i = 0; i < std::max<size_t>(Settings_.Workers, 1); ++i)
            Workers_.emplace_back([this] {
                while (std::optional<std::shared_ptr<TQueued>> queued = Queue_.Pop()) {
                    if (ClientLeft(*(*queued)->Connection))
                        DropLeft(**queued);
                    else
                        Serve(**queued);
                }
            });
    } catch (...) {
        // No thread to be had: those started end before the exception leaves.
        Queue_.Close();
        for (std::thread &worker : Workers_)
            worker.join();
        Io_.stop();
        if (IoThread_.joinable())
            IoThread_.join();
        throw;
    }
}

TTcpServer::~TTcpServer()
{
    {
        std::lock_guard<std::mutex> hold(GateLock_);
        Stopping_ = true;
    }
    for (const std::shared_ptr<TQueued> &left : Queue_.Close()) {
        try {
            left->Request->Dropped();
        } catch (...) {
            Fault("request from " + left->Connection->Client().ToString() +
                  " dropped: " + CaughtExceptionText());
        }
    }
    std::promise<void> closed;
    asio::post(Io_, [this, &closed] {
        try {
            asio::error_code ignored;
            Acceptor_.close(ignored);
            Retry_.cancel();
            Sweep_.cancel();
            AliveTimer_.cancel();
            BudgetTimer_.cancel();
            Refusals_.Flush();
            // A request in progress keeps its connection for its answer, and
            // so does one a worker has that is answered when it gives up
            // waiting for its turn (its front end says which).
            for (const auto &connection : Manager_.Select(
                     [this](const TServerConnection &c) { return !Busy(c) && !WithWorker(c); }))
                connection->Close({TCloseReason::TKind::Stopping, {}});
        } catch (...) {
            Fault(CaughtExceptionText());
        }
        closed.set_value();
    });
    closed.get_future().wait();
    for (std::thread &worker : Workers_)
        worker.join();
    // The answers of the requests in progress were handed to the I/O thread
    // before this: they are written, the client given AnswerDeadline to take
    // them, and then the I/O thread runs out of work.
    asio::post(Io_, [this] {
        Stopped_ = true;
        for (const auto &connection : Manager_.Select(Every))
            connection->CloseAfterWrites();
        if (Manager_.Empty())
            return;
        Deadline_.expires_after(AnswerDeadline);
        Deadline_.async_wait([this](const asio::error_code &error) {
            if (error)
                return;
            for (const auto &connection : Manager_.Select(Every))
                connection->Close({TCloseReason::TKind::Stopping, {}});
        });
    });
    Guard_.reset();
    IoThread_.join();
}

void TTcpServer::Accept()
{
    AcceptEach(Acceptor_, Retry_, [this](tcp::socket socket) { Admit(std::move(socket)); });
}

void TTcpServer::Admit(tcp::socket socket)
{
    const TNetAddress client = PeerOf(socket);
    TClientAdmission::TVerdict verdict = Admission_.Admit(client);
    if (verdict == TClientAdmission::TVerdict::ServiceFull && MakeRoomFor(client))
        verdict = Admission_.Admit(client);
    if (verdict != TClientAdmission::TVerdict::Admitted) {
        // Logged before the client can see it closed. Not a byte is read
        // from it, and none is written.
        LogRefusal(client, verdict);
        asio::error_code ignored;
        socket.close(ignored);
        return;
    }
    UseKeepAlive(socket);
    asio::error_code ignored;
    socket.non_blocking(true, ignored);
    const auto connection = std::make_shared<TServerConnection>(std::move(socket), client, *this);
    Manager_.Add(connection);
    connection->Guarded(
        [this, &connection] { connection->Start(FrontEnd_.Accepted(*connection)); });
}

bool TTcpServer::MakeRoomFor(const TNetAddress &client)
{
    if (Admission_.ClientConnections(client) > 0)
        return false;
    // The clients holding most first; a connection of theirs whose request
    // has run longest (the slowest to trickle in) goes.
    for (const TNetAddress &crowded : Admission_.Crowded()) {
        const auto candidates = Manager_.Select([this, &crowded](const TServerConnection &c) {
            return c.Open_ && c.Client() == crowded && c.Protocol_ && c.Protocol_->Unfinished() &&
                   !Busy(c);
        });
        if (candidates.empty())
            continue;
        const auto oldest = std::min_element(
            candidates.begin(), candidates.end(),
            [](const auto &a, const auto &b) { return a->RequestStart_ < b->RequestStart_; });
        const std::shared_ptr<TServerConnection> evicted = *oldest;
        const size_t held = Admission_.ClientConnections(crowded);
        if (Settings_.Log && Evictions_.Due(crowded, TClock::now()))
            Settings_.Log("腾出连接: 关闭" + crowded.ToString() + "的一个未完成的连接(共" +
                          std::to_string(held) + "个), 接纳" + client.ToString() +
                          "(MaxConnections)");
        evicted->Close({TCloseReason::TKind::FrontEnd, "evicted"});
        return true;
    }
    return false;
}

void TTcpServer::LogRefusal(const TNetAddress &client, TClientAdmission::TVerdict verdict)
{
    if (!Settings_.Log || !RefusalDue(TLogBudget::TKind::Connection, client))
        return;
    const std::string who = client.ToString();
    switch (verdict) {
    case TClientAdmission::TVerdict::NotAllowed:
        Settings_.Log("拒绝连接: " + who + "不在AllowedClients之内");
        break;
    case TClientAdmission::TVerdict::ClientFull:
        Settings_.Log("拒绝连接: " + who + "已有" + std::to_string(Settings_.MaxClientConnections) +
                      "个连接(MaxClientConnections)");
        break;
    case TClientAdmission::TVerdict::ClientBusy:
        Settings_.Log("拒绝连接: " + who + "本分钟已有" +
                      std::to_string(Settings_.MaxClientPerMinute) + "个" +
                      Settings_.MinuteShareOf + "(MaxClientRequestsPerMinute)");
        break;
    case TClientAdmission::TVerdict::ServiceFull:
        Settings_.Log("拒绝连接: " + who + ", 服务已有" +
                      std::to_string(Admission_.OpenConnections()) + "个连接(MaxConnections)");
        break;
    case TClientAdmission::TVerdict::Admitted:
        break;
    }
}

bool TTcpServer::RefusalDue(TLogBudget::TKind kind, const TNetAddress &client)
{
    const bool due = Refusals_.Due(kind, client, Now());
    if (Refusals_.Counting() && !BudgetWatched_)
        WatchBudget();
    return due;
}

void TTcpServer::WatchBudget()
{
    BudgetWatched_ = true;
    BudgetTimer_.expires_after(std::chrono::seconds(1));
    BudgetTimer_.async_wait([this](const asio::error_code &error) {
        BudgetWatched_ = false;
        if (error || !Acceptor_.is_open())
            return;
        Refusals_.Tick(Now());
        if (Refusals_.Counting())
            WatchBudget();
    });
}

TClock::time_point TTcpServer::Now() const
{
    return Settings_.Clock ? Settings_.Clock() : TClock::now();
}

// Connections whose request stays unfinished are looked at once a second.
void TTcpServer::SweepIdle()
{
    const TClock::time_point now = TClock::now();
    const auto overdue = [this, now](const TServerConnection &c) {
        return Settings_.RequestTime.count() > 0 && now - c.RequestStart_ >= Settings_.RequestTime;
    };
    const auto idle = [this, now](const TServerConnection &c) {
        return Settings_.IdleTime.count() > 0 && now - c.LastByte_ >= Settings_.IdleTime;
    };
    for (const auto &connection :
         Manager_.Select([&overdue, &idle](const TServerConnection &c) {
             return c.Protocol_ && c.Protocol_->Unfinished() && (overdue(c) || idle(c));
         })) {
        // A protocol that keeps its connection (a key link giving up one
        // record) starts the next request's time afresh.
        if (overdue(*connection)) {
            connection->RequestStart_ = now;
            connection->Guarded([&connection] { connection->Protocol_->Overdue(); });
        } else {
            connection->Guarded([&connection] { connection->Protocol_->Idle(); });
        }
    }
    Sweep_.expires_after(std::chrono::seconds(1));
    Sweep_.async_wait([this](const asio::error_code &error) {
        // A wait that ended just before the stop cancelled it still comes
        // here without an error; going on then would keep the I/O thread,
        // and with it the stop, from ever ending.
        if (!error && Acceptor_.is_open())
            SweepIdle();
    });
}

// The first call comes as the I/O thread starts: the loop is alive as soon
// as it listens.
void TTcpServer::KeepAlive()
{
    try {
        Settings_.Alive();
    } catch (...) {
        Fault(CaughtExceptionText());
    }
    AliveTimer_.expires_after(Settings_.AlivePeriod);
    AliveTimer_.async_wait([this](const asio::error_code &error) {
        // As for the sweep: a wait that ended just before the stop must not
        // start another.
        if (!error && Acceptor_.is_open())
            KeepAlive();
    });
}

bool TTcpServer::Submit(const std::shared_ptr<TServerConnection> &connection,
                        std::shared_ptr<TServerRequest> request, std::optional<size_t> lane)
{
    auto queued = std::make_shared<TQueued>(TQueued{connection, request, lane});
    std::optional<std::shared_ptr<TQueued>> putOut;
    if (Queue_.Push(connection->Client(), std::move(queued), lane, &putOut)) {
        if (putOut) {
            TQueued &out = **putOut;
            out.Connection->Guarded([&] { out.Request->PutOut(*out.Connection); });
        }
        return true;
    }
    if (!Queue_.Closed())
        return false;
    request->Dropped();
    return true;
}

// Worker thread.
void TTcpServer::Serve(TQueued &queued)
{
    TContext context(*this, *queued.Connection);
    const bool answeredWhenStopped = queued.Request->AnsweredWhenStopped();
    if (answeredWhenStopped) {
        std::lock_guard<std::mutex> hold(GateLock_);
        ++queued.Connection->WithWorker_;
    }
    try {
        queued.Request->Serve(context);
    } catch (...) {
        Fault("request from " + queued.Connection->Client().ToString() +
              " ended without an answer: " + CaughtExceptionText());
    }
    asio::post(Io_, [this, connection = queued.Connection, request = queued.Request,
                     begun = context.Begun(), answeredWhenStopped] {
        connection->Guarded([&] { request->Answer(*connection); });
        if (answeredWhenStopped) {
            std::lock_guard<std::mutex> hold(GateLock_);
            --connection->WithWorker_;
        }
        // The connection's next request has its time from this answer.
        connection->RequestStart_ = TClock::now();
        if (begun)
            Finished(*connection);
    });
    // Only now may the lane's next request go: its answer is handed to the
    // I/O thread after this one, so a lane's answers go out in order.
    Queue_.Release(queued.Lane);
}

bool TTcpServer::ClientLeft(TServerConnection &connection)
{
    std::lock_guard<std::mutex> hold(GateLock_);
    // The socket stays open while Closed_ is false and the gate is held.
    return !Stopping_ && !connection.Closed_ && connection.PeerGone();
}

void TTcpServer::LogLeft(const TNetAddress &client)
{
    if (!Settings_.Log)
        return;
    {
        std::lock_guard<std::mutex> hold(LeftLock_);
        if (!Left_.Due(client, TClock::now()))
            return;
    }
    Settings_.Log("放弃请求: " + client.ToString() + "已关闭连接, 请求未处理");
}

void TTcpServer::DropLeft(TQueued &queued)
{
    LogLeft(queued.Connection->Client());
    asio::post(Io_, [connection = queued.Connection] {
        connection->Close({TCloseReason::TKind::PeerClosed, {}});
    });
    Queue_.Release(queued.Lane);
}

// A request that waited its turn (for an encoder another listener or a
// window held, say) after leaving the queue is looked at once more here, just
// before its work starts.
bool TTcpServer::Begin(TServerConnection &connection)
{
    {
        std::lock_guard<std::mutex> hold(GateLock_);
        if (Stopping_ || connection.Closed_)
            return false;
        if (!connection.PeerGone()) {
            ++connection.InProgress_;
            return true;
        }
    }
    LogLeft(connection.Client());
    asio::post(Io_, [connection = connection.shared_from_this()] {
        connection->Close({TCloseReason::TKind::PeerClosed, {}});
    });
    return false;
}

bool TTcpServer::Stopping()
{
    std::lock_guard<std::mutex> hold(GateLock_);
    return Stopping_;
}

void TTcpServer::Finished(TServerConnection &connection)
{
    std::lock_guard<std::mutex> hold(GateLock_);
    --connection.InProgress_;
}

void TTcpServer::MarkClosed(TServerConnection &connection)
{
    std::lock_guard<std::mutex> hold(GateLock_);
    connection.Closed_ = true;
}

bool TTcpServer::Busy(const TServerConnection &connection)
{
    {
        std::lock_guard<std::mutex> hold(GateLock_);
        if (connection.InProgress_ > 0)
            return true;
    }
    return connection.Writing_ || !connection.Unsent_.empty();
}

bool TTcpServer::WithWorker(const TServerConnection &connection)
{
    std::lock_guard<std::mutex> hold(GateLock_);
    return connection.WithWorker_ > 0;
}

void TTcpServer::Released(const TServerConnection &connection)
{
    Admission_.Release(connection.Client());
    if (Stopped_ && Manager_.Empty())
        Deadline_.cancel();
}

void TTcpServer::Fault(const std::string &line) const
{
    const std::string said = "TCP port " + std::to_string(Port_) + ": " + line;
    if (Settings_.Fault)
        Settings_.Fault(said);
    else
        std::cerr << said << std::endl;
}
