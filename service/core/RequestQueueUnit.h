// Complete requests waiting for a worker: at most a fixed number, taken in
// turn client by client, so that one client's flood waits behind every other
// client's next request rather than in front of it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "NetAddressUnit.h"

template <class TItem>
class TRequestQueue {
public:
    explicit TRequestQueue(size_t capacity) : Capacity_(capacity) {}

    // False when the queue is full or closed: the item is not taken.
    bool Push(const TNetAddress &client, TItem item)
    {
        {
            std::lock_guard<std::mutex> hold(Lock_);
            if (Closed_ || Size_ >= Capacity_)
                return false;
            std::deque<TItem> &waiting = Waiting_[client];
            if (waiting.empty())
                Turns_.push_back(client);
            waiting.push_back(std::move(item));
            ++Size_;
        }
        Ready_.notify_one();
        return true;
    }

    // The next item, the clients taking turns; nothing once the queue is closed.
    std::optional<TItem> Pop()
    {
        std::unique_lock<std::mutex> hold(Lock_);
        Ready_.wait(hold, [this] { return Closed_ || Size_ > 0; });
        if (Closed_)
            return std::nullopt;
        const TNetAddress client = Turns_.front();
        Turns_.pop_front();
        const auto waiting = Waiting_.find(client);
        TItem item = std::move(waiting->second.front());
        waiting->second.pop_front();
        if (waiting->second.empty())
            Waiting_.erase(waiting);
        else
            Turns_.push_back(client);
        --Size_;
        return item;
    }

    // Wakes every Pop with nothing and hands back the items still waiting.
    std::vector<TItem> Close()
    {
        std::vector<TItem> left;
        {
            std::lock_guard<std::mutex> hold(Lock_);
            Closed_ = true;
            for (auto &[client, waiting] : Waiting_)
                for (TItem &item : waiting)
                    left.push_back(std::move(item));
            Waiting_.clear();
            Turns_.clear();
            Size_ = 0;
        }
        Ready_.notify_all();
        return left;
    }

private:
    const size_t Capacity_;
    std::mutex Lock_;
    std::condition_variable Ready_;
    std::map<TNetAddress, std::deque<TItem>> Waiting_;
    std::list<TNetAddress> Turns_; // clients with items, in the order they are served
    size_t Size_ = 0;
    bool Closed_ = false;
};
