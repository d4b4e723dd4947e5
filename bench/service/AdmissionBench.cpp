// NorvikDoorLockd's admission against clients that cost the PMS its turn,
// run by hand on a quiet machine:
//   build/bin/service_admission_bench [repetitions]
// Each figure is the PMS's IssueCard round trip (median) as a ratio to the
// round trip with the service to itself:
// 1. right after 40 clients from 40 addresses sent IssueCard and closed at
//    once, while the PMS's previous card was being written: no card written
//    for them, no card number taken.                          goal <= 1.05
//    With the encoder free as they come, the first of them may be served
//    before its client has gone: at most one card, and the PMS waits for it.
// 2. with every connection held by 16 addresses trickling a byte now and
//    then (MaxConnections=256, 16 each): the PMS's single connection is
//    admitted in place of one of theirs.                      goal <= 1.05
// 3. during a ReadCard flood (32 clients at once) from 16 addresses and from
//    500, and right after it ends.                            goal: a few reads
// The hotel's system is 127.0.0.1; the others come from 127.0.2.x to 127.0.5.x.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

std::string Address(int third, int fourth)
{
    return "127.0." + std::to_string(third) + "." + std::to_string(fourth);
}

// One IssueCard of the PMS: seconds, and the card number answered (0: none).
std::pair<double, long> PmsCard(uint16_t port)
{
    const auto sent = Clock::now();
    const TExchange exchange = Exchange(port, IssueCard(101), std::chrono::seconds(120));
    const double seconds = SecondsSince(sent);
    const std::string cardNo = AnswerField(exchange.Received, "CardNo");
    if (AnswerField(exchange.Received, "ResultCode") != "200")
        std::printf("   IssueCard failed: %s\n", exchange.Received.c_str());
    return {seconds, cardNo.empty() ? 0 : std::stol(cardNo)};
}

// ReadCard from addresses in turn, 32 at once, as fast as the service takes
// them, until stopped.
class TReadFlood {
public:
    TReadFlood(uint16_t port, int addresses)
    {
        for (int i = 0; i < 32; ++i)
            Clients_.emplace_back([this, port, addresses, i] {
                for (int k = i; !Stop_; k += 32) {
                    const int n = k % addresses;
                    TClientSocket client(port, Address(3 + n / 250, n % 250 + 1));
                    client.Send(ReadCard);
                    client.Finish(std::chrono::seconds(60));
                    ++Sent_;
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

private:
    std::atomic<bool> Stop_{false};
    std::atomic<long> Sent_{0};
    std::vector<std::thread> Clients_;
};

} // namespace

int Run(int argc, char **argv)
{
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    en24sim::SimulatedComPort sim(1);
    sim->SetReplyDelay(std::chrono::milliseconds(0));
    sim->PutCard({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    TServiceProcess service(NORVIK_DOORLOCKD, EN24_LIBRARY,
                            {{"DoorlockOption", {"HotelID=1343", "CurrentCardNo=1000"}},
                             {"SysOption", {"MaxConnections=256", "RequestSeconds=120"}}});
    CreateClientMdb(service.Dir() + "Client.mdb");
    service.Start(sim.LinkPath());
    const uint16_t port = service.Port();

    std::vector<double> alone;
    long lastCard = 0;
    for (int i = 0; i < repetitions; ++i) {
        const auto [seconds, cardNo] = PmsCard(port);
        alone.push_back(seconds);
        lastCard = cardNo;
    }
    const double aloneMedian = Median(alone);
    std::printf("   IssueCard round trip alone    median %.4f s (%d runs)\n\n", aloneMedian,
                repetitions);

    // 1. Forty that leave at once, while the PMS's card is being written and
    // with the encoder free.
    for (const bool whileWriting : {true, false}) {
        std::vector<double> afterLeft;
        long taken = 0;
        for (int i = 0; i < repetitions; ++i) {
            std::unique_ptr<TClientSocket> previous;
            if (whileWriting) {
                previous = std::make_unique<TClientSocket>(port);
                previous->Send(IssueCard(101));
                previous->ReadByService(std::chrono::seconds(10));
            }
            for (int k = 0; k < 40; ++k) {
                TClientSocket client(port, Address(2, k + 1));
                client.Send(IssueCard(102));
            }
            if (previous) {
                const TExchange exchange = previous->Finish(std::chrono::seconds(120));
                lastCard = std::stol("0" + AnswerField(exchange.Received, "CardNo"));
            }
            const auto [seconds, cardNo] = PmsCard(port);
            afterLeft.push_back(seconds);
            taken += cardNo - lastCard - 1;
            lastCard = cardNo;
        }
        std::printf("1%s right after 40 left %s median %.4f s\n", whileWriting ? "a." : "b.",
                    whileWriting ? "(during the PMS's card)" : "(encoder free)         ",
                    Median(afterLeft));
        std::printf("   ratio                        %.4f   (goal <= 1.05%s)\n",
                    Median(afterLeft) / aloneMedian, whileWriting ? "" : ": one card at most");
        std::printf("   card numbers taken for those that left: %ld of %d\n\n", taken,
                    40 * repetitions);
    }

    // 2. Every connection held by tricklers.
    std::vector<std::unique_ptr<TClientSocket>> tricklers;
    for (int k = 0; k < 256; ++k) {
        tricklers.push_back(std::make_unique<TClientSocket>(port, Address(4, k % 16 + 1)));
        tricklers.back()->Send("<Door");
    }
    for (auto &trickler : tricklers)
        trickler->ReadByService(std::chrono::seconds(10));
    std::vector<double> whileHeld;
    for (int i = 0; i < repetitions; ++i) {
        for (auto &trickler : tricklers)
            trickler->Send("R");
        whileHeld.push_back(PmsCard(port).first);
    }
    const long stillHeld = std::count_if(tricklers.begin(), tricklers.end(), [](const auto &t) {
        return !t->Finish(std::chrono::milliseconds(20)).Closed;
    });
    tricklers.clear();
    std::printf("2. every connection held by 16 tricklers (%ld still open after %d cards)\n",
                stillHeld, repetitions);
    std::printf("   IssueCard round trip         median %.4f s\n", Median(whileHeld));
    std::printf("   ratio                        %.4f   (goal <= 1.05)\n\n",
                Median(whileHeld) / aloneMedian);

    // 3. A ReadCard flood, and right after it.
    for (const int addresses : {16, 500}) {
        std::vector<double> flooded, after;
        long floodSent = 0;
        for (int i = 0; i < repetitions; ++i) {
            TReadFlood flood(port, addresses);
            std::this_thread::sleep_for(std::chrono::seconds(2)); // at full pace
            flooded.push_back(PmsCard(port).first);
            flood.Stop();
            floodSent += flood.Sent();
            after.push_back(PmsCard(port).first);
        }
        std::printf("3. during a ReadCard flood from %d addresses (%ld requests)\n", addresses,
                    floodSent);
        std::printf("   IssueCard round trip         median %.4f s, at most %.4f s\n",
                    Median(flooded), *std::max_element(flooded.begin(), flooded.end()));
        std::printf("   ratio                        %.4f\n", Median(flooded) / aloneMedian);
        std::printf("   right after the flood        median %.4f s (ratio %.4f)\n\n",
                    Median(after), Median(after) / aloneMedian);
    }
    return service.Stop() ? 0 : 1;
}

int main(int argc, char **argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::exception &error) {
        std::printf("service_admission_bench: %s\n", error.what());
        return 1;
    }
}
