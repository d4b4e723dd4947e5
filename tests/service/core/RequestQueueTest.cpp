// Complete requests waiting for a worker: bounded, clients taking turns,
// closing hands back what still waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "RequestQueueUnit.h"

namespace {

TNetAddress Client(const char *text) { return *TNetAddress::Parse(text); }

} // namespace

TEST(RequestQueue, ClientsTakeTurnsSoAFloodWaitsBehindTheOthers)
{
    TRequestQueue<std::string> queue(10);
    const TNetAddress flood = Client("192.0.2.66"), pms = Client("192.0.2.1"),
                      other = Client("2001:db8::1");
    for (const char *item : {"f1", "f2", "f3", "f4"})
        ASSERT_TRUE(queue.Push(flood, item));
    ASSERT_TRUE(queue.Push(pms, "p1"));
    ASSERT_TRUE(queue.Push(other, "o1"));
    ASSERT_TRUE(queue.Push(pms, "p2"));
    std::vector<std::string> taken;
    for (int i = 0; i < 7; ++i)
        taken.push_back(*queue.Pop());
    EXPECT_EQ(taken, (std::vector<std::string>{"f1", "p1", "o1", "f2", "p2", "f3", "f4"}));
}

TEST(RequestQueue, FullRefusesThenTakesAgainOnceOneIsOut)
{
    TRequestQueue<int> queue(2);
    const TNetAddress a = Client("192.0.2.1"), b = Client("192.0.2.2");
    EXPECT_TRUE(queue.Push(a, 1));
    EXPECT_TRUE(queue.Push(b, 2));
    EXPECT_FALSE(queue.Push(b, 3));
    EXPECT_EQ(queue.Pop(), 1);
    EXPECT_TRUE(queue.Push(a, 4));
    EXPECT_EQ(queue.Pop(), 2);
    EXPECT_EQ(queue.Pop(), 4);
}

TEST(RequestQueue, CloseWakesWaitingWorkersAndHandsBackWhatWaits)
{
    TRequestQueue<int> queue(4);
    std::vector<std::optional<int>> popped(2); // read once the workers are joined
    std::atomic<int> taken{0};
    std::vector<std::thread> workers;
    for (size_t i = 0; i < popped.size(); ++i)
        workers.emplace_back([&queue, &popped, &taken, i] {
            popped[i] = queue.Pop();
            if (popped[i])
                ++taken;
        });
    // Whichever worker wakes first takes 7; the other waits on.
    ASSERT_TRUE(queue.Push(Client("192.0.2.1"), 7));
    while (taken.load() == 0)
        std::this_thread::yield();
    EXPECT_EQ(queue.Close(), std::vector<int>{});
    for (std::thread &worker : workers)
        worker.join();
    EXPECT_EQ((popped[0] ? *popped[0] : 0) + (popped[1] ? *popped[1] : 0), 7);
    EXPECT_NE(popped[0].has_value(), popped[1].has_value());

    TRequestQueue<int> closing(4);
    closing.Push(Client("192.0.2.1"), 1);
    closing.Push(Client("192.0.2.2"), 2);
    EXPECT_EQ(closing.Close().size(), 2u);
    EXPECT_FALSE(closing.Push(Client("192.0.2.1"), 3));
    EXPECT_EQ(closing.Pop(), std::nullopt);
}

TEST(RequestQueue, ALanesRequestsGoOneAtATimeAndWaitingOnesHoldNoWorker)
{
    TRequestQueue<std::string> queue(10);
    const TNetAddress desk1 = Client("192.0.2.1"), desk2 = Client("192.0.2.2");
    ASSERT_TRUE(queue.Push(desk1, "a1", 0));
    ASSERT_TRUE(queue.Push(desk1, "a2", 0));
    ASSERT_TRUE(queue.Push(desk1, "b1", 1));
    ASSERT_TRUE(queue.Push(desk2, "a3", 0));
    ASSERT_TRUE(queue.Push(desk2, "x", std::nullopt));
    // Lane 0 is busy from a1 on: a2 and a3 wait, the others go past them,
    // the clients still taking turns.
    EXPECT_EQ(queue.Pop(), "a1");
    EXPECT_EQ(queue.Pop(), "x");
    EXPECT_EQ(queue.Pop(), "b1");

    // Nothing is ready until lane 0 is free again; then one of its requests.
    std::optional<std::string> next;
    std::thread worker([&] { next = queue.Pop(); });
    queue.Release(1);
    queue.Release(std::nullopt);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(next.has_value()) << *next;
    queue.Release(0);
    worker.join();
    EXPECT_EQ(next, "a3"); // desk2's turn
    queue.Release(0);
    EXPECT_EQ(queue.Pop(), "a2");
}

// A flood from many addresses: once each flooding address has had a
// request served, the PMS's card goes next, ahead of the flood's backlog,
// as its last card was before theirs.
TEST(RequestQueue, AFloodFromManyAddressesWaitsBehindTheClientServedLeast)
{
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    TRequestQueue<std::string> queue(2000, [&now] { return now; });
    const TNetAddress pms = Client("192.0.2.1");
    std::vector<TNetAddress> flood;
    for (int i = 0; i < 500; ++i)
        flood.push_back(Client(
            ("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1)).c_str()));
    ASSERT_TRUE(queue.Push(pms, "earlier card"));
    EXPECT_EQ(queue.Pop(), "earlier card");
    now += std::chrono::seconds(10);
    for (int round = 0; round < 3; ++round)
        for (const TNetAddress &address : flood)
            ASSERT_TRUE(queue.Push(address, "flood " + address.ToString()));
    for (const TNetAddress &address : flood) {
        EXPECT_EQ(queue.Pop(), "flood " + address.ToString());
        now += std::chrono::milliseconds(10);
    }
    ASSERT_TRUE(queue.Push(pms, "card"));
    ASSERT_TRUE(queue.Push(pms, "second card"));
    EXPECT_EQ(queue.Pop(), "card");
    // Served twice now against the flood's once: the flood's second round
    // goes, then the PMS's next card before anyone's third.
    for (const TNetAddress &address : flood)
        EXPECT_EQ(queue.Pop(), "flood " + address.ToString());
    EXPECT_EQ(queue.Pop(), "second card");
    EXPECT_EQ(queue.Pop(), "flood " + flood[0].ToString());
}

// What a client was served is forgotten a minute later.
TEST(RequestQueue, WhatWasServedCountsForAMinute)
{
    // busy has two requests served, light one 30 s later.
    const auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    const TNetAddress busy = Client("192.0.2.1"), light = Client("192.0.2.2");
    struct {
        std::chrono::seconds later; // after light's request
        const char *first;
    } cases[] = {
        {std::chrono::seconds(29), "light"}, // busy served 2 in the minute, light 1
        {std::chrono::seconds(31), "busy"},  // busy's two are over a minute old
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.later.count());
        auto at = now - std::chrono::seconds(30);
        TRequestQueue<std::string> later(16, [&at] { return at; });
        ASSERT_TRUE(later.Push(busy, "b"));
        ASSERT_TRUE(later.Push(busy, "b"));
        later.Pop();
        later.Pop();
        at = now;
        ASSERT_TRUE(later.Push(light, "l"));
        later.Pop();
        at = now + c.later;
        ASSERT_TRUE(later.Push(busy, "busy"));
        ASSERT_TRUE(later.Push(light, "light"));
        EXPECT_EQ(later.Pop(), c.first);
    }
}

// Lanes still come first: the client served least waits only while its lane
// is busy, and goes first once the lane is free.
TEST(RequestQueue, TheClientServedLeastWaitsOnlyForItsLane)
{
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    TRequestQueue<std::string> queue(16, [&now] { return now; });
    const TNetAddress pms = Client("192.0.2.1"), flood = Client("192.0.2.66");
    for (const char *item : {"f1", "f2", "f3"})
        ASSERT_TRUE(queue.Push(flood, item, 0));
    ASSERT_TRUE(queue.Push(flood, "f-no-lane"));
    EXPECT_EQ(queue.Pop(), "f1"); // lane 0 busy
    ASSERT_TRUE(queue.Push(pms, "p1", 0));
    // The PMS's card needs lane 0: the flood's request of no lane goes.
    EXPECT_EQ(queue.Pop(), "f-no-lane");
    queue.Release(0);
    EXPECT_EQ(queue.Pop(), "p1");
    queue.Release(0);
    EXPECT_EQ(queue.Pop(), "f2");
}
