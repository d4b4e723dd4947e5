// Whose turn it is on an encoder (TEncoderTurn), without sockets: the order
// waiters are served in, a wait that runs out, stopping, and the hand-over
// that lets nobody in before its turn. Each waiter is queued only once the
// one before it is seen waiting, so the order of arrival is the test's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EncoderTurnUnit.h"

namespace {

using namespace std::chrono_literals;

// The clients in the order they had the encoder.
class TTurnLog {
public:
    void Add(const std::string &client)
    {
        std::lock_guard<std::mutex> hold(Lock_);
        Order_.push_back(client);
    }
    std::vector<std::string> Order()
    {
        std::lock_guard<std::mutex> hold(Lock_);
        return Order_;
    }

private:
    std::mutex Lock_;
    std::vector<std::string> Order_;
};

// Waiters for the encoder, each on a thread of its own, queued one after
// another in the order Queue is called.
class TWaiters {
public:
    explicit TWaiters(TEncoderTurn &turn) : Turn_(turn) {}
    ~TWaiters() { Join(); }

    // A waiter for client that, once served, notes its turn and releases.
    void Queue(const std::string &client)
    {
        const size_t waiting = Turn_.Waiting();
        Threads_.emplace_back([this, client] {
            if (Turn_.Take(client)) {
                Log.Add(client);
                Turn_.Release();
            }
        });
        ASSERT_TRUE(Turn_.WaitForWaiters(waiting + 1, 10s)) << client << " is not waiting";
    }
    void Join()
    {
        for (std::thread &thread : Threads_)
            if (thread.joinable())
                thread.join();
    }

    TTurnLog Log;

private:
    TEncoderTurn &Turn_;
    std::vector<std::thread> Threads_;
};

struct TOrderCase {
    const char *What;
    std::vector<std::string> Before;   // clients served one after another first
    std::vector<std::string> Arrivals; // waiters queued, in this order, while the encoder is held
    std::vector<std::string> Served;   // the order they are served in
};

TEST(EncoderTurn, WaitersAreServedRoundRobinBetweenClients)
{
    const std::vector<TOrderCase> cases = {
        {"one client's requests keep their order",
         {},
         {"xml A", "xml A", "xml A"},
         {"xml A", "xml A", "xml A"}},
        {"six key records queued before an XML request: the XML request is second",
         {},
         {"keylink P", "keylink P", "keylink P", "keylink P", "keylink P", "keylink P", "xml A"},
         {"keylink P", "xml A", "keylink P", "keylink P", "keylink P", "keylink P", "keylink P"}},
        {"three clients take turns",
         {},
         {"xml A", "xml A", "https B", "keylink C", "keylink C"},
         {"xml A", "https B", "keylink C", "xml A", "keylink C"}},
        {"the client whose last turn lies furthest back goes first, one that had none before it",
         {"xml A", "https B"},
         {"https B", "xml A", "keylink C"},
         {"keylink C", "xml A", "https B"}},
        {"many turns long ago count for nothing against one just now",
         {"xml A", "xml A", "xml A", "https B"},
         {"https B", "xml A"},
         {"xml A", "https B"}},
    };
    for (const TOrderCase &c : cases) {
        SCOPED_TRACE(c.What);
        TEncoderTurn turn;
        for (const std::string &client : c.Before) {
            ASSERT_TRUE(turn.Take(client));
            turn.Release();
        }
        turn.lock(); // the window's card operation in progress
        TWaiters waiters(turn);
        for (const std::string &client : c.Arrivals)
            waiters.Queue(client);
        turn.unlock();
        waiters.Join();
        EXPECT_EQ(waiters.Log.Order(), c.Served);
        EXPECT_FALSE(turn.Busy());
        EXPECT_EQ(turn.Waiting(), 0u);
    }
}

TEST(EncoderTurn, TheEncoderGoesToTheNextWaiterNotToWhoeverComesMeanwhile)
{
    TEncoderTurn turn;
    ASSERT_TRUE(turn.Take("keylink P"));
    // The waiter, once served, holds the encoder until told.
    std::promise<void> done;
    std::thread waiter([&turn, finished = done.get_future()] {
        ASSERT_TRUE(turn.Take("xml A"));
        finished.wait();
        turn.Release();
    });
    ASSERT_TRUE(turn.WaitForWaiters(1, 10s));
    turn.Release();
    // Handed over at the release: nobody else takes it now, the releasing
    // client's next request included, whether the waiter has woken or not.
    EXPECT_TRUE(turn.Busy());
    EXPECT_FALSE(turn.try_lock());
    EXPECT_FALSE(turn.Take("keylink P", TEncoderTurn::TClock::now()));
    EXPECT_EQ(turn.Waiting(), 0u);
    done.set_value();
    waiter.join();
    EXPECT_FALSE(turn.Busy());
    EXPECT_TRUE(turn.try_lock());
    turn.unlock();
}

TEST(EncoderTurn, AWaitThatRunsOutLeavesTheQueueAsIfItHadNotCome)
{
    TEncoderTurn turn;
    turn.lock();
    TWaiters waiters(turn);
    waiters.Queue("xml A");
    // Queued behind xml A, before keylink C, then gone by its deadline.
    std::atomic<bool> served{true};
    std::thread bounded(
        [&turn, &served] { served = turn.Take("https B", TEncoderTurn::TClock::now() + 100ms); });
    ASSERT_TRUE(turn.WaitForWaiters(2, 10s));
    waiters.Queue("keylink C");
    bounded.join();
    EXPECT_FALSE(served);
    EXPECT_EQ(turn.Waiting(), 2u);
    EXPECT_TRUE(turn.Busy());
    turn.unlock();
    waiters.Join();
    // The encoder was never handed to the waiter that left.
    EXPECT_EQ(waiters.Log.Order(), (std::vector<std::string>{"xml A", "keylink C"}));
    EXPECT_FALSE(turn.Busy());
    EXPECT_EQ(turn.Waiting(), 0u);
    // A deadline already past does not keep a free encoder from being taken.
    EXPECT_TRUE(turn.Take("https B", TEncoderTurn::TClock::now() - 1s));
    turn.Release();
}

TEST(EncoderTurn, StoppingReleasesEveryWaiterUnserved)
{
    TEncoderTurn turn;
    turn.lock();
    std::atomic<bool> stopping{false};
    std::atomic<int> served{0};
    std::vector<std::thread> waiters;
    for (const char *client : {"xml A", "keylink P", "https B"}) {
        const size_t waiting = turn.Waiting();
        waiters.emplace_back([&turn, &stopping, &served, client] {
            if (turn.Take(client, std::nullopt, [&stopping] { return stopping.load(); })) {
                ++served;
                turn.Release();
            }
        });
        ASSERT_TRUE(turn.WaitForWaiters(waiting + 1, 10s));
    }
    stopping = true;
    turn.Wake();
    for (std::thread &waiter : waiters)
        waiter.join(); // before the holder releases: stopping alone ended them
    EXPECT_EQ(served, 0);
    EXPECT_EQ(turn.Waiting(), 0u);
    EXPECT_TRUE(turn.Busy());
    turn.unlock();
    EXPECT_FALSE(turn.Busy());
    EXPECT_TRUE(turn.try_lock());
    turn.unlock();
}

} // namespace
