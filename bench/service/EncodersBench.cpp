// NorvikDoorLockd driving four simulated encoders, run by hand on a quiet
// machine:
//   build/bin/service_encoders_bench [repetitions]
// 16 IssueCard requests at once, four for each encoder (named by the twelfth
// child), as a ratio of the time to the last answer to four write-and-verify
// times of the library alone: four encoders issue four times as many cards
// as one.                                                    goal <= 1.05
// Every answer 200, every card number distinct, no overlap on any encoder.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ClientMdb.h"
#include "ServiceBenchSupport.h"
#include "ServiceProcess.h"
#include "SimulatedComPort.h"

int main(int argc, char **argv)
{
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    constexpr int encoders = 4, perEncoder = 4, requests = encoders * perEncoder;

    std::vector<std::unique_ptr<en24sim::SimulatedComPort>> sims;
    std::vector<std::string> listed;
    for (int i = 1; i <= encoders; ++i) {
        sims.push_back(std::make_unique<en24sim::SimulatedComPort>(i));
        sims.back()->Encoder().SetReplyDelay(std::chrono::milliseconds(0));
        sims.back()->Encoder().PutCard(
            {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        listed.push_back("Desk" + std::to_string(i) + "=COM" + std::to_string(i));
    }
    // The service takes COM2..COM4 from this process's environment.
    TServiceProcess service(
        NORVIK_DOORLOCKD, EN24_LIBRARY,
        {{"DoorlockOption", {"HotelID=1343", "CurrentCardNo=1000"}}, {"Encoders", listed}});
    CreateClientMdb(service.Dir() + "Client.mdb");
    service.Start(sims.front()->LinkPath());

    std::vector<double> alone;
    for (int i = 0; i < repetitions; ++i)
        alone.push_back(bench::WriteAndVerifySeconds(1, 900 + i));
    const double aloneMedian = bench::Median(alone);

    std::vector<double> ratios;
    std::set<std::string> numbers;
    int failed = 0;
    for (int run = 0; run < repetitions; ++run) {
        std::vector<TExchange> exchanges(requests);
        std::vector<std::thread> clients;
        const auto start = bench::Clock::now();
        for (int i = 0; i < requests; ++i)
            clients.emplace_back([&, i] {
                exchanges[static_cast<size_t>(i)] =
                    Exchange(service.Port(),
                             bench::IssueCard(101 + i, "Desk" + std::to_string(i % encoders + 1)),
                             std::chrono::seconds(120));
            });
        for (auto &client : clients)
            client.join();
        const double total = bench::SecondsSince(start);
        for (const TExchange &exchange : exchanges) {
            failed += AnswerField(exchange.Received, "ResultCode") != "200";
            numbers.insert(AnswerField(exchange.Received, "CardNo"));
        }
        ratios.push_back(total / (perEncoder * aloneMedian));
        std::printf("run %d: 16 cards on 4 encoders %.3f s, ratio %.4f\n", run + 1, total,
                    ratios.back());
    }
    int overlaps = 0;
    for (const auto &sim : sims)
        overlaps += sim->Encoder().OverlapCount();
    std::printf("write-and-verify alone          median %.4f s (%d runs)\n", aloneMedian,
                repetitions);
    std::printf("16 at once over 4 encoders      ratio to 4 write-and-verify: median %.4f"
                "   (goal <= 1.05)\n",
                bench::Median(ratios));
    std::printf("answers not 200 %d; distinct card numbers %zu of %d; overlaps %d\n", failed,
                numbers.size(), requests * repetitions, overlaps);
    return failed == 0 && overlaps == 0 ? 0 : 1;
}
