#include "XmlListenerUnit.h"

#include <asio.hpp>

#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "ClientAdmissionUnit.h"
#include "RequestFrameUnit.h"
#include "ListenSocketUnit.h"
#include "RequestQueueUnit.h"

using asio::ip::tcp;
using TClock = std::chrono::steady_clock;

namespace {

// How long a stopping listener waits for a client to take the answer of the
// request it was handling.
constexpr auto AnswerDeadline = std::chrono::seconds(5);

// Descriptors kept free of connections for the encoder's port, Client.mdb,
// the log, Option.ini saves and the threads' own needs.
constexpr uint64_t DescriptorReserve = 64;

// Once closed, no request begins: those in progress keep their connections
// for the answer, the others are closed.
class TStopGate {
public:
    bool Enter(bool &begun)
    {
        std::lock_guard<std::mutex> hold(Lock_);
        if (Closed_)
            return false;
        begun = true;
        return true;
    }
    void Close()
    {
        std::lock_guard<std::mutex> hold(Lock_);
        Closed_ = true;
    }
    bool Entered(const bool &begun)
    {
        std::lock_guard<std::mutex> hold(Lock_);
        return begun;
    }

private:
    std::mutex Lock_;
    bool Closed_ = false;
};

struct TConnection final : TRequestContext {
    TConnection(tcp::socket socket, const TNetAddress &client, TStopGate &gate)
        : Socket(std::move(socket)), Gate(gate), Peer(client)
    {
    }
    const TNetAddress &Client() const override { return Peer; }
    bool Begin() override { return Gate.Enter(Begun); }

    tcp::socket Socket;
    TStopGate &Gate;
    TNetAddress Peer;
    TRequestFrame Frame;
    TClock::time_point LastByte = TClock::now();
    bool Complete = false; // I/O thread only: the request went to the queue
    std::optional<size_t> Lane; // set before the request goes to the queue
    std::string Answer;
    bool Begun = false; // guarded by Gate
};

using TConnectionPtr = std::shared_ptr<TConnection>;

size_t ConnectionLimit(size_t configured)
{
    const uint64_t descriptors = RaiseOpenFileLimit();
    const uint64_t available = descriptors > 2 * DescriptorReserve ? descriptors - DescriptorReserve
                                                                   : descriptors / 2;
    return configured == 0 || configured > available ? static_cast<size_t>(available) : configured;
}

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

// Everything asio lives here and runs on one I/O thread: accepting, turning
// clients away, waiting for request bytes (an idle connection costs a socket
// and no thread), closing idle requests, writing answers and closing. Only
// the handling of complete requests runs elsewhere, on the workers.
class TXmlListener::TImpl {
public:
    TImpl(TXmlListener &owner, uint16_t port, const TListenerSettings &settings)
        : Owner_(owner), Settings_(settings), Acceptor_(Io_), Retry_(Io_), Sweep_(Io_),
          Deadline_(Io_),
          Admission_(settings.AllowedClients, ConnectionLimit(settings.MaxConnections),
                     settings.MaxClientConnections, settings.MaxClientRequestsPerMinute),
          Queue_(settings.QueueLength)
    {
        ListenOn(Acceptor_, Settings_.Address, port);
        Port_ = Acceptor_.local_endpoint().port();
        Accept();
        if (Settings_.RequestIdleTime.count() > 0)
            SweepIdle();
        IoThread_ = std::thread([this] { RunThroughFailures(Io_); });
        for (size_t i = 0; i < std::max<size_t>(Settings_.Workers, 1); ++i)
            Workers_.emplace_back([this] {
                while (std::optional<TConnectionPtr> connection = Queue_.Pop())
                    Serve(*connection);
            });
    }

    ~TImpl()
    {
        Gate_.Close();
        std::promise<void> closed;
        asio::post(Io_, [this, &closed] {
            CloseAll();
            closed.set_value();
        });
        closed.get_future().wait();
        Queue_.Close(); // their connections were closed with the others
        for (std::thread &worker : Workers_)
            worker.join();
        // The answers of the requests in progress are written: the I/O thread
        // runs until the last connection is closed, and a client that does
        // not take its answer is given AnswerDeadline.
        asio::post(Io_, [this] {
            Stopped_ = true;
            if (Connections_.empty())
                return;
            Deadline_.expires_after(AnswerDeadline);
            Deadline_.async_wait([this](const asio::error_code &error) {
                if (!error)
                    CloseEvery([](const TConnection &) { return true; });
            });
        });
        Guard_.reset();
        IoThread_.join();
    }

    uint16_t Port() const { return Port_; }

private:
    void Accept()
    {
        AcceptEach(Acceptor_, Retry_, [this](tcp::socket socket) {
            const TNetAddress client = PeerOf(socket);
            const TClientAdmission::TVerdict verdict = Admission_.Admit(client);
            if (verdict != TClientAdmission::TVerdict::Admitted) {
                // Not a byte is read from it, and none is written.
                asio::error_code ignored;
                socket.close(ignored);
                LogRefusal(client, verdict);
                return;
            }
            UseKeepAlive(socket);
            asio::error_code ignored;
            socket.non_blocking(true, ignored);
            auto connection = std::make_shared<TConnection>(std::move(socket), client, Gate_);
            Connections_.insert(connection);
            WaitForRequest(connection);
        });
    }

    void LogRefusal(const TNetAddress &client, TClientAdmission::TVerdict verdict)
    {
        if (!Settings_.Log || !Refusals_.Due(client, TClock::now()))
            return;
        const std::string who = client.ToString();
        switch (verdict) {
        case TClientAdmission::TVerdict::NotAllowed:
            Settings_.Log("拒绝连接: " + who + "不在AllowedClients之内");
            break;
        case TClientAdmission::TVerdict::ClientFull:
            Settings_.Log("拒绝连接: " + who + "已有" +
                          std::to_string(Settings_.MaxClientConnections) +
                          "个连接(MaxClientConnections)");
            break;
        case TClientAdmission::TVerdict::ClientBusy:
            Settings_.Log("拒绝连接: " + who + "本分钟已有" +
                          std::to_string(Settings_.MaxClientRequestsPerMinute) +
                          "个请求(MaxClientRequestsPerMinute)");
            break;
        case TClientAdmission::TVerdict::ServiceFull:
            Settings_.Log("拒绝连接: " + who + ", 服务已有" +
                          std::to_string(Admission_.OpenConnections()) +
                          "个连接(MaxConnections)");
            break;
        case TClientAdmission::TVerdict::Admitted:
            break;
        }
    }

    void WaitForRequest(const TConnectionPtr &connection)
    {
        connection->Socket.async_wait(
            tcp::socket::wait_read, [this, connection](const asio::error_code &error) {
                if (error) {
                    Close(connection);
                    return;
                }
                ReadRequest(connection);
            });
    }

    void ReadRequest(const TConnectionPtr &connection)
    {
        char buffer[4096];
        asio::error_code error;
        const size_t count = connection->Socket.read_some(asio::buffer(buffer), error);
        if (error == asio::error::would_block || error == asio::error::try_again) {
            WaitForRequest(connection);
            return;
        }
        if (error) { // closed before its 0x00, or broken
            Close(connection);
            return;
        }
        connection->LastByte = TClock::now();
        switch (connection->Frame.Add(std::string_view(buffer, count))) {
        case TRequestFrame::TState::NeedMore:
            WaitForRequest(connection);
            break;
        case TRequestFrame::TState::TooLong:
            Close(connection);
            break;
        case TRequestFrame::TState::Complete:
            connection->Complete = true;
            connection->Lane = LaneOf(*connection);
            if (!Queue_.Push(connection->Peer, connection, connection->Lane)) {
                if (Settings_.Log && Refusals_.Due(connection->Peer, TClock::now()))
                    Settings_.Log("拒绝请求: " + connection->Peer.ToString() +
                                  ", 等待处理的请求已满" + std::to_string(Settings_.QueueLength) +
                                  "个(RequestQueueLength)");
                Close(connection);
            }
            break;
        }
    }

    std::optional<size_t> LaneOf(const TConnection &connection) const
    {
        if (!Settings_.Lane)
            return std::nullopt;
        try {
            return Settings_.Lane(connection.Frame.Request(), connection.Peer);
        } catch (...) {
            return std::nullopt; // the handler meets the same fault and answers for it
        }
    }

    // Worker thread.
    void Serve(const TConnectionPtr &connection)
    {
        std::optional<std::string> answer;
        try {
            answer = Owner_.Handler_(connection->Frame.Request(), *connection);
        } catch (...) {
            answer.reset(); // the request ends without an answer
        }
        Queue_.Release(connection->Lane);
        asio::post(Io_, [this, connection, answer = std::move(answer)]() mutable {
            Answer(connection, std::move(answer));
        });
    }

    void Answer(const TConnectionPtr &connection, std::optional<std::string> answer)
    {
        if (!answer || !connection->Socket.is_open()) {
            Close(connection);
            return;
        }
        connection->Answer = std::move(*answer);
        asio::async_write(connection->Socket, asio::buffer(connection->Answer),
                          [this, connection](const asio::error_code &, size_t) {
                              Close(connection); // a failed write is not reported
                          });
    }

    void Close(const TConnectionPtr &connection)
    {
        tcp::socket &socket = connection->Socket;
        if (socket.is_open()) {
            // Bytes the client sent after the 0x00 are dropped first: closing
            // with unread bytes would reset the connection and could cost the
            // client its answer.
            asio::error_code error;
            char buffer[4096];
            for (int reads = 0; reads < 16 && !error; ++reads)
                socket.read_some(asio::buffer(buffer), error);
            socket.shutdown(tcp::socket::shutdown_both, error);
            socket.close(error);
        }
        if (Connections_.erase(connection) > 0)
            Admission_.Release(connection->Peer);
        if (Stopped_ && Connections_.empty())
            Deadline_.cancel();
    }

    template <class TWhich>
    void CloseEvery(TWhich which)
    {
        for (const TConnectionPtr &connection :
             std::vector<TConnectionPtr>(Connections_.begin(), Connections_.end()))
            if (which(*connection))
                Close(connection);
    }

    // Incomplete requests that have had no byte for RequestIdleTime are
    // closed; looked at once a second.
    void SweepIdle()
    {
        const TClock::time_point now = TClock::now();
        CloseEvery([this, now](const TConnection &connection) {
            return !connection.Complete && now - connection.LastByte >= Settings_.RequestIdleTime;
        });
        Sweep_.expires_after(std::chrono::seconds(1));
        Sweep_.async_wait([this](const asio::error_code &error) {
            // A wait that ended just before CloseAll cancelled it still comes
            // here without an error; going on then would keep the I/O thread,
            // and with it Stop, from ever ending.
            if (!error && Acceptor_.is_open())
                SweepIdle();
        });
    }

    void CloseAll()
    {
        asio::error_code ignored;
        Acceptor_.close(ignored);
        Retry_.cancel();
        Sweep_.cancel();
        // A request in progress keeps its connection for its answer.
        CloseEvery([this](TConnection &connection) { return !Gate_.Entered(connection.Begun); });
    }

    TXmlListener &Owner_;
    const TListenerSettings Settings_;
    TStopGate Gate_;
    asio::io_context Io_;
    asio::executor_work_guard<asio::io_context::executor_type> Guard_{Io_.get_executor()};
    tcp::acceptor Acceptor_;
    asio::steady_timer Retry_;
    asio::steady_timer Sweep_;
    asio::steady_timer Deadline_;
    uint16_t Port_ = 0;
    // I/O thread only:
    TClientAdmission Admission_;
    TOncePerMinute Refusals_;
    std::set<TConnectionPtr> Connections_;
    bool Stopped_ = false; // every worker has finished
    TRequestQueue<TConnectionPtr> Queue_;
    std::vector<std::thread> Workers_;
    std::thread IoThread_;
};

TXmlListener::TXmlListener(TRequestHandler handler) : Handler_(std::move(handler)) {}

TXmlListener::~TXmlListener() { Stop(); }

void TXmlListener::Start(uint16_t port, const TListenerSettings &settings)
{
    if (!Impl_)
        Impl_ = StartListening<TImpl>(port, *this, port, settings);
}

void TXmlListener::Stop()
{
    if (!Impl_)
        return;
    Impl_.reset();
}

bool TXmlListener::Active() const { return Impl_ != nullptr; }

uint16_t TXmlListener::Port() const { return Impl_ ? Impl_->Port() : 0; }
