// The TCP server core under every front end of the service, on the lines of
// asio's HTTP server (a server, its connections and their manager): it
// listens, admits clients (TClientAdmission) or turns them away with one log
// line per client a minute within the listener's budget (TLogBudget), reads and writes on one I/O thread, closes
// connections whose request stays unfinished, hands complete requests to a
// pool of workers through a TRequestQueue with its lanes, and stops without
// cutting off the requests in progress. The front end (TServerFrontEnd)
// brings the protocol; the core knows none.
#pragma once

#include "AsioUnit.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ClientAdmissionUnit.h"
#include "ConnectionManagerUnit.h"
#include "LogBudgetUnit.h"
#include "RequestQueueUnit.h"
#include "ServerConnectionUnit.h"
#include "ServerFrontEndUnit.h"

// How long a stopping server waits for a client to take the answer of the
// request it was handling.
constexpr auto AnswerDeadline = std::chrono::seconds(5);

struct TServerSettings {
    // The local address to listen on; nothing: every address, IPv6 and IPv4.
    std::optional<TNetAddress> Address;
    // Clients outside these ranges are closed at once, unread; empty: none is.
    std::vector<TAddressRange> AllowedClients;
    // Open connections at most, in all; 0: the descriptor limit less a
    // reserve for the encoders, the database and the log (a larger number is
    // held to that too).
    size_t MaxConnections = 0;
    size_t MaxClientConnections = SIZE_MAX; // from one client address
    // Connections admitted from one client address in a minute, and requests
    // taken on its connections (TServerConnection::TakeRequestShare).
    size_t MaxClientPerMinute = SIZE_MAX;
    // What the share of the minute counts, as the log names it when a
    // client is turned away for it: "请求" or "连接".
    std::string MinuteShareOf = "请求";
    // A connection whose request is unfinished and has had no byte for this
    // long is handed to its protocol as idle; 0: never.
    std::chrono::seconds IdleTime{0};
    // A request that is not complete this long after its connection was
    // admitted, after the answer to the connection's previous request, or
    // after its first byte when the connection was waiting with no request
    // begun, is handed to its protocol as overdue however its bytes trickle
    // in; 0: never.
    std::chrono::seconds RequestTime{0};
    // Threads serving complete requests, and complete requests waiting for
    // them at most, the clients taking turns.
    size_t Workers = 1;
    size_t QueueLength = 256;
    // Gets a line for each client turned away, once per client per minute,
    // of these LogLinesPerMinute at most in a minute, the rest counted in one
    // summary line a minute (TLogBudget); for each connection closed to make
    // room for a client that held none, and for each waiting request dropped
    // because its client had left (once per client per minute); called on
    // the I/O thread and on workers.
    std::function<void(const std::string &)> Log;
    size_t LogLinesPerMinute = 20;
    // The time the minutes of the log's budget are told by; unset: the
    // steady clock.
    std::function<std::chrono::steady_clock::time_point()> Clock;
    // Gets a line for every exception the server catches from a front end's
    // code or its own handlers; unset: standard error.
    std::function<void(const std::string &)> Fault;
    // Called on the I/O thread every AlivePeriod while the server runs, so
    // that whoever watches the service can tell a turning I/O loop from a
    // hung one; 0 or unset: never.
    std::chrono::milliseconds AlivePeriod{0};
    std::function<void()> Alive;
};

class TTcpServer {
public:
    // Listens at port (0: a free port the system picks) and serves until
    // destroyed. Throws std::runtime_error "Could not listen on port N: ..."
    // when the port cannot be taken.
    TTcpServer(TServerFrontEnd &frontEnd, uint16_t port, TServerSettings settings);
    // Stops: the listening socket closes, requests still waiting are dropped
    // and every connection without a request in progress is closed; the
    // requests in progress finish and their answers are written (the client
    // given AnswerDeadline to take them), then the rest close and every
    // thread is joined.
    ~TTcpServer();
    TTcpServer(const TTcpServer &) = delete;
    TTcpServer &operator=(const TTcpServer &) = delete;

    uint16_t Port() const { return Port_; }

private:
    friend class TServerConnection;
    class TContext;
    struct TQueued {
        std::shared_ptr<TServerConnection> Connection;
        std::shared_ptr<TServerRequest> Request;
        std::optional<size_t> Lane;
    };

    void Accept();
    void Admit(asio::ip::tcp::socket socket);
    // At MaxConnections: closes an unfinished connection, not being served,
    // of the client holding most (never a client's only one) so that a
    // client holding none can be admitted. False: none may go.
    bool MakeRoomFor(const TNetAddress &client);
    void LogRefusal(const TNetAddress &client, TClientAdmission::TVerdict verdict);
    // Whether the line for turning the client away is due (TLogBudget::Due).
    bool RefusalDue(TLogBudget::TKind kind, const TNetAddress &client);
    // Once a second while the budget counts: its summary once the minute is over.
    void WatchBudget();
    std::chrono::steady_clock::time_point Now() const;
    void SweepIdle();
    void KeepAlive();
    void Serve(TQueued &queued);
    // Worker thread: the client closed its connection while its request
    // waited; the request is dropped unserved and the connection closed.
    bool ClientLeft(TServerConnection &connection);
    void DropLeft(TQueued &queued);
    void LogLeft(const TNetAddress &client);
    bool Submit(const std::shared_ptr<TServerConnection> &connection,
                std::shared_ptr<TServerRequest> request, std::optional<size_t> lane);
    // Worker threads, under the gate:
    bool Begin(TServerConnection &connection);
    bool Stopping();
    void Finished(TServerConnection &connection);
    void MarkClosed(TServerConnection &connection);
    // I/O thread: a request in progress, or an answer not yet sent.
    bool Busy(const TServerConnection &connection);
    // Whether a worker has a request of the connection that is answered also
    // when it gives up waiting for its turn: at a stop its connection stays
    // for that answer.
    bool WithWorker(const TServerConnection &connection);
    void Released(const TServerConnection &connection);
    void Fault(const std::string &line) const;

    TServerFrontEnd &FrontEnd_;
    const TServerSettings Settings_;
    // First made, last gone: sockets and timers go before it.
    asio::io_context Io_;
    asio::executor_work_guard<asio::io_context::executor_type> Guard_{Io_.get_executor()};
    asio::ip::tcp::acceptor Acceptor_;
    asio::steady_timer Retry_;
    asio::steady_timer Sweep_;
    asio::steady_timer AliveTimer_;
    asio::steady_timer Deadline_;
    asio::steady_timer BudgetTimer_;
    bool BudgetWatched_ = false;
    uint16_t Port_ = 0;
    // I/O thread only:
    TClientAdmission Admission_;
    TLogBudget Refusals_;
    TOncePerMinute Evictions_;
    TConnectionManager Manager_;
    bool Stopped_ = false; // every worker has finished
    // Once stopping, no request begins: those in progress keep their
    // connections for the answer.
    std::mutex GateLock_;
    bool Stopping_ = false;
    std::mutex LeftLock_;
    TOncePerMinute Left_; // under LeftLock_
    TRequestQueue<std::shared_ptr<TQueued>> Queue_;
    std::vector<std::thread> Workers_;
    std::thread IoThread_;
};

// Raises the soft limit of open files to the hard limit, so that thousands of
// idle connections do not lock new ones out. Returns the limit now in force.
uint64_t RaiseOpenFileLimit();
