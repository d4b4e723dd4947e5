// Who may connect to the service and what one connection may cost, from the
// [SysOption] section of Option.ini. Read once at start and never written:
// without these keys the service listens and answers as it always has.
#pragma once

#include <vector>

#include <cstdint>
#include <string>

struct TOptionName;

class TListenerOption {
public:
    // Stores the path; reads nothing.
    explicit TListenerOption(std::string fileName);

    std::string FileName;
    // The local address to listen on; empty: every address, IPv4 and IPv6.
    std::string ListenAddress;
    // Addresses and ranges ("192.168.1.20, 10.0.0.0/8, 2001:db8::/32") whose
    // connections are served; empty: every client.
    std::string AllowedClients;
    // Open connections at most, in all; 0: as many as the descriptor limit
    // allows, less a reserve for the encoder, the database and the log.
    int32_t MaxConnections = 0;
    // Open connections at most from one client address.
    int32_t MaxClientConnections = 64;
    // Requests (connections) at most from one client address in a minute, so
    // that one client cannot fill the log and the disk with requests; far
    // above what a PMS sends, whose cards take about 3 s each.
    int32_t MaxClientRequestsPerMinute = 600;
    // A request not complete after this many seconds without a byte is
    // closed; 0: never.
    int32_t RequestIdleSeconds = 60;
    // A request not complete this many seconds after its connection (or
    // the answer to the previous request on a connection that carries
    // several) is closed, however slowly its bytes come; 0: never.
    int32_t RequestSeconds = 120;
    // Threads handling complete requests, and complete requests that may
    // wait for one.
    int32_t RequestWorkers = 4;
    int32_t RequestQueueLength = 256;
    // Bytes of a request's text written to the log; a longer text is cut
    // there and its length noted.
    int32_t LogRequestBytes = 2048;

    void Load();
    // The section and name of every key Load reads.
    static std::vector<TOptionName> KeyNames();
};
