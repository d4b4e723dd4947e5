// What a front end gives the TCP server core (TTcpServer): its protocol. The
// core accepts, admits, reads, writes, sweeps idle connections, runs the
// workers and stops; the front end says how bytes become complete requests,
// which lane a request takes, what its worker does with it and how its answer
// is written. The core knows no protocol.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "NetAddressUnit.h"

class TServerConnection;

// Why a connection closes, as its front end may tell it.
struct TCloseReason {
    enum class TKind {
        PeerClosed,  // the client closed its side
        Broken,      // reading failed; Detail: the system's message
        WriteFailed, // writing failed; Detail: the system's message
        NotReading,  // the client does not take its answers
        Ended,       // the front end ended it once its answers were written
        Stopping,    // the server is stopping
        FrontEnd,    // the front end closed it; Detail: its words
        Fault,       // the front end's code threw; Detail: what
    };
    TKind Kind;
    std::string Detail;
};

// What a request's worker has of its connection.
class TRequestContext {
public:
    virtual ~TRequestContext() = default;
    // The client's address (an IPv4 client as IPv4, also on an IPv6 socket).
    virtual const TNetAddress &Client() const = 0;
    // Called when the request's work is about to start. True: the request is
    // in progress, and its answer is delivered also when the server is
    // stopped meanwhile. False: the server is stopping or the connection has
    // closed; the request must do nothing, as nobody would get its answer.
    virtual bool Begin() = 0;
    // True once the server is stopping: work that waits for someone gives up.
    virtual bool Stopping() const = 0;
};

// A complete request on its way to a worker, in the form its front end made
// of it on the I/O thread (read once, routed once).
class TServerRequest {
public:
    virtual ~TServerRequest() = default;
    // On a worker thread. What it throws is logged as a fault; Answer is
    // called all the same.
    virtual void Serve(TRequestContext &context) = 0;
    // On the I/O thread once Serve has returned: writes what Serve made of
    // the request. The connection may have closed meanwhile.
    virtual void Answer(TServerConnection &connection) = 0;
    // The server stopped before the request was served. On the thread that
    // stops the server or on the I/O thread: touches nothing of the connection.
    virtual void Dropped() {}
    // Whether the request, once a worker has it, is answered also when it
    // gives up waiting for its turn because the server stops: its connection
    // then stays for that answer. False: the connection is closed at the stop
    // unless the request has begun (TRequestContext::Begin).
    virtual bool AnsweredWhenStopped() const { return false; }
    // On the I/O thread: the request waited in a full queue and gave its
    // place to a request of a client that ranks before its own
    // (TRequestQueue); it is not served, and is turned away as a request
    // that finds the queue full is. Unless the front end says otherwise, its
    // connection is closed.
    virtual void PutOut(TServerConnection &connection);
};

// The protocol of one connection, called on the I/O thread only.
class TConnectionProtocol {
public:
    virtual ~TConnectionProtocol() = default;
    // The bytes that arrived. False: no more bytes are wanted (the
    // connection stays open for its answer).
    virtual bool Received(std::string_view bytes) = 0;
    // A request has begun and is not complete: the idle sweep watches it.
    virtual bool Unfinished() const = 0;
    // Unfinished with no byte for the server's IdleTime.
    virtual void Idle() = 0;
    // Unfinished for the server's RequestTime, however its bytes trickled
    // in; unless the protocol says otherwise, handled as Idle.
    virtual void Overdue() { Idle(); }
    // The connection is about to close: the client cannot see it closed yet.
    virtual void Closing(const TCloseReason &) {}
};

class TServerFrontEnd {
public:
    virtual ~TServerFrontEnd() = default;
    // On the I/O thread: a connection was admitted; the protocol that reads
    // it. The connection reads nothing before this returns.
    virtual std::unique_ptr<TConnectionProtocol> Accepted(TServerConnection &connection) = 0;
};

// The text of the exception being handled (inside a catch block).
std::string CaughtExceptionText();
