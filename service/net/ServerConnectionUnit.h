// One admitted connection of a TTcpServer, as asio's connection is: it reads
// while its protocol wants bytes (an idle connection waits with neither a
// thread nor a buffer), writes the answers in the order they are given and
// closes once. Every handler takes its error code, does nothing once the
// connection has closed, and keeps the connection alive by holding it.
#pragma once

#include "AsioUnit.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ClientAdmissionUnit.h"
#include "ServerFrontEndUnit.h"

class TTcpServer;

// Answers not yet taken by a client at most: one that sends and never reads
// loses its connection rather than filling the service's memory.
constexpr size_t MaxUnsentBytes = 1 << 20;

class TServerConnection : public std::enable_shared_from_this<TServerConnection> {
public:
    using TClock = std::chrono::steady_clock;

    TServerConnection(asio::ip::tcp::socket socket, const TNetAddress &client, TTcpServer &server);
    TServerConnection(const TServerConnection &) = delete;
    TServerConnection &operator=(const TServerConnection &) = delete;

    const TNetAddress &Client() const { return Client_; }

    // For the front end, on the I/O thread only:
    bool Open() const { return Open_; }
    // Sent after everything written before.
    void Write(std::string bytes);
    // Closes once everything written has been sent.
    void CloseAfterWrites();
    // Tells the protocol (TConnectionProtocol::Closing), then closes; bytes
    // the client sent and nobody read are dropped first, as closing with them
    // would reset the connection and could cost the client its answer.
    void Close(const TCloseReason &reason);
    // Hands a complete request to the workers, in the lane given (see
    // TRequestQueue). False: the queue is full, the request is not taken;
    // in a full queue a request may take the place of one of a client that
    // ranks after its own, which is then put out (TServerRequest::PutOut).
    // Once the server is stopping the request is dropped
    // (TServerRequest::Dropped) and counts as taken.
    bool Submit(std::shared_ptr<TServerRequest> request, std::optional<size_t> lane);
    // One more request on this connection against the client's share of the
    // minute (TClientAdmission::TakeRequest).
    TClientAdmission::TRequestVerdict TakeRequestShare();
    // Whether turning this client away is due for the log: once per client
    // per minute, counted with the server's own refusals, within the
    // server's budget of lines (TLogBudget).
    bool RefusalDue();

private:
    friend class TTcpServer;

    void Start(std::unique_ptr<TConnectionProtocol> protocol);
    void WaitForBytes();
    void ReadBytes();
    void WriteNext();
    // Runs a step of the front end's; what it throws is logged as a fault
    // and closes the connection.
    void Guarded(const std::function<void()> &step);
    // Whether the client has closed its side or reset the connection, asked
    // of the socket without waiting and without taking a byte. Any thread,
    // under the server's gate while the connection is not closed.
    bool PeerGone();

    asio::ip::tcp::socket Socket_;
    const TNetAddress Client_;
    TTcpServer &Server_;
    // I/O thread only:
    std::unique_ptr<TConnectionProtocol> Protocol_;
    TClock::time_point LastByte_ = TClock::now();
    // When the request now under way (or awaited) began, for RequestTime.
    TClock::time_point RequestStart_ = TClock::now();
    bool Open_ = true;
    std::deque<std::string> Unsent_; // the first one is being written
    size_t UnsentBytes_ = 0;
    bool Writing_ = false;
    bool EndAfterWrites_ = false;
    // Guarded by the server's gate (TTcpServer::GateLock_):
    bool Closed_ = false;
    size_t InProgress_ = 0; // requests begun whose answers are not yet written
    // Requests a worker has taken that are answered also when given up at a
    // stop (TServerRequest::AnsweredWhenStopped), until their answers are
    // handed to the I/O thread.
    size_t WithWorker_ = 0;
};
