/*
 * Implements a fair per-encoder turn: one client holds it at a time, and on release it passes
 * straight to the waiting client served least recently, ties going to the earlier arrival. Take
 * queues a waiter and sleeps on the condition variable, polling an optional stop check; Release
 * picks the next waiter with Next and marks it served; Serve records a turn number per client in a
 * bounded map that Next reads.
 */
#include "EncoderTurnUnit.h"

#include <algorithm>
#include <tuple>

std::string TEncoderTurn::ClientOf(std::string_view frontEnd, const TNetAddress &address)
{
    return std::string(frontEnd) + " " + address.ToString();
}

bool TEncoderTurn::Take(std::string_view client, std::optional<TClock::time_point> deadline,
                        const std::function<bool()> &stopping)
{
    std::unique_lock<std::mutex> hold(Lock_);
    // The fast path is allowed only with no queue, so a newcomer cannot grab the turn while others
    // wait; it joins the queue and Next decides.
    if (!Held_ && Waiters_.empty()) {
        Held_ = true;
        Serve(std::string(client));
        return true;
    }
    const auto me = Waiters_.insert(Waiters_.end(), {std::string(client), ++Arrivals_});
    Changed_.notify_all(); // for WaitForWaiters
    for (;;) {
        if (me->Served)
            break;
        const TClock::time_point now = TClock::now();
        bool givenUp = deadline && now >= *deadline;
        if (!givenUp && stopping) {
            // Looked at without the turn's lock: it may take a lock of its own.
            hold.unlock();
            givenUp = stopping();
            hold.lock();
            if (me->Served)
                break; // handed the encoder meanwhile: it is this waiter's
        }
        if (givenUp) {
            Waiters_.erase(me);
            Changed_.notify_all();
            return false;
        }
        // With a stop check the wait is cut to StopLookPeriod so stopping is polled; with neither
        // deadline nor stop check it sleeps until served.
        TClock::time_point until = deadline ? *deadline : TClock::time_point::max();
        if (stopping)
            until = std::min(until, now + StopLookPeriod);
        if (until == TClock::time_point::max())
            Changed_.wait(hold, [&me] { return me->Served; });
        else
            Changed_.wait_until(hold, until);
    }
    Waiters_.erase(me);
    Changed_.notify_all();
    return true;
}

std::unique_lock<TEncoderTurn> TEncoderTurn::Hold(std::string_view client,
                                                  std::optional<TClock::time_point> deadline,
                                                  const std::function<bool()> &stopping)
{
    if (!Take(client, deadline, stopping))
        return {};
    // Take has already marked the turn held, so the lock adopts it instead of locking again; a
    // failed Take yields an empty lock that owns nothing.
    return std::unique_lock<TEncoderTurn>(*this, std::adopt_lock);
}

void TEncoderTurn::Release()
{
    {
        std::lock_guard<std::mutex> hold(Lock_);
        const auto next = Next();
        if (next == Waiters_.end()) {
            Held_ = false;
            return;
        }
        // Held_ stays: the encoder goes straight to the next waiter, so that
        // nobody coming meanwhile takes it before its turn.
        next->Served = true;
        Serve(next->Client);
    }
    Changed_.notify_all();
}

bool TEncoderTurn::try_lock()
{
    std::lock_guard<std::mutex> hold(Lock_);
    if (Held_ || !Waiters_.empty())
        return false;
    Held_ = true;
    Serve(std::string(LocalClient));
    return true;
}

bool TEncoderTurn::Busy() const
{
    std::lock_guard<std::mutex> hold(Lock_);
    return Held_;
}

size_t TEncoderTurn::Waiting() const
{
    std::lock_guard<std::mutex> hold(Lock_);
    // Served waiters still in the list are leaving with the turn and are not counted.
    return static_cast<size_t>(std::count_if(Waiters_.begin(), Waiters_.end(),
                                             [](const TWaiter &w) { return !w.Served; }));
}

void TEncoderTurn::Wake() { Changed_.notify_all(); }

bool TEncoderTurn::WaitForWaiters(size_t count, std::chrono::milliseconds within) const
{
    std::unique_lock<std::mutex> hold(Lock_);
    return Changed_.wait_for(hold, within, [this, count] {
        return static_cast<size_t>(std::count_if(Waiters_.begin(), Waiters_.end(),
                                                 [](const TWaiter &w) { return !w.Served; })) >=
               count;
    });
}

void TEncoderTurn::Serve(const std::string &client)
{
    LastTurn_[client] = ++Turns_;
    // When more than RememberedClients are remembered, the one with the oldest turn is dropped, so
    // it later counts as never served and goes first.
    while (LastTurn_.size() > RememberedClients) {
        const auto longest =
            std::min_element(LastTurn_.begin(), LastTurn_.end(),
                             [](const auto &a, const auto &b) { return a.second < b.second; });
        LastTurn_.erase(longest);
    }
}

std::list<TEncoderTurn::TWaiter>::iterator TEncoderTurn::Next()
{
    auto next = Waiters_.end();
    for (auto waiter = Waiters_.begin(); waiter != Waiters_.end(); ++waiter) {
        if (waiter->Served)
            continue;
        // Client A last served on turn 5 and B on turn 3: B goes first even if A arrived earlier;
        // an unknown client's 0 beats both.
        if (next == Waiters_.end() || std::make_tuple(LastTurnOf(waiter->Client), waiter->Arrival) <
                                          std::make_tuple(LastTurnOf(next->Client), next->Arrival))
            next = waiter;
    }
    return next;
}

uint64_t TEncoderTurn::LastTurnOf(const std::string &client) const
{
    const auto found = LastTurn_.find(client);
    return found == LastTurn_.end() ? 0 : found->second;
}
