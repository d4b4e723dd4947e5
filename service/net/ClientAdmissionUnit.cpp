/*
 * Decides whether each new connection is admitted and whether each further request is taken, per
 * client. Admit checks, in order, the allowed ranges, the client's connections this minute, its
 * open connections and the service's open connections; only a connection passing all four is
 * counted. Release undoes the open counts, so each Admitted verdict is matched by one Release.
 * Connection minutes and request minutes live in separate tables, each pruned by MinuteOf on use.
 */
#include "ClientAdmissionUnit.h"

#include <algorithm>

TClientAdmission::TClientAdmission(std::vector<TAddressRange> allowed, size_t maxConnections,
                                   size_t maxClientConnections, size_t maxClientPerMinute)
    : Allowed_(std::move(allowed)), MaxConnections_(maxConnections),
      MaxClientConnections_(maxClientConnections), MaxClientPerMinute_(maxClientPerMinute)
{
}

namespace {

// The client's minute in the table, begun now when it had none running.
template <class TMinute, class TTimePoint>
TMinute &MinuteOf(std::map<TNetAddress, TMinute> &minutes, const TNetAddress &client,
                  TTimePoint now)
{
    // A minute runs from the client's first entry, not from the clock: one begun at 10 s is
    // dropped at 70 s, and the next call starts afresh at 0; try_emplace leaves a running entry as
    // it is.
    constexpr auto minute = std::chrono::minutes(1);
    // Minutes that are over are forgotten, so the table stays small.
    std::erase_if(minutes,
                  [now, minute](const auto &entry) { return now - entry.second.Start >= minute; });
    return minutes.try_emplace(client, TMinute{now, 0, false}).first->second;
}

} // namespace

TClientAdmission::TVerdict TClientAdmission::Admit(const TNetAddress &client,
                                                   TClock::time_point now)
{
    if (!Allowed_.empty() &&
        std::none_of(Allowed_.begin(), Allowed_.end(),
                     [&client](const TAddressRange &range) { return range.Contains(client); }))
        return TVerdict::NotAllowed;
    TMinute &thisMinute = MinuteOf(ThisMinute_, client, now);
    // A refused connection is not counted in the minute, so with a share of 3 the fourth
    // connection is refused until the minute started by the first has passed.
    if (thisMinute.Admitted >= MaxClientPerMinute_)
        return TVerdict::ClientBusy;
    // operator[] adds a zero entry for a new client; the refusals below erase it again, so
    // PerClient_ holds only clients with open connections, as Crowded relies on.
    size_t &fromClient = PerClient_[client];
    if (fromClient >= MaxClientConnections_) {
        if (fromClient == 0)
            PerClient_.erase(client);
        return TVerdict::ClientFull;
    }
    if (Open_ >= MaxConnections_) {
        if (fromClient == 0)
            PerClient_.erase(client);
        return TVerdict::ServiceFull;
    }
    ++fromClient;
    ++Open_;
    ++thisMinute.Admitted;
    return TVerdict::Admitted;
}

void TClientAdmission::Release(const TNetAddress &client)
{
    const auto found = PerClient_.find(client);
    if (found == PerClient_.end())
        return;
    if (--found->second == 0)
        PerClient_.erase(found);
    --Open_;
}

size_t TClientAdmission::ClientConnections(const TNetAddress &client) const
{
    const auto found = PerClient_.find(client);
    return found == PerClient_.end() ? 0 : found->second;
}

std::vector<TNetAddress> TClientAdmission::Crowded() const
{
    // Counts A=3, B=2, C=3 give A, C, B; clients holding one connection are left out.
    std::vector<std::pair<size_t, TNetAddress>> held;
    for (const auto &[client, count] : PerClient_)
        if (count > 1)
            held.emplace_back(count, client);
    // PerClient_ is in address order and the sort stable: equal holders stay so.
    std::stable_sort(held.begin(), held.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    std::vector<TNetAddress> crowded;
    crowded.reserve(held.size());
    for (const auto &entry : held)
        crowded.push_back(entry.second);
    return crowded;
}

TClientAdmission::TRequestVerdict TClientAdmission::TakeRequest(const TNetAddress &client,
                                                                TClock::time_point now)
{
    TMinute &thisMinute = MinuteOf(RequestsThisMinute_, client, now);
    if (thisMinute.Admitted < MaxClientPerMinute_) {
        ++thisMinute.Admitted;
        return TRequestVerdict::Taken;
    }
    // Refused stays set until the minute is pruned, so each minute yields at most one Refused per
    // client.
    const bool again = thisMinute.Refused;
    thisMinute.Refused = true;
    return again ? TRequestVerdict::RefusedAgain : TRequestVerdict::Refused;
}

bool TOncePerMinute::Due(const TNetAddress &client, TClock::time_point now)
{
    constexpr auto minute = std::chrono::minutes(1);
    // Clients not seen for a minute are forgotten, so the table stays small.
    std::erase_if(Last_, [now, minute](const auto &entry) { return now - entry.second >= minute; });
    // emplace does not overwrite a sighting under a minute old, so only the first call of each
    // minute is due, and the minute counts from that call.
    return Last_.emplace(client, now).second;
}
