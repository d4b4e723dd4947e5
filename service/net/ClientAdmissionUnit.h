// Which new connections the listener takes: clients outside the allowed
// ranges, clients that hold their share of connections already or have made
// their share of requests this minute (one request a connection, each logged),
// and any client once the service holds all it may, are turned away at once.
// A front end that takes many requests on one connection counts them against
// a share of the minute of their own (TakeRequest).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "NetAddressUnit.h"

class TClientAdmission {
public:
    using TClock = std::chrono::steady_clock;
    enum class TVerdict { Admitted, NotAllowed, ClientFull, ClientBusy, ServiceFull };
    // Refused: the first request over the share in this minute; RefusedAgain:
    // one after it, so that the log says it once a minute.
    enum class TRequestVerdict { Taken, Refused, RefusedAgain };

    // allowed empty: every client. maxClientPerMinute: connections admitted
    // from one client in a minute.
    TClientAdmission(std::vector<TAddressRange> allowed, size_t maxConnections,
                     size_t maxClientConnections, size_t maxClientPerMinute = SIZE_MAX);

    // Counts the connection when it is admitted.
    TVerdict Admit(const TNetAddress &client, TClock::time_point now = TClock::now());
    // An admitted connection has closed.
    void Release(const TNetAddress &client);
    // One more request from the client on a connection it holds: taken while
    // the client has made fewer than maxClientPerMinute in the minute that
    // began with the first of them.
    TRequestVerdict TakeRequest(const TNetAddress &client, TClock::time_point now = TClock::now());
    size_t OpenConnections() const { return Open_; }
    // Open connections the client holds.
    size_t ClientConnections(const TNetAddress &client) const;
    // The clients holding more than one connection, those holding most
    // first (equal ones in address order): where a connection may be taken
    // for a client that holds none when the service holds all it may.
    std::vector<TNetAddress> Crowded() const;

private:
    std::vector<TAddressRange> Allowed_;
    size_t MaxConnections_;
    size_t MaxClientConnections_;
    size_t MaxClientPerMinute_;
    size_t Open_ = 0;
    std::map<TNetAddress, size_t> PerClient_;
    // Connections admitted from each client in the minute that began with
    // the first of them.
    struct TMinute {
        TClock::time_point Start;
        size_t Admitted = 0;
        bool Refused = false;
    };
    std::map<TNetAddress, TMinute> ThisMinute_;
    std::map<TNetAddress, TMinute> RequestsThisMinute_;
};

// Once per client per minute: a client that keeps knocking fills one log
// line a minute, not one per attempt.
class TOncePerMinute {
public:
    using TClock = std::chrono::steady_clock;
    bool Due(const TNetAddress &client, TClock::time_point now);

private:
    std::map<TNetAddress, TClock::time_point> Last_;
};
