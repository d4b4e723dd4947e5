// Complete requests waiting for a worker: at most a fixed number, handed out
// in this order:
// 1. the client served fewest requests in the last minute goes first;
// 2. among clients served as often, the one that has been there longest: a
//    known client from its first request the service served (with no day
//    between two of them), a newcomer from when its oldest waiting request
//    came;
// 3. among clients equal so, the first in turn; a client served goes to the
//    back of the turns.
// An address the service does not know (served no request in the last day,
// or not in its table of known clients) is a newcomer, and newcomers count
// as one client: their requests served in the last minute are counted
// together. So one client's flood waits behind every other client's next
// request; and a flood from hundreds of addresses the service has never
// served waits, as one client, behind the PMS that has had cards before,
// even one a few seconds ago: its card waits for the read in progress and
// at most one more (with one encoder, also for the reads other workers
// hold, waiting for the encoder), where each flooding address counted on
// its own would put it behind hundreds of reads. An address becomes known
// as its first request is served, and then counts on its own; one known
// before the PMS ranks before it only while served no more requests than
// the PMS in the minute, and one known after it while served fewer. So a
// PMS that has had more cards in the last minute than each address of a
// lasting flood has had reads waits behind those addresses' requests.
//
// Memory: the last minute's serving times (one entry a request served) and
// a table of at most knownClients known clients (KnownClients: 4096, about
// 100 bytes each); a client not served for a day leaves it. Once the table
// is full, a new address stays a newcomer until an entry leaves, and no
// client known already is put out for it.
//
// A request may belong to a lane (the encoder it needs): a lane's requests
// are handed out one at a time, and a worker is never given a request whose
// lane is busy while a request of a free lane waits, so requests for a busy
// encoder hold no worker that another encoder's request could use.
#pragma once

#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <deque>
#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "NetAddressUnit.h"

template <class TItem>
class TRequestQueue {
public:
    using TLane = std::optional<size_t>; // nothing: the request needs no lane
    using TClock = std::chrono::steady_clock;

    static constexpr size_t KnownClients = 4096;
    // How long a client not served stays known.
    static constexpr auto KnownFor = std::chrono::hours(24);

    // clock: the time a request is served at (tests bring their own).
    // knownClients: the size of the table of known clients.
    explicit TRequestQueue(size_t capacity, std::function<TClock::time_point()> clock = TClock::now,
                           size_t knownClients = KnownClients)
        : Capacity_(capacity), Clock_(std::move(clock)), KnownClients_(knownClients)
    {
    }

    // False when the queue is closed, or full and the item takes no other's
    // place: the item is not taken. When the queue is full and putOut is
    // given, a client that ranks before the client ranking last among those
    // waiting (the last in turn among equals) takes the place of that
    // client's newest request, which is moved to *putOut: a flood that fills
    // the queue does not turn the PMS's card away.
    bool Push(const TNetAddress &client, TItem item, TLane lane = std::nullopt,
              std::optional<TItem> *putOut = nullptr)
    {
        {
            std::lock_guard<std::mutex> hold(Lock_);
            if (Closed_)
                return false;
            const TClock::time_point now = Clock_();
            if (Size_ >= Capacity_ && !(putOut && PutOutFor(client, now, *putOut)))
                return false;
            std::deque<TWaiting> &waiting = Waiting_[client];
            if (waiting.empty())
                Turns_.push_back(client);
            waiting.push_back({lane, std::move(item), now});
            ++Size_;
        }
        Ready_.notify_one();
        return true;
    }

    // The next item whose lane is free, the clients taking turns; its lane
    // is then busy until Release. Nothing once the queue is closed.
    std::optional<TItem> Pop()
    {
        std::unique_lock<std::mutex> hold(Lock_);
        std::optional<TItem> item;
        Ready_.wait(hold, [this, &item] { return Closed_ || (item = TakeReady()).has_value(); });
        if (Closed_)
            return std::nullopt;
        return item;
    }

    // The item taken from lane is done: the lane's next request may go.
    void Release(TLane lane)
    {
        if (!lane)
            return;
        {
            std::lock_guard<std::mutex> hold(Lock_);
            Busy_.erase(*lane);
        }
        Ready_.notify_one();
    }

    // Once closed, the queue takes nothing more.
    bool Closed()
    {
        std::lock_guard<std::mutex> hold(Lock_);
        return Closed_;
    }

    // Wakes every Pop with nothing and hands back the items still waiting.
    std::vector<TItem> Close()
    {
        std::vector<TItem> left;
        {
            std::lock_guard<std::mutex> hold(Lock_);
            Closed_ = true;
            for (auto &[client, waiting] : Waiting_)
                for (TWaiting &entry : waiting)
                    left.push_back(std::move(entry.Item));
            Waiting_.clear();
            Turns_.clear();
            Size_ = 0;
        }
        Ready_.notify_all();
        return left;
    }

private:
    struct TWaiting {
        TLane Lane;
        TItem Item;
        TClock::time_point Came;
    };

    // Under Lock_: of the clients with an item of a free lane, the first in
    // the order above (RankOf, then turn) gives its first such item and goes
    // to the back of the turns.
    std::optional<TItem> TakeReady()
    {
        const TClock::time_point now = Clock_();
        ForgetBefore(now - std::chrono::minutes(1));
        auto chosen = Turns_.end();
        typename std::deque<TWaiting>::iterator chosenEntry;
        std::optional<TRank> first;
        for (auto turn = Turns_.begin(); turn != Turns_.end(); ++turn) {
            std::deque<TWaiting> &items = Waiting_.find(*turn)->second;
            const TRank rank = RankOf(*turn, items.front().Came, now);
            if (first && !(rank < *first))
                continue;
            const auto entry = std::find_if(items.begin(), items.end(), [this](const TWaiting &w) {
                return !w.Lane || Busy_.count(*w.Lane) == 0;
            });
            if (entry == items.end())
                continue;
            chosen = turn;
            chosenEntry = entry;
            first = rank;
        }
        if (chosen == Turns_.end())
            return std::nullopt;
        const auto waiting = Waiting_.find(*chosen);
        std::deque<TWaiting> &items = waiting->second;
        if (chosenEntry->Lane)
            Busy_.insert(*chosenEntry->Lane);
        TItem item = std::move(chosenEntry->Item);
        items.erase(chosenEntry);
        const TNetAddress client = *chosen;
        Turns_.erase(chosen);
        if (items.empty())
            Waiting_.erase(waiting);
        else
            Turns_.push_back(client);
        Served(client, now);
        --Size_;
        return item;
    }

    // Under Lock_, the queue full: when client ranks before the client
    // ranking last, that one's newest request is moved to putOut.
    bool PutOutFor(const TNetAddress &client, TClock::time_point now, std::optional<TItem> &putOut)
    {
        ForgetBefore(now - std::chrono::minutes(1));
        const auto own = Waiting_.find(client);
        const TRank rank =
            RankOf(client, own == Waiting_.end() ? now : own->second.front().Came, now);
        auto last = Turns_.end();
        std::optional<TRank> lastRank;
        for (auto turn = Turns_.begin(); turn != Turns_.end(); ++turn) {
            const TRank other = RankOf(*turn, Waiting_.find(*turn)->second.front().Came, now);
            if (!lastRank || !(other < *lastRank)) {
                last = turn;
                lastRank = other;
            }
        }
        if (last == Turns_.end() || *last == client || !(rank < *lastRank))
            return false;
        const auto waiting = Waiting_.find(*last);
        putOut = std::move(waiting->second.back().Item);
        waiting->second.pop_back();
        if (waiting->second.empty()) {
            Waiting_.erase(waiting);
            Turns_.erase(last);
        }
        --Size_;
        return true;
    }

    // Requests served in the last minute (a newcomer: those of every
    // newcomer), then since when the client has been there: known since its
    // first request served, a newcomer since its oldest waiting one came.
    using TRank = std::pair<size_t, TClock::time_point>;
    TRank RankOf(const TNetAddress &client, TClock::time_point oldestCame,
                 TClock::time_point now) const
    {
        const auto known = Known_.find(client);
        if (known == Known_.end() || now - known->second.Last >= KnownFor)
            return {NewcomersServed_.size(), oldestCame};
        const auto served = Served_.find(client);
        return {served == Served_.end() ? 0 : served->second.size(), known->second.Since};
    }

    // The client's request is handed out at now: counted for the minute, and
    // the client known from now on if it was not and the table has room.
    void Served(const TNetAddress &client, TClock::time_point now)
    {
        Served_[client].push_back(now);
        const auto known = Known_.find(client);
        if (known != Known_.end() && now - known->second.Last < KnownFor) {
            known->second.Last = now;
            return;
        }
        NewcomersServed_.push_back(now);
        if (known != Known_.end()) // not served for a day: known afresh
            known->second = {now, now};
        else if (HasRoomToKnow(now))
            Known_.emplace(client, TKnown{now, now});
    }

    // Whether the table of known clients takes one more, once the clients
    // not served for a day have left it.
    bool HasRoomToKnow(TClock::time_point now)
    {
        if (Known_.size() < KnownClients_)
            return true;
        std::erase_if(Known_,
                      [now](const auto &entry) { return now - entry.second.Last >= KnownFor; });
        return Known_.size() < KnownClients_;
    }

    // Serving times older than since are forgotten, so the counts hold at
    // most a minute's requests.
    void ForgetBefore(TClock::time_point since)
    {
        for (auto client = Served_.begin(); client != Served_.end();) {
            std::deque<TClock::time_point> &times = client->second;
            while (!times.empty() && times.front() <= since)
                times.pop_front();
            client = times.empty() ? Served_.erase(client) : std::next(client);
        }
        while (!NewcomersServed_.empty() && NewcomersServed_.front() <= since)
            NewcomersServed_.pop_front();
    }

    const size_t Capacity_;
    const std::function<TClock::time_point()> Clock_;
    const size_t KnownClients_;
    std::mutex Lock_;
    std::condition_variable Ready_;
    std::map<TNetAddress, std::deque<TWaiting>> Waiting_;
    std::list<TNetAddress> Turns_; // clients with items, in the order they are served
    std::set<size_t> Busy_;        // lanes whose request is being handled
    // When each client's requests were handed out in the last minute.
    std::map<TNetAddress, std::deque<TClock::time_point>> Served_;
    // When newcomers' requests were handed out in the last minute.
    std::deque<TClock::time_point> NewcomersServed_;
    // The known clients: since when, and when their last request was handed out.
    struct TKnown {
        TClock::time_point Since;
        TClock::time_point Last;
    };
    std::map<TNetAddress, TKnown> Known_;
    size_t Size_ = 0;
    bool Closed_ = false;
};
