// NorvikDoorLockd with the key link on four simulated encoders, run by hand
// on a quiet machine:
//   build/bin/key_link_encoders_bench [repetitions]
// Four key requests (KR) for four encoders (KC Desk1 to Desk4) sent at once
// on one link, as a ratio of the time to the fourth key answer to one key
// request alone on the same link: keys for different encoders are written
// side by side, as the XML interface writes them.           goal <= 1.05
// Every answer OK, every card number distinct, no overlap on any encoder.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ClientMdb.h"
#include "KeyLinkPms.h"
#include "ServiceBenchSupport.h"
#include "ServiceProcess.h"
#include "SimulatedComPort.h"

namespace {

constexpr int Encoders = 4;

std::string KeyRequest(int encoder, int room)
{
    return "KR|K#1|KCDesk" + std::to_string(encoder) + "|KTN|RN" + std::to_string(room) + "|G#" +
           std::to_string(room) + "|GD" + Departure() + "|DT12:00|";
}

// The card number a KA reports ("发卡成功, 卡号1235"); empty when none.
std::string CardNoOf(const std::string &answer)
{
    const std::string text = RecordField(answer, "CT").value_or("");
    const size_t at = text.rfind("卡号");
    return RecordField(answer, "AS") == "OK" && at != std::string::npos
               ? text.substr(at + std::string("卡号").size())
               : std::string();
}

} // namespace

int main(int argc, char **argv)
{
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    std::vector<std::unique_ptr<en24sim::SimulatedComPort>> sims;
    std::vector<std::string> listed, rooms;
    for (int i = 1; i <= Encoders; ++i) {
        sims.push_back(std::make_unique<en24sim::SimulatedComPort>(i));
        sims.back()->Encoder().SetReplyDelay(std::chrono::milliseconds(0));
        sims.back()->Encoder().PutCard(en24sim::kBlankRecord);
        listed.push_back("Desk" + std::to_string(i) + "=COM" + std::to_string(i));
        rooms.push_back(std::to_string(100 + i) + "=0,01,00" + std::to_string(i));
    }
    const uint16_t keyLinkPort = FreePort();
    // The service takes COM2..COM4 from this process's environment.
    TServiceProcess service(
        NORVIK_DOORLOCKD, EN24_LIBRARY,
        {{"DoorlockOption", {"HotelID=1343", "CurrentCardNo=1000", "CardYears=rolling"}},
         {"SysOption", {"KeyLinkPortNo=" + std::to_string(keyLinkPort)}},
         {"Rooms", rooms},
         {"Encoders", listed}});
    CreateClientMdb(service.Dir() + "Client.mdb");
    service.Start(sims.front()->LinkPath());

    TKeyLinkPms pms(keyLinkPort);
    if (pms.StartLink().empty()) {
        std::printf("the key link did not answer LS\n");
        return 1;
    }

    std::vector<double> alone, ratios;
    std::set<std::string> numbers;
    int failed = 0, answers = 0;
    for (int run = 0; run < repetitions; ++run) {
        const auto single = bench::Clock::now();
        pms.Send(KeyRequest(1, 101));
        const std::string one = pms.Next(std::chrono::seconds(60)).value_or("");
        alone.push_back(bench::SecondsSince(single));
        failed += CardNoOf(one).empty();
        numbers.insert(CardNoOf(one));
        ++answers;

        std::string four;
        for (int i = 1; i <= Encoders; ++i)
            four += "\x02" + KeyRequest(i, 100 + i) + "\x03";
        const auto start = bench::Clock::now();
        pms.SendBytes(four); // one write: the link sees the four together
        for (int i = 0; i < Encoders; ++i) {
            const std::string answer = pms.Next(std::chrono::seconds(60)).value_or("");
            failed += CardNoOf(answer).empty();
            numbers.insert(CardNoOf(answer));
            ++answers;
        }
        const double total = bench::SecondsSince(start);
        ratios.push_back(total / alone.back());
        std::printf("run %d: one key %.3f s, four keys on four encoders %.3f s, ratio %.4f\n",
                    run + 1, alone.back(), total, ratios.back());
    }
    int overlaps = 0;
    for (const auto &sim : sims)
        overlaps += sim->Encoder().OverlapCount();
    std::printf("one key alone                   median %.4f s (%d runs)\n", bench::Median(alone),
                repetitions);
    std::printf("four keys for four encoders     ratio to one key alone: median %.4f"
                "   (goal <= 1.05)\n",
                bench::Median(ratios));
    std::printf("answers not OK %d; distinct card numbers %zu of %d; overlaps %d\n", failed,
                numbers.size(), answers, overlaps);
    return failed == 0 && overlaps == 0 ? 0 : 1;
}
