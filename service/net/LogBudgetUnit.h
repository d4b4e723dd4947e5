// How many lines about clients turned away a listener writes to the day's
// log in a minute. A few a minute are written as they come (each client at
// most once a minute, TOncePerMinute); beyond the budget a turned-away client
// is only counted, with neither a line nor a text built for it, and the
// minute's count goes to the log in one summary line when the minute is over
// or the listener stops. So a flood from any number of addresses writes a
// bounded log and costs little more than the accept.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <set>
#include <string>

#include "ClientAdmissionUnit.h"
#include "NetAddressUnit.h"

class TLogBudget {
public:
    using TClock = std::chrono::steady_clock;
    // What is turned away, as the summary line names it.
    enum class TKind { Connection, Request };

    // Distinct addresses counted in a minute at most: beyond, the summary
    // says "<n>个以上地址", so that the count itself takes bounded memory.
    static constexpr size_t MaxCountedAddresses = 65536;

    // linesPerMinute 0: every line is counted and none written.
    TLogBudget(size_t linesPerMinute, std::function<void(const std::string &)> log);

    // Whether the line for turning client away may be written now, once per
    // client a minute and within the budget. When the budget of the minute is
    // spent the client is counted under kind instead. Writes the summary of
    // a minute that is over first.
    bool Due(TKind kind, const TNetAddress &client, TClock::time_point now);
    // Writes the summary of a minute that is over by now, if it counted any.
    void Tick(TClock::time_point now);
    // Writes the summary of what was counted so far, the minute over or not.
    void Flush();
    // Whether a summary is waiting for its minute to end.
    bool Counting() const { return Counted_[0] + Counted_[1] > 0; }

private:
    size_t LinesPerMinute_;
    std::function<void(const std::string &)> Log_;
    TOncePerMinute Once_;
    TClock::time_point Start_{};
    bool Running_ = false;
    size_t Written_ = 0;
    size_t Counted_[2] = {0, 0};
    std::set<TNetAddress> Addresses_[2];
    bool MoreAddresses_[2] = {false, false};
};
