/*
 * Reads the listener's limits from [SysOption] through one key table. Load and KeyNames both use
 * it, so the names KeyNames lists are exactly the keys Load reads.
 */
#include "ListenerOptionUnit.h"

#include "OptionKeyUnit.h"

namespace {

// The last field of each entry is its default and equals the member's initializer in the header:
// for example MaxConnections 0, MaxClientConnections 64, RequestWorkers 4, LogRequestBytes 2048.
constexpr TOptionKey<TListenerOption> ListenerOptionKeys[] = {
    {"SysOption", "ListenAddress", &TListenerOption::ListenAddress, ""},
    {"SysOption", "AllowedClients", &TListenerOption::AllowedClients, ""},
    {"SysOption", "MaxConnections", &TListenerOption::MaxConnections, 0},
    {"SysOption", "MaxClientConnections", &TListenerOption::MaxClientConnections, 64},
    {"SysOption", "MaxClientRequestsPerMinute", &TListenerOption::MaxClientRequestsPerMinute, 600},
    {"SysOption", "RequestIdleSeconds", &TListenerOption::RequestIdleSeconds, 60},
    {"SysOption", "RequestSeconds", &TListenerOption::RequestSeconds, 120},
    {"SysOption", "RequestWorkers", &TListenerOption::RequestWorkers, 4},
    {"SysOption", "RequestQueueLength", &TListenerOption::RequestQueueLength, 256},
    {"SysOption", "LogRequestBytes", &TListenerOption::LogRequestBytes, 2048},
};

} // namespace

TListenerOption::TListenerOption(std::string fileName) : FileName(std::move(fileName)) {}

std::vector<TOptionName> TListenerOption::KeyNames() { return OptionNames(ListenerOptionKeys); }

void TListenerOption::Load() { LoadOptionKeys(ListenerOptionKeys, FileName, *this); }
