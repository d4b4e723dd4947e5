// Which new connections the listener takes: clients outside the allowed
// ranges, clients that hold their share of connections already or have made
// their share of requests this minute (one request a connection, each logged),
// and any client once the service holds all it may, are turned away at once.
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

    // allowed empty: every client. maxClientPerMinute: connections admitted
    // from one client in a minute.
    TClientAdmission(std::vector<TAddressRange> allowed, size_t maxConnections,
                     size_t maxClientConnections, size_t maxClientPerMinute = SIZE_MAX);

    // Counts the connection when it is admitted.
    TVerdict Admit(const TNetAddress &client, TClock::time_point now = TClock::now());
    // An admitted connection has closed.
    void Release(const TNetAddress &client);
    size_t OpenConnections() const { return Open_; }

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
    };
    std::map<TNetAddress, TMinute> ThisMinute_;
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
