// Who may connect to a listener and what its connections may cost: the
// settings every front end's listener shares, mapped onto the server core's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "NetAddressUnit.h"
#include "TcpServerUnit.h"

// The defaults take every client and never time out, as the listener always
// did; the service sets them from Option.ini (TListenerOption).
struct TListenerSettings {
    // The local address to listen on; nothing: every address, IPv6 and IPv4.
    std::optional<TNetAddress> Address;
    // Clients outside these ranges are closed at once, unread; empty: none is.
    std::vector<TAddressRange> AllowedClients;
    // Open connections at most, in all; 0: the descriptor limit less a
    // reserve for the encoder, the database and the log. New connections
    // beyond a limit are closed at once.
    size_t MaxConnections = 0;
    size_t MaxClientConnections = SIZE_MAX; // from one client address
    // Connections (and their requests, and their log lines) taken from one
    // client address in a minute.
    size_t MaxClientRequestsPerMinute = SIZE_MAX;
    // An incomplete request that has had no byte for this long is closed;
    // 0: never.
    std::chrono::seconds RequestIdleTime{0};
    // A request not complete this long after its connection (or the answer
    // to the connection's previous request) is closed however its bytes
    // trickle in (TServerSettings::RequestTime); 0: never.
    std::chrono::seconds RequestTime{0};
    // Threads handling complete requests; complete requests beyond these
    // wait, at most QueueLength of them, the clients taking turns. A request
    // that finds the queue full is turned away.
    size_t Workers = 4;
    size_t QueueLength = 256;
    // Gets a line for each client turned away, once per client per minute.
    std::function<void(const std::string &)> Log;
    // Gets a line for each exception the listener catches (a handler that
    // threw, say); unset: standard error.
    std::function<void(const std::string &)> Fault;
    // Called on the listener's I/O thread every AlivePeriod while it runs
    // (TServerSettings::Alive); 0 or unset: never.
    std::chrono::milliseconds AlivePeriod{0};
    std::function<void()> Alive;
};

// The server core's settings for a listener; minuteShareOf names what the
// share of the minute counts, as the log says it ("请求" or "连接").
TServerSettings ServerSettingsFor(const TListenerSettings &settings, std::string minuteShareOf);
