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
    return "answer to " + request + std::string(1, '\0');
}

} // namespace

TEST(XmlListener, AFailingHandlerEndsOnlyItsConnection)
{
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
    for (int round = 0; round < 2; ++round) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.request) + ", round " + std::to_string(round));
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
        EXPECT_EQ(faults,
                  c.fault.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.fault});
    }
}

TEST(XmlListener, StopWaitsForTheRequestBeingHandledAndClosesEveryConnection)
{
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
    TClientSocket idle(port);
    idle.Send("<DoorRequest");

    // The handler is let go only once stopping has closed the idle
    // connection; Stop must not return before the handler has finished.
    TExchange idleSaw;
    std::thread releaser([&] {
        idleSaw = idle.Finish(std::chrono::seconds(10));
        // Time for a Stop that does not wait to return first.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        release.set_value();
    });
    listener.Stop();
    EXPECT_TRUE(finished);
    releaser.join();
    EXPECT_TRUE(idleSaw.Closed);

    EXPECT_FALSE(listener.Active());
    EXPECT_TRUE(busy.Finish(std::chrono::seconds(5)).Closed);
    EXPECT_FALSE(TClientSocket(port).Connected());
}

TEST(XmlListener, BeatsOnItsIOThreadWhileACardKeepsEveryWorkerBusy)
{
    std::mutex lock;
    std::condition_variable beaten;
    int beats = 0;
    std::set<std::thread::id> beatThreads;
    TListenerSettings settings;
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
        EXPECT_TRUE(
            beaten.wait_for(hold, std::chrono::seconds(10), [&] { return beats >= before + 3; }));
    }
    written.set_value();
    listener.Stop();
    EXPECT_EQ(beatThreads.size(), 1u);
    EXPECT_EQ(beatThreads.count(worker), 0u);
    EXPECT_EQ(beatThreads.count(std::this_thread::get_id()), 0u);
}
