// NorvikDoorLockd against the encoder simulator, run by hand on a quiet
// machine:
//   build/bin/service_bench [repetitions]
// 1. IssueCard round trip over TCP as a ratio to the library's guest card
//    write (write-and-verify) alone.                         goal <= 1.01
// 2. 16 IssueCard requests at once as a ratio to 16 one after the other;
//    every card number distinct.                             goal <= 1.02
// 3. An IssueCard round trip while 10,000 idle connections are held, as a
//    ratio to the round trip alone.                          goal <= 1.05
// 4. The same while another client also floods the service with malformed
//    and oversize requests, as a ratio to the round trip alone. goal <= 1.05
// 5. Resident memory and threads of NorvikDoorLockd idle, with the
//    connections, and during the flood; the flood's pace and what it adds to
//    the log.
// The service runs with its default Option.ini keys (64 connections at most
// from one client address): the idle connections come from 160 loopback
// addresses (127.0.1.0 to 127.0.1.159), 63 from each; the hotel's system is
// 127.0.0.1 and the flood 127.0.0.2.
#include <EN24_C1.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "ClientMdb.h"
#include "ServiceBenchSupport.h"
#include "ServiceProcess.h"
#include "SimulatedComPort.h"

using bench::Clock;
using bench::IssueCard;
using bench::Median;
using bench::SecondsSince;

namespace {

constexpr int IdleConnections = 10000;
constexpr int IdleAddresses = 160;
constexpr int FloodClients = 8; // connections of the flood at once

// Bytes of the logs in the service's folder.
long LogBytes(const std::string &dir)
{
    long bytes = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".LOG")
            bytes += static_cast<long>(entry.file_size());
    return bytes;
}

void RaiseOpenFileLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// Round trips of IssueCard from the hotel's system, in seconds.
std::vector<double> RoundTrips(uint16_t port, int repetitions)
{
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i) {
        const auto sent = Clock::now();
        const TExchange exchange = Exchange(port, IssueCard(101));
        times.push_back(SecondsSince(sent));
        if (AnswerField(exchange.Received, "ResultCode") != "200")
            std::printf("IssueCard failed: %s\n", exchange.Received.c_str());
    }
    return times;
}

// Requests no card comes of: each is read whole, or closed once it is too long.
std::vector<std::string> FloodRequests()
{
    TIssueCardFields badDate;
    badDate.CheckInDate = "2008/06/20x";
    std::string tenChildren = IssueCardRequest();
    tenChildren.erase(tenChildren.find("<IsCopy>"),
                      tenChildren.find("</DoorRequest>") - tenChildren.find("<IsCopy>"));
    return {
        Framed("<DoorRequest type=\"IssueCard\"><RequestID>"),           // not XML
        Framed("<DoorRequest type=\"ReadCard\">\xC3\x28</DoorRequest>"), // not UTF-8
        Framed(IssueCardRequest(badDate)), // a date that does not read
        Framed(tenChildren),               // too few fields
        Framed("<DoorRequest type=\"IssueCard\">" + std::string(16000, 'x')), // 16 KB, not XML
        std::string(20000, '<'),                                              // over the limit
    };
}

// Clients of one address sending FloodRequests in turn as fast as the service
// takes them, until stopped.
class TFlood {
public:
    TFlood(uint16_t port, const std::string &from)
    {
        for (int i = 0; i < FloodClients; ++i)
            Clients_.emplace_back([this, port, from, i] {
                const std::vector<std::string> requests = FloodRequests();
                for (size_t k = static_cast<size_t>(i); !Stop_; ++k) {
                    TClientSocket client(port, from);
                    client.Send(requests[k % requests.size()]);
                    Answers_ += !client.Finish(std::chrono::seconds(10)).Received.empty();
                    ++Sent_;
                }
            });
    }
    ~TFlood()
    {
        Stop_ = true;
        for (std::thread &client : Clients_)
            client.join();
    }
    long Sent() const { return Sent_; }
    long Answers() const { return Answers_; }

private:
    std::atomic<bool> Stop_{false};
    std::atomic<long> Sent_{0}, Answers_{0};
    std::vector<std::thread> Clients_;
};

// How many of the clients the service still holds open.
long StillOpen(std::vector<std::unique_ptr<TClientSocket>> &clients)
{
    return std::count_if(clients.begin(), clients.end(), [](const auto &client) {
        return client->Connected() && !client->Finish(std::chrono::milliseconds(0)).Closed;
    });
}

} // namespace

int Run(int argc, char **argv)
{
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    RaiseOpenFileLimit();

    en24sim::SimulatedComPort sim(1);
    sim->SetReplyDelay(std::chrono::milliseconds(0));
    sim->PutCard({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    TServiceProcess service(NORVIK_DOORLOCKD, EN24_LIBRARY,
                            {{"DoorlockOption", {"HotelID=1343", "CurrentCardNo=1000"}}});
    CreateClientMdb(service.Dir() + "Client.mdb");
    service.Start(sim.LinkPath());
    const uint16_t port = service.Port();
    const pid_t daemon = service.Pid();

    // 1. The library alone: the guest card write of the lock driver, with
    // the port opened once outside the measurement.
    std::vector<double> alone, roundTrip;
    for (int i = 0; i < repetitions; ++i) {
        alone.push_back(bench::WriteAndVerifySeconds(1, 900 + i));
        if (alone.back() < 0)
            std::printf("guest card write failed\n");
        const std::vector<double> once = RoundTrips(port, 1);
        roundTrip.push_back(once.front());
    }
    const double aloneMedian = Median(alone), roundTripMedian = Median(roundTrip);
    std::printf("1. write-and-verify alone      median %.4f s (%d runs)\n", aloneMedian,
                repetitions);
    std::printf("   IssueCard round trip         median %.4f s\n", roundTripMedian);
    std::printf("   ratio                        %.4f   (goal <= 1.01)\n\n",
                roundTripMedian / aloneMedian);

    // 2. Sixteen at once against sixteen in a row.
    constexpr int sixteen = 16;
    auto start = Clock::now();
    std::set<std::string> numbers;
    for (int i = 0; i < sixteen; ++i)
        numbers.insert(AnswerField(Exchange(port, IssueCard(101 + i)).Received, "CardNo"));
    const double inRow = SecondsSince(start);
    std::vector<TExchange> exchanges(sixteen);
    std::vector<std::thread> clients;
    start = Clock::now();
    for (int i = 0; i < sixteen; ++i)
        clients.emplace_back([&, i] {
            exchanges[i] = Exchange(port, IssueCard(101 + i), std::chrono::seconds(120));
        });
    for (auto &client : clients)
        client.join();
    const double atOnce = SecondsSince(start);
    for (const TExchange &exchange : exchanges)
        numbers.insert(AnswerField(exchange.Received, "CardNo"));
    std::printf("2. 16 in a row                 %.3f s\n", inRow);
    std::printf("   16 at once                   %.3f s\n", atOnce);
    std::printf("   ratio                        %.4f   (goal <= 1.02)\n", atOnce / inRow);
    std::printf("   distinct card numbers        %zu of 32; simulator overlaps %d\n\n",
                numbers.size(), sim->OverlapCount());

    // 3. Idle connections: part of a request each, from many addresses.
    const long idleKiB = bench::ProcessStatus(daemon, "VmRSS"), idleThreads = bench::ProcessStatus(daemon, "Threads");
    std::vector<std::unique_ptr<TClientSocket>> idle;
    const auto opening = Clock::now();
    for (int i = 0; i < IdleConnections; ++i) {
        idle.push_back(
            std::make_unique<TClientSocket>(port, "127.0.1." + std::to_string(i % IdleAddresses)));
        if (idle.back()->Connected())
            idle.back()->Send("<DoorRequest type=\"IssueCard\">");
    }
    const double openingSeconds = SecondsSince(opening);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the service has read them all
    const long held = StillOpen(idle);
    const long heldKiB = bench::ProcessStatus(daemon, "VmRSS"), heldThreads = bench::ProcessStatus(daemon, "Threads");
    const double withIdle = Median(RoundTrips(port, repetitions));
    std::printf("3. %ld idle connections held (opened in %.1f s)\n", held, openingSeconds);
    std::printf("   IssueCard round trip         median %.4f s\n", withIdle);
    std::printf("   ratio to the round trip alone %.4f   (goal <= 1.05)\n\n",
                withIdle / roundTripMedian);

    // 4. And a flood of requests no card comes of.
    const long logBefore = LogBytes(service.Dir());
    long floodSent = 0, floodAnswers = 0, floodKiB = 0, floodThreads = 0;
    double flooded = 0, floodSeconds = 0;
    {
        const auto floodStart = Clock::now();
        TFlood flood(port, "127.0.0.2");
        std::this_thread::sleep_for(std::chrono::seconds(1)); // at full pace
        flooded = Median(RoundTrips(port, repetitions));
        floodKiB = bench::ProcessStatus(daemon, "VmRSS");
        floodThreads = bench::ProcessStatus(daemon, "Threads");
        floodSent = flood.Sent();
        floodAnswers = flood.Answers();
        floodSeconds = SecondsSince(floodStart);
    }
    const long logAfter = LogBytes(service.Dir());
    const long stillHeld = StillOpen(idle);
    std::printf("4. with the %ld idle connections and a flood of %ld malformed and oversize "
                "requests (%.0f a second, %ld answered)\n",
                stillHeld, floodSent, double(floodSent) / floodSeconds, floodAnswers);
    std::printf("   IssueCard round trip         median %.4f s\n", flooded);
    std::printf("   ratio to the round trip alone %.4f   (goal <= 1.05)\n",
                flooded / roundTripMedian);
    std::printf("   the log grew %.1f KiB a second during the flood\n\n",
                double(logAfter - logBefore) / 1024.0 / floodSeconds);

    // The flood with the service to itself: its pace and the log's growth.
    const long logAlone = LogBytes(service.Dir());
    long aloneSent = 0;
    double aloneSeconds = 0;
    {
        const auto floodStart = Clock::now();
        TFlood flood(port, "127.0.0.2");
        std::this_thread::sleep_for(std::chrono::seconds(5));
        aloneSent = flood.Sent();
        aloneSeconds = SecondsSince(floodStart);
    }
    std::printf("   the flood alone: %.0f requests a second, the log grew %.1f KiB a second\n\n",
                double(aloneSent) / aloneSeconds,
                double(LogBytes(service.Dir()) - logAlone) / 1024.0 / aloneSeconds);

    std::printf("5. NorvikDoorLockd              resident memory   threads\n");
    std::printf("   idle                         %8ld KiB   %4ld\n", idleKiB, idleThreads);
    std::printf("   with %5ld connections        %8ld KiB   %4ld   (%.2f KiB a connection)\n", held,
                heldKiB, heldThreads, held ? double(heldKiB - idleKiB) / double(held) : 0.0);
    std::printf("   and the flood                %8ld KiB   %4ld\n", floodKiB, floodThreads);

    idle.clear();
    return service.Stop() ? 0 : 1;
}

int main(int argc, char **argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::exception &error) {
        std::printf("service_bench: %s\n", error.what());
        return 1;
    }
}
