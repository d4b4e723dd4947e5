// Complete requests waiting for a worker: at most a fixed number, taken in
// turn client by client, so that one client's flood waits behind every other
// client's next request rather than in front of it.
//
// A request may belong to a lane (the encoder it needs): a lane's requests
// are handed out one at a time, and a worker is never given a request whose
// lane is busy while a request of a free lane waits, so requests for a busy
// encoder hold no worker that another encoder's request could use.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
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

    explicit TRequestQueue(size_t capacity) : Capacity_(capacity) {}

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

    // Under Lock_: the first client in turn with an item of a free lane
    // gives its first such item and goes to the back of the turns.
    std::optional<TItem> TakeReady()
    {
        for (auto turn = Turns_.begin(); turn != Turns_.end(); ++turn) {
            const auto waiting = Waiting_.find(*turn);
            std::deque<TWaiting> &items = waiting->second;
            for (auto entry = items.begin(); entry != items.end(); ++entry) {
                if (entry->Lane && Busy_.count(*entry->Lane) > 0)
                    continue;
                if (entry->Lane)
                    Busy_.insert(*entry->Lane);
                TItem item = std::move(entry->Item);
                items.erase(entry);
                const TNetAddress client = *turn;
                Turns_.erase(turn);
                if (items.empty())
                    Waiting_.erase(waiting);
                else
                    Turns_.push_back(client);
                --Size_;
                return item;
            }
        }
        return std::nullopt;
    }

    const size_t Capacity_;
    std::mutex Lock_;
    std::condition_variable Ready_;
    std::map<TNetAddress, std::deque<TWaiting>> Waiting_;
    std::list<TNetAddress> Turns_; // clients with items, in the order they are served
    std::set<size_t> Busy_;        // lanes whose request is being handled
    size_t Size_ = 0;
    bool Closed_ = false;
};
