// Complete requests waiting for a worker: at most a fixed number. The client
// served least in the last minute goes first (clients served alike take
// turns), so that one client's flood waits behind every other client's next
// request, and a flood from many addresses behind the request of a client
// that has had little (the PMS) rather than in front of it.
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

    // clock: the time a request is served at (tests bring their own).
    explicit TRequestQueue(size_t capacity, std::function<TClock::time_point()> clock = TClock::now)
        : Capacity_(capacity), Clock_(std::move(clock))
    {
    }

    // False when the queue is full or closed: the item is not taken.
    bool Push(const TNetAddress &client, TItem item, TLane lane = std::nullopt)
    {
        {
            std::lock_guard<std::mutex> hold(Lock_);
            if (Closed_ || Size_ >= Capacity_)
                return false;
            std::deque<TWaiting> &waiting = Waiting_[client];
            if (waiting.empty())
                Turns_.push_back(client);
            waiting.push_back({lane, std::move(item)});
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
    };

    // Under Lock_: of the clients with an item of a free lane, the one served
    // least in the last minute (ShareOf; the first in turn among equals)
    // gives its first such item and goes to the back of the turns.
    std::optional<TItem> TakeReady()
    {
        const TClock::time_point now = Clock_();
        ForgetBefore(now - std::chrono::minutes(1));
        auto chosen = Turns_.end();
        typename std::deque<TWaiting>::iterator chosenEntry;
        TShare least{SIZE_MAX, TClock::time_point::max()};
        for (auto turn = Turns_.begin(); turn != Turns_.end(); ++turn) {
            const TShare served = ShareOf(*turn);
            if (!(served < least))
                continue;
            std::deque<TWaiting> &items = Waiting_.find(*turn)->second;
            const auto entry = std::find_if(items.begin(), items.end(), [this](const TWaiting &w) {
                return !w.Lane || Busy_.count(*w.Lane) == 0;
            });
            if (entry == items.end())
                continue;
            chosen = turn;
            chosenEntry = entry;
            least = served;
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
        Served_[client].push_back(now);
        --Size_;
        return item;
    }

    // Requests served in the last minute, then when the last of them was:
    // among clients served as often, the one served longest ago goes first,
    // so that the PMS's card does not wait for a flood's every address to
    // have had its turn.
    using TShare = std::pair<size_t, TClock::time_point>;
    TShare ShareOf(const TNetAddress &client) const
    {
        const auto found = Served_.find(client);
        if (found == Served_.end())
            return {0, TClock::time_point::min()};
        return {found->second.size(), found->second.back()};
    }

    // Serving times older than since are forgotten, so the table holds at
    // most a minute's requests.
    void ForgetBefore(TClock::time_point since)
    {
        for (auto client = Served_.begin(); client != Served_.end();) {
            std::deque<TClock::time_point> &times = client->second;
            while (!times.empty() && times.front() <= since)
                times.pop_front();
            client = times.empty() ? Served_.erase(client) : std::next(client);
        }
    }

    const size_t Capacity_;
    const std::function<TClock::time_point()> Clock_;
    std::mutex Lock_;
    std::condition_variable Ready_;
    std::map<TNetAddress, std::deque<TWaiting>> Waiting_;
    std::list<TNetAddress> Turns_; // clients with items, in the order they are served
    std::set<size_t> Busy_;        // lanes whose request is being handled
    // When each client's requests were handed out in the last minute.
    std::map<TNetAddress, std::deque<TClock::time_point>> Served_;
    size_t Size_ = 0;
    bool Closed_ = false;
};
