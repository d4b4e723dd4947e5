// Complete requests waiting for a worker: bounded, clients taking turns,
// closing hands back what still waits.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "RequestQueueUnit.h"

namespace {

TNetAddress Client(const char *text) { return *TNetAddress::Parse(text); }

} // namespace

// Three clients the service has served before, none in the last minute.
TEST(RequestQueue, ClientsTakeTurnsSoAFloodWaitsBehindTheOthers)
{
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(48);
    TRequestQueue<std::string> queue(10, [&now] { return now; });
    const TNetAddress flood = Client("192.0.2.66"), pms = Client("192.0.2.1"),
                      other = Client("2001:db8::1");
    for (const TNetAddress &client : {flood, pms, other}) {
        ASSERT_TRUE(queue.Push(client, "before"));
        ASSERT_EQ(queue.Pop(), "before");
        now += std::chrono::seconds(1);
    }
    now += std::chrono::minutes(5);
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

// A flood from 500 addresses the service has never served, three requests
// each, and the PMS, known for an hour, that had a card 10 s before: its
// next card goes after the flood's first read, and a second one after four
// more (the newcomers, counted together, and the two addresses served have
// then had as many as the PMS); every request of the flood is still served.
TEST(RequestQueue, AFloodFromManyNewAddressesWaitsAsOneClientBehindThePms)
{
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(48);
    TRequestQueue<std::string> queue(2000, [&now] { return now; });
    const TNetAddress pms = Client("192.0.2.1");
    std::vector<TNetAddress> flood;
    for (int i = 0; i < 500; ++i)
        flood.push_back(Client(
            ("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1)).c_str()));
    for (const auto before : {std::chrono::hours(1), std::chrono::hours(0)}) {
        ASSERT_TRUE(queue.Push(pms, "earlier card"));
        EXPECT_EQ(queue.Pop(), "earlier card");
        now += before;
    }
    now += std::chrono::seconds(10);
    for (int round = 0; round < 3; ++round)
        for (const TNetAddress &address : flood)
            ASSERT_TRUE(queue.Push(address, "flood " + address.ToString()));
    now += std::chrono::milliseconds(10);
    std::vector<std::string> taken{*queue.Pop()};
    ASSERT_TRUE(queue.Push(pms, "card"));
    ASSERT_TRUE(queue.Push(pms, "second card"));
    while (taken.size() < 1500 + 2) {
        taken.push_back(*queue.Pop());
        now += std::chrono::milliseconds(10);
    }
    const std::string first = "flood " + flood[0].ToString(),
                      second = "flood " + flood[1].ToString();
    EXPECT_EQ(std::vector<std::string>(taken.begin(), taken.begin() + 6),
              (std::vector<std::string>{first, "card", second, first, second, "second card"}));
    for (const TNetAddress &address : flood)
        EXPECT_EQ(std::count(taken.begin(), taken.end(), "flood " + address.ToString()), 3)
            << address.ToString();
}

// The order between known clients and newcomers, on a clock of the test's
// own: what each client was served before (seconds before the requests
// come), then the clients whose requests come, one each, a millisecond
// apart, and the order they are handed out in.
TEST(RequestQueue, KnownClientsAndNewcomersRankByTheMinuteThenByHowLongTheyHaveBeenThere)
{
    struct TServed {
        const char *client;
        long secondsBefore;
    };
    struct {
        const char *what;
        size_t knownClients;             // the size of the table of known clients
        std::vector<TServed> served;     // earliest first
        std::vector<const char *> come;  // clients whose requests come, in order
        std::vector<const char *> order; // the clients served, in order
    } cases[] = {
        {"newcomers' flood, the PMS had no card in the last minute",
         4096,
         {{"pms", 120}},
         {"new1", "new2", "new3", "pms"},
         {"pms", "new1", "new2", "new3"}},
        {"newcomers' flood, the PMS had a card seconds ago",
         4096,
         {{"pms", 600}, {"pms", 5}},
         {"new1", "new2", "new3", "pms"},
         {"new1", "pms", "new2", "new3"}},
        {"newcomers' flood, the PMS itself new a few seconds ago",
         4096,
         {{"pms", 5}},
         {"new1", "new2", "new3", "pms"},
         {"pms", "new1", "new2", "new3"}},
        {"known longest first, not the one served longest ago",
         4096,
         {{"pms", 300}, {"desk", 200}, {"pms", 90}},
         {"desk", "pms"},
         {"pms", "desk"}},
        {"an address known long that floods waits by its count",
         4096,
         {{"flood", 3000}, {"pms", 600}, {"flood", 50}, {"flood", 40}, {"flood", 30}},
         {"flood", "flood", "flood", "pms"},
         {"pms", "flood", "flood", "flood"}},
        {"a newcomer before a known client served more in the minute",
         4096,
         {{"desk", 600}, {"desk", 30}, {"desk", 20}},
         {"desk", "new1"},
         {"new1", "desk"}},
        {"newcomers are counted together",
         4096,
         {{"pms", 600}, {"new1", 40}, {"pms", 30}, {"new2", 20}},
         {"new3", "pms"},
         {"pms", "new3"}},
        {"a day without a request: a newcomer again",
         4096,
         {{"pms", 25 * 3600}, {"desk", 2 * 3600}},
         {"pms", "desk"},
         {"desk", "pms"}},
        {"a full table: a new address stays a newcomer",
         2,
         {{"desk", 50}, {"pms", 40}, {"new1", 30}},
         {"new2", "new1"},
         {"new2", "new1"}},
        {"the table with room: the same address known",
         3,
         {{"desk", 50}, {"pms", 40}, {"new1", 30}},
         {"new2", "new1"},
         {"new1", "new2"}},
        {"a client not served for a day leaves a full table",
         2,
         {{"desk", 25 * 3600}, {"pms", 2 * 3600}, {"new1", 3600}},
         {"new2", "new1"},
         {"new1", "new2"}},
    };
    const std::map<std::string, TNetAddress> addresses{
        {"pms", Client("192.0.2.1")},     {"desk", Client("192.0.2.2")},
        {"flood", Client("192.0.2.66")},  {"new1", Client("198.51.100.1")},
        {"new2", Client("198.51.100.2")}, {"new3", Client("2001:db8::3")}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(48);
        auto now = start;
        TRequestQueue<std::string> queue(
            16, [&now] { return now; }, c.knownClients);
        for (const TServed &served : c.served) {
            now = start - std::chrono::seconds(served.secondsBefore);
            ASSERT_TRUE(queue.Push(addresses.at(served.client), served.client));
            ASSERT_EQ(queue.Pop(), served.client);
        }
        now = start;
        for (const char *client : c.come) {
            ASSERT_TRUE(queue.Push(addresses.at(client), client));
            now += std::chrono::milliseconds(1);
        }
        std::vector<std::string> order;
        for (size_t i = 0; i < c.come.size(); ++i) {
            order.push_back(*queue.Pop());
            now += std::chrono::milliseconds(1);
        }
        EXPECT_EQ(order, std::vector<std::string>(c.order.begin(), c.order.end()));
    }
}

// A full queue: a client ranking before the one ranking last takes the
// place of that one's newest request; any other is turned away.
TEST(RequestQueue, AFullQueueTakesAClientRankingBeforeTheLastInPlaceOfItsNewestRequest)
{
    struct {
        const char *what;
        const char *pushing;
        bool offersPlace;                  // the caller takes a request put out
        std::optional<std::string> putOut; // nothing: the request is turned away
    } cases[] = {
        {"the PMS, known, puts out the newest request of the last newcomer", "pms", true, "new2 b"},
        {"the desk, known and served more than the newcomers, is turned away", "desk", true,
         std::nullopt},
        {"a newcomer coming last ranks last: turned away", "new3", true, std::nullopt},
        {"the last client itself is turned away", "new2", true, std::nullopt},
        {"without a place offered, a full queue turns the PMS away", "pms", false, std::nullopt},
    };
    const std::map<std::string, TNetAddress> addresses{{"pms", Client("192.0.2.1")},
                                                       {"desk", Client("192.0.2.2")},
                                                       {"new1", Client("198.51.100.1")},
                                                       {"new2", Client("198.51.100.2")},
                                                       {"new3", Client("198.51.100.3")}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(48);
        TRequestQueue<std::string> queue(4, [&now] { return now; });
        // Known for ten minutes: the PMS served once, the desk three times
        // in the last minute.
        for (const auto &[client, secondsBefore] : std::vector<std::pair<const char *, int>>{
                 {"pms", 600}, {"desk", 590}, {"desk", 30}, {"desk", 20}, {"desk", 10}}) {
            now = std::chrono::steady_clock::time_point{} + std::chrono::hours(48) -
                  std::chrono::seconds(secondsBefore);
            ASSERT_TRUE(queue.Push(addresses.at(client), client));
            ASSERT_EQ(queue.Pop(), client);
        }
        now = std::chrono::steady_clock::time_point{} + std::chrono::hours(48);
        for (const char *item : {"new1 a", "new2 a", "new1 b", "new2 b"}) {
            ASSERT_TRUE(queue.Push(addresses.at(std::string(item).substr(0, 4)), item));
            now += std::chrono::milliseconds(1);
        }
        std::optional<std::string> putOut;
        EXPECT_EQ(queue.Push(addresses.at(c.pushing), "pushed", std::nullopt,
                             c.offersPlace ? &putOut : nullptr),
                  c.putOut.has_value());
        EXPECT_EQ(putOut, c.putOut);
        std::vector<std::string> left;
        for (std::string &item : queue.Close())
            left.push_back(item);
        EXPECT_EQ(left.size(), 4u);
        EXPECT_EQ(std::count(left.begin(), left.end(), "pushed"), c.putOut ? 1 : 0);
    }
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
