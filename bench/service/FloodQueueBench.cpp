// The PMS's IssueCard while ReadCard floods in from 500 addresses, run by
// hand on a quiet machine:
//   build/bin/service_flood_queue_bench [addresses] [connections per address] [rounds]
// (RequestQueueLength and RequestWorkers in the environment go to Option.ini.)
// The PMS (127.0.0.1) has had cards before, none in the last minute; the
// flood comes from 127.0.3.1 on, each address keeping its connections busy
// with one ReadCard after another. Figures, each the PMS's IssueCard round
// trip as a ratio to the round trip alone, with the flood's answers that
// came between the PMS's request and its answer (the reads served ahead of
// its card):
// 1. right as the flood starts;
// 2. during it, rounds a minute apart: the first card of the round (none in
//    the last minute), then a second and a third right after it (one and
//    two in the last minute, against flooding addresses served about once
//    in a minute or less);
// and the service's resident memory and threads during the flood, against
// before it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ClientMdb.h"
#include "ServiceBenchSupport.h"
#include "ServiceProcess.h"
#include "SimulatedComPort.h"

using bench::Clock;
using bench::IssueCard;
using bench::Median;
using bench::SecondsSince;

namespace {

const std::string ReadCard = Framed(R"(<DoorRequest type="ReadCard"/>)");

std::string FloodAddress(int n)
{
    return "127.0." + std::to_string(3 + n / 250) + "." + std::to_string(n % 250 + 1);
}

// Connections from many addresses, each sending ReadCard again as soon as
// its previous one is answered (or turned away), until stopped.
class TReadFlood {
public:
    TReadFlood(uint16_t port, int addresses, int perAddress)
    {
        for (int n = 0; n < addresses * perAddress; ++n)
            Clients_.emplace_back([this, port, from = FloodAddress(n % addresses)] {
                while (!Stop_) {
                    TClientSocket client(port, from);
                    client.Send(ReadCard);
                    ++Sent_;
                    const TExchange exchange = client.Finish(std::chrono::seconds(120));
                    if (AnswerField(exchange.Received, "ResultCode").empty())
                        ++Refused_;
                    else
                        ++Answered_;
                }
            });
    }
    ~TReadFlood() { Stop(); }
    void Stop()
    {
        Stop_ = true;
        for (std::thread &client : Clients_)
            if (client.joinable())
                client.join();
    }
    long Sent() const { return Sent_; }
    long Answered() const { return Answered_; }
    long Refused() const { return Refused_; }

private:
    std::atomic<bool> Stop_{false};
    std::atomic<long> Sent_{0}, Answered_{0}, Refused_{0};
    std::vector<std::thread> Clients_;
};

struct TPmsCard {
    double Seconds = 0;
    long ReadsAhead = 0; // flood answers between the request and its answer
    bool Answered = false;
};

TPmsCard PmsCard(uint16_t port, int room, const TReadFlood *flood)
{
    const long before = flood ? flood->Answered() : 0;
    const auto sent = Clock::now();
    const TExchange exchange = Exchange(port, IssueCard(room), std::chrono::seconds(180));
    TPmsCard card{SecondsSince(sent), (flood ? flood->Answered() : 0) - before,
                  AnswerField(exchange.Received, "ResultCode") == "200"};
    if (!card.Answered)
        std::printf("   IssueCard not answered 200: \"%s\"%s\n", exchange.Received.c_str(),
                    exchange.Closed ? " (closed)" : "");
    return card;
}

} // namespace

int Run(int argc, char **argv)
{
    const int addresses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    const int perAddress = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
    constexpr auto minute = std::chrono::seconds(61);
    en24sim::SimulatedComPort sim(1);
    sim->PutCard({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    std::vector<std::string> sysOption;
    for (const char *line : {"RequestQueueLength", "RequestWorkers"})
        if (const char *value = std::getenv(line))
            sysOption.push_back(std::string(line) + "=" + value);
    TServiceProcess service(
        NORVIK_DOORLOCKD, EN24_LIBRARY,
        {{"DoorlockOption", {"HotelID=1343", "CurrentCardNo=1000"}}, {"SysOption", sysOption}});
    CreateClientMdb(service.Dir() + "Client.mdb");
    service.Start(sim.LinkPath());
    const uint16_t port = service.Port();
    for (const std::string &line : sysOption)
        std::printf("   [SysOption] %s\n", line.c_str());

    std::vector<double> alone;
    for (int i = 0; i < 3; ++i)
        alone.push_back(PmsCard(port, 101, nullptr).Seconds);
    const double aloneMedian = Median(alone);
    const long rssBefore = bench::ProcessStatus(service.Pid(), "VmRSS");
    const long threadsBefore = bench::ProcessStatus(service.Pid(), "Threads");
    std::printf("   IssueCard alone               median %.3f s (3 cards)\n", aloneMedian);
    std::this_thread::sleep_for(minute); // none in the last minute

    TReadFlood flood(port, addresses, perAddress);
    // Every flood connection has sent its first ReadCard before the PMS's card.
    while (flood.Sent() < long{addresses} * perAddress)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // read by the service
    const TPmsCard first = PmsCard(port, 102, &flood);
    long rss = bench::ProcessStatus(service.Pid(), "VmRSS"), threads = bench::ProcessStatus(service.Pid(), "Threads");
    // [k]: the k-th card of a round, k cards in the last minute before it.
    std::vector<std::vector<TPmsCard>> during(3);
    for (int round = 0; round < rounds; ++round) {
        std::this_thread::sleep_for(minute);
        for (std::vector<TPmsCard> &cards : during)
            cards.push_back(PmsCard(port, 103, &flood));
        rss = std::max(rss, bench::ProcessStatus(service.Pid(), "VmRSS"));
        threads = std::max(threads, bench::ProcessStatus(service.Pid(), "Threads"));
    }
    flood.Stop();
    std::printf("flood of ReadCard from %d addresses, %d connection(s) each: %ld sent, %ld "
                "answered, %ld closed unanswered\n",
                addresses, perAddress, flood.Sent(), flood.Answered(), flood.Refused());
    std::printf("1. IssueCard as the flood starts %.3f s  ratio %.2f  reads ahead %ld%s\n",
                first.Seconds, first.Seconds / aloneMedian, first.ReadsAhead,
                first.Answered ? "" : "  NOT ANSWERED");
    for (size_t k = 0; k < during.size(); ++k) {
        std::vector<double> seconds, ahead;
        long unanswered = 0;
        for (const TPmsCard &card : during[k]) {
            seconds.push_back(card.Seconds);
            ahead.push_back(static_cast<double>(card.ReadsAhead));
            unanswered += !card.Answered;
        }
        std::printf("2. during it, %zu in the last minute: median %.3f s  ratio %.2f  max %.3f s  "
                    "reads ahead median %.0f, at most %.0f (%d rounds)%s\n",
                    k, Median(seconds), Median(seconds) / aloneMedian,
                    *std::max_element(seconds.begin(), seconds.end()), Median(ahead),
                    *std::max_element(ahead.begin(), ahead.end()), rounds,
                    unanswered ? "  SOME NOT ANSWERED" : "");
    }
    std::printf("   service RSS %ld kB (%ld kB before the flood), threads %ld (%ld before)\n", rss,
                rssBefore, threads, threadsBefore);
    return service.Stop() ? 0 : 1;
}

int main(int argc, char **argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::exception &error) {
        std::printf("service_flood_queue_bench: %s\n", error.what());
        return 1;
    }
}
