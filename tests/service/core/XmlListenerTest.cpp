// The TCP listener with handlers of its own: a failing handler costs only its
// connection, stopping waits for the request being handled and closes every
// connection, and the I/O loop beats while the workers are busy.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "XmlListenerUnit.h"
#include "ServiceTestSupport.h"

namespace {

// Maps request texts to each way a handler can end: a std exception, bad_alloc, a thrown
// non-exception, no answer, or an answer.
std::optional<std::string> Handle(const std::string &request, TRequestContext &)
{
    if (request == "runtime error")
        throw std::runtime_error("handler failed");
    if (request == "bad alloc")
        throw std::bad_alloc();
    if (request == "not an exception class")
        throw 42;
    if (request == "no answer")
        return std::nullopt;
    // The trailing NUL makes this equal to Framed of the same text, as the first test's expected
    // answer requires.
    return "answer to " + request + std::string(1, '\0');
}

} // namespace

TEST(XmlListener, AFailingHandlerEndsOnlyItsConnection)
{
    // Port 0 lets the system choose a free port, which Port() then reports.
    TXmlListener listener(Handle);
    listener.Start(0);
    struct {
        const char *request;
        std::string received;
    } cases[] = {
        {"runtime error", ""},
        {"bad alloc", ""},
        {"not an exception class", ""},
        {"no answer", ""},
        {"ReadCard", Framed("answer to ReadCard")},
    };
    // A second round shows that, after every kind of failure, the listener still accepts
    // connections and answers them.
    for (int round = 0; round < 2; ++round) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.request) + ", round " + std::to_string(round));
            // Every case ends with the service closing the connection; only ReadCard receives
            // bytes before the close.
            const TExchange exchange = Exchange(listener.Port(), Framed(c.request));
            EXPECT_TRUE(exchange.Closed);
            EXPECT_EQ(exchange.Received, c.received);
        }
    }
    EXPECT_TRUE(listener.Active());
}

TEST(XmlListener, WhatAHandlerThrowsIsReportedAsAFault)
{
    std::mutex lock;
    std::vector<std::string> faults;
    TListenerSettings settings;
    // Fault is called from the listener's own threads, so the list is guarded by the mutex the
    // test also takes to read it.
    settings.Fault = [&](const std::string &line) {
        std::lock_guard<std::mutex> hold(lock);
        faults.push_back(line);
    };
    TXmlListener listener(Handle);
    listener.Start(0, settings);
    const std::string request = "TCP port " + std::to_string(listener.Port()) +
                                ": request from 127.0.0.1 ended without an answer: ";
    struct {
        const char *request;
        std::string fault; // nothing: none
    } cases[] = {
        {"runtime error", request + "handler failed"},
        {"bad alloc", request + "std::bad_alloc"},
        {"not an exception class", request + "an exception that is not a std::exception"},
        {"no answer", ""},
        {"ReadCard", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        {
            std::lock_guard<std::mutex> hold(lock);
            faults.clear();
        }
        // The fault is reported before the connection closes.
        EXPECT_TRUE(Exchange(listener.Port(), Framed(c.request)).Closed);
        std::lock_guard<std::mutex> hold(lock);
        // A nullopt answer and a normal answer both report no fault.
        EXPECT_EQ(faults,
                  c.fault.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.fault});
    }
}

TEST(XmlListener, StopWaitsForTheRequestBeingHandledAndClosesEveryConnection)
{
    // entered tells the test the handler has started; release, shared with the handler, keeps it
    // blocked until the releaser lets it go.
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> finished{false};
    TXmlListener listener(
        [&](const std::string &, TRequestContext &) -> std::optional<std::string> {
            entered.set_value();
            released.wait();
            finished = true;
            return Framed("late");
        });
    listener.Start(0);
    const uint16_t port = listener.Port();

    TClientSocket busy(port);
    busy.Send(Framed("slow"));
    entered.get_future().wait();
    // The idle connection sends a request with no terminator, so it is open but has no request
    // being served when Stop begins.
    TClientSocket idle(port);
    idle.Send("<DoorRequest");

    // The handler is let go only once stopping has closed the idle
    // connection; Stop must not return before the handler has finished.
    TExchange idleSaw;
    // Stop runs on the test thread, so releasing has to happen elsewhere. If Stop waited for the
    // handler before closing the idle connection, this thread would give up after 10 s and
    // idleSaw.Closed would be false.
    std::thread releaser([&] {
        idleSaw = idle.Finish(std::chrono::seconds(10));
        // Time for a Stop that does not wait to return first.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        release.set_value();
    });
    listener.Stop();
    // If Stop returned before the handler finished, finished would still be false here.
    EXPECT_TRUE(finished);
    releaser.join();
    EXPECT_TRUE(idleSaw.Closed);

    EXPECT_FALSE(listener.Active());
    // The busy connection is closed too once its handler has returned; only the close is checked,
    // not whether "late" arrived.
    EXPECT_TRUE(busy.Finish(std::chrono::seconds(5)).Closed);
    // After Stop, the port no longer accepts connections.
    EXPECT_FALSE(TClientSocket(port).Connected());
}

TEST(XmlListener, BeatsOnItsIOThreadWhileACardKeepsEveryWorkerBusy)
{
    std::mutex lock;
    std::condition_variable beaten;
    int beats = 0;
    std::set<std::thread::id> beatThreads;
    TListenerSettings settings;
    // With one worker, and that worker blocked below, any beat that arrives must come from a
    // thread other than the worker.
    settings.Workers = 1;
    settings.AlivePeriod = std::chrono::milliseconds(10);
    settings.Alive = [&] {
        std::lock_guard<std::mutex> hold(lock);
        ++beats;
        beatThreads.insert(std::this_thread::get_id());
        beaten.notify_all();
    };
    std::promise<std::thread::id> writing;
    std::promise<void> written;
    std::shared_future<void> cardDone = written.get_future().share();
    TXmlListener listener(
        [&](const std::string &, TRequestContext &) -> std::optional<std::string> {
            writing.set_value(std::this_thread::get_id());
            // The handler holds the only worker until written is set, after the beats have been
            // counted.
            cardDone.wait(); // the encoder takes its time
            return std::nullopt;
        });
    listener.Start(0, settings);
    TClientSocket client(listener.Port());
    client.Send(Framed("IssueCard"));
    const std::thread::id worker = writing.get_future().get();
    {
        std::unique_lock<std::mutex> hold(lock);
        const int before = beats;
        // Three beats past the count taken while the worker is blocked, at 10 ms apart, show the
        // beats do not wait for the worker.
        EXPECT_TRUE(
            beaten.wait_for(hold, std::chrono::seconds(10), [&] { return beats >= before + 3; }));
    }
    written.set_value();
    listener.Stop();
    // All beats came from one thread, and it was neither the worker nor the test thread.
    EXPECT_EQ(beatThreads.size(), 1u);
    EXPECT_EQ(beatThreads.count(worker), 0u);
    EXPECT_EQ(beatThreads.count(std::this_thread::get_id()), 0u);
}

// At MaxConnections a client holding no connection is admitted in place of
// an unfinished connection of the client holding most; an address's only
// connection, and a connection whose request is being served, never go.
TEST(XmlListener, AClientHoldingNoneIsAdmittedInPlaceOfAnUnfinishedConnectionOfTheMostCrowded)
{
    enum class THeld { Unfinished, Served };
    struct TConnection {
        const char *from;
        THeld held;
    };
    struct {
        const char *name;
        std::vector<TConnection> held; // MaxConnections of them
        const char *newcomer;
        int evicted; // the index in held of the connection closed; -1: none
        std::string logged;
    } cases[] = {
        {"the most crowded client's unfinished one goes",
         {{"127.0.0.3", THeld::Unfinished},
          {"127.0.0.2", THeld::Unfinished},
          {"127.0.0.2", THeld::Unfinished},
          {"127.0.0.2", THeld::Unfinished}},
         "127.0.0.9",
         1,
         "腾出连接: 关闭127.0.0.2的一个未完成的连接(共3个), 接纳127.0.0.9(MaxConnections)"},
        {"never an address's only connection",
         {{"127.0.0.2", THeld::Unfinished},
          {"127.0.0.3", THeld::Unfinished},
          {"127.0.0.4", THeld::Unfinished},
          {"127.0.0.5", THeld::Unfinished}},
         "127.0.0.9",
         -1,
         "拒绝连接: 127.0.0.9, 服务已有4个连接(MaxConnections)"},
        {"never a connection being served",
         {{"127.0.0.2", THeld::Served},
          {"127.0.0.2", THeld::Served},
          {"127.0.0.3", THeld::Unfinished},
          {"127.0.0.4", THeld::Unfinished}},
         "127.0.0.9",
         -1,
         "拒绝连接: 127.0.0.9, 服务已有4个连接(MaxConnections)"},
        {"the unfinished one beside those being served",
         {{"127.0.0.2", THeld::Served},
          {"127.0.0.2", THeld::Unfinished},
          {"127.0.0.2", THeld::Served},
          {"127.0.0.3", THeld::Unfinished}},
         "127.0.0.9",
         1,
         "腾出连接: 关闭127.0.0.2的一个未完成的连接(共3个), 接纳127.0.0.9(MaxConnections)"},
        {"not for a client that holds one already",
         {{"127.0.0.2", THeld::Unfinished},
          {"127.0.0.2", THeld::Unfinished},
          {"127.0.0.2", THeld::Unfinished},
          {"127.0.0.9", THeld::Unfinished}},
         "127.0.0.9",
         -1,
         "拒绝连接: 127.0.0.9, 服务已有4个连接(MaxConnections)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex lock;
        std::condition_variable changed;
        std::vector<std::string> log;
        size_t serving = 0;
        bool released = false;
        TListenerSettings settings;
        // The limit equals the number of held connections, so the newcomer always arrives when the
        // service is full.
        settings.MaxConnections = c.held.size();
        settings.Log = [&](const std::string &line) {
            std::lock_guard<std::mutex> hold(lock);
            log.push_back(line);
        };
        TXmlListener listener(
            [&](const std::string &request, TRequestContext &) -> std::optional<std::string> {
                // A "hold" request stays inside the handler until released, which makes its
                // connection one whose request is being served.
                if (request == "hold") {
                    std::unique_lock<std::mutex> hold(lock);
                    ++serving;
                    changed.notify_all();
                    changed.wait(hold, [&] { return released; });
                }
                return Framed("answer to " + request);
            });
        listener.Start(0, settings);
        std::vector<std::unique_ptr<TClientSocket>> clients;
        size_t served = 0;
        for (const TConnection &connection : c.held) {
            clients.push_back(std::make_unique<TClientSocket>(listener.Port(), connection.from));
            if (connection.held == THeld::Served) {
                clients.back()->Send(Framed("hold"));
                ++served;
            } else {
                // An unterminated request keeps its connection unfinished.
                clients.back()->Send("<DoorRequest type=");
            }
            // Waits until the service has read the bytes, so each connection is in its intended
            // state before the next one opens.
            ASSERT_TRUE(clients.back()->ReadByService(std::chrono::seconds(10)));
        }
        {
            std::unique_lock<std::mutex> hold(lock);
            // All served connections are inside the handler before the newcomer arrives; otherwise
            // one could still count as unfinished.
            ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(10),
                                         [&] { return serving == served; }));
        }

        TClientSocket newcomer(listener.Port(), c.newcomer);
        newcomer.Send(Framed("ping"));
        const TExchange exchange = newcomer.Finish(std::chrono::seconds(10));
        EXPECT_TRUE(exchange.Closed);
        // An admitted newcomer is answered; a refused one is closed with nothing received.
        EXPECT_EQ(exchange.Received, c.evicted >= 0 ? Framed("answer to ping") : "");
        for (size_t i = 0; i < clients.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(clients[i]->Finish(std::chrono::milliseconds(200)).Closed,
                      static_cast<int>(i) == c.evicted);
        }
        {
            std::lock_guard<std::mutex> hold(lock);
            // Set under the lock so the waiting handlers see it when notified.
            released = true;
            changed.notify_all();
        }
        // Served connections survive a newcomer's arrival and still get their answers once
        // released.
        for (size_t i = 0; i < clients.size(); ++i)
            if (c.held[i].held == THeld::Served)
                EXPECT_EQ(clients[i]->Finish(std::chrono::seconds(10)).Received,
                          Framed("answer to hold"));
        listener.Stop();
        // Read after Stop, so every line has been logged; each case logs exactly one admission or
        // refusal line.
        EXPECT_EQ(log, std::vector<std::string>{c.logged});
    }
}

// However its bytes trickle in, a request not complete within RequestTime of
// its connection is closed unanswered; one complete in time is answered.
TEST(XmlListener, ARequestNotCompleteWithinItsTimeIsClosedHoweverItTrickles)
{
    TListenerSettings settings;
    settings.RequestIdleTime = std::chrono::seconds(1);
    // Each byte gap stays below the 1 s idle time, so only the 2 s request time can end the first
    // case.
    settings.RequestTime = std::chrono::seconds(2);
    TXmlListener listener(Handle);
    listener.Start(0, settings);
    struct {
        const char *name;
        std::string request;
        std::chrono::milliseconds gap; // between bytes, below the idle time
        bool answered;
    } cases[] = {
        {"trickling past the time", Framed(std::string(40, 'x')), std::chrono::milliseconds(300),
         false},
        {"slow but in time", Framed("ReadCard"), std::chrono::milliseconds(100), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        TClientSocket client(listener.Port());
        TExchange exchange;
        for (size_t at = 0; at < c.request.size() && !exchange.Closed; ++at) {
            client.Send(c.request.substr(at, 1));
            // Finish with the gap both paces the bytes and notices an early close, which stops the
            // sending loop.
            exchange = client.Finish(c.gap);
        }
        // All bytes were sent without a close, so wait for the answer and the close.
        if (!exchange.Closed)
            exchange = client.Finish(std::chrono::seconds(10));
        EXPECT_TRUE(exchange.Closed);
        EXPECT_EQ(exchange.Received, c.answered ? "answer to " + c.request : "");
        if (!c.answered)
            EXPECT_GE(std::chrono::steady_clock::now() - start, settings.RequestTime);
    }
}
