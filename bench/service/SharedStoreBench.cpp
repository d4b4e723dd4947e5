// Desks sharing one PostgreSQL store, run by hand on a quiet machine:
//   build/bin/shared_store_bench [cards per desk] [store-only cards]
// 1. Four NorvikDoorLockd, each on a simulated encoder of its own, issuing
//    their cards at once through one PostgreSQL store, as a ratio of the time
//    to one service issuing as many cards with Client.mdb; every number
//    distinct.                                                goal <= 1.05
// 2. The store's own cost per guest card (number, room look-up and update,
//    issue record), PostgreSQL and Client.mdb, in milliseconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BenchTiming.h"
#include "ClientMdb.h"
#include "ClientMdbStoreUnit.h"
#include "LogFileUnit.h"
#include "OptionUnit.h"
#include "PostgresServer.h"
#include "ServiceProcess.h"
#include "ServiceTestSupport.h"
#include "SharedStoreUnit.h"
#include "SimulatedComPort.h"

using bench::Clock;
using bench::SecondsSince;

namespace {

constexpr int kDesks = 4;

// A desk: its encoder and the service on it, the options of a hotel that
// keeps rooms and issue records.
struct TDesk {
    TDesk(int index, const std::string &sharedStore)
        : Encoder(index + 1),
          Service(
              NORVIK_DOORLOCKD, EN24_LIBRARY,
              {{"DoorlockOption",
                {"HotelID=1343", "CurrentCardNo=1000", "UseNativeDoorlockDb=1",
                 "SaveDoorlockRecord=1"}},
               {"SysOption", {"SharedStore=" + sharedStore, "Desk=desk" + std::to_string(index)}}})
    {
        Encoder->SetReplyDelay(std::chrono::milliseconds(0));
        Encoder->PutCard({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        if (sharedStore.empty())
            CreateClientMdb(Service.Dir() + "Client.mdb");
        Service.Start(Encoder.LinkPath());
    }

    // Issues cards one after another, each for a room of its own; the card
    // numbers answered, or "" for a card that failed.
    std::vector<std::string> IssueCards(int count)
    {
        std::vector<std::string> numbers;
        for (int i = 0; i < count; ++i) {
            TIssueCardFields fields;
            fields.RoomNo = std::to_string(101 + i % 27); // rooms go up to 127
            const std::string answer =
                Exchange(Service.Port(), Framed(IssueCardRequest(fields)), std::chrono::seconds(60))
                    .Received;
            numbers.push_back(
                AnswerField(answer, "ResultCode") == "200" ? AnswerField(answer, "CardNo") : "");
        }
        return numbers;
    }

    en24sim::SimulatedComPort Encoder;
    TServiceProcess Service;
};

// Milliseconds per card of what the request handler asks of the store for a
// guest card with rooms and records kept.
double StoreMsPerCard(TRecordStore &store, int cards)
{
    const TDateTime checkIn = EncodeDateTime(2008, 6, 20, 14, 30, 0, 0);
    const TDateTime checkOut = EncodeDateTime(2008, 6, 22, 12, 0, 0, 0);
    const auto start = Clock::now();
    for (int i = 0; i < cards; ++i) {
        const std::string room = "001" + std::to_string(100 + i % 50);
        const int64_t cardNo = store.NextCardNo();
        store.GetLastCheckInTime(room);
        store.UpdateLastCheckInTime(room, checkIn);
        store.AddIssueCardRecord("", std::to_string(cardNo), room, 0, checkIn, checkIn, checkOut,
                                 false, "bench", checkIn);
    }
    return bench::MillisecondsSince(start) / cards;
}

} // namespace

int main(int argc, char **argv)
{
    const int cards = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    const int storeCards = argc > 2 ? std::max(1, std::atoi(argv[2])) : 500;
    if (const std::string missing = TPostgresServer::Missing(); !missing.empty()) {
        std::fprintf(stderr, "%s\n", missing.c_str());
        return 1;
    }
    TPostgresServer server;

    // 1. One desk with Client.mdb, then four desks on one PostgreSQL store.
    double alone = 0;
    {
        TDesk desk(0, "");
        const auto start = Clock::now();
        const std::vector<std::string> numbers = desk.IssueCards(cards);
        alone = SecondsSince(start);
        const std::set<std::string> distinct(numbers.begin(), numbers.end());
        std::printf("1. one desk, Client.mdb         %d cards in %.3f s (%zu distinct numbers)\n",
                    cards, alone, distinct.size() - distinct.count(""));
    }
    {
        const std::string store = server.CreateDatabase("desks");
        std::vector<std::unique_ptr<TDesk>> desks;
        for (int d = 0; d < kDesks; ++d)
            desks.push_back(std::make_unique<TDesk>(d, store));
        std::vector<std::vector<std::string>> numbers(kDesks);
        std::vector<std::thread> clients;
        const auto start = Clock::now();
        for (int d = 0; d < kDesks; ++d)
            clients.emplace_back([&, d] { numbers[d] = desks[d]->IssueCards(cards); });
        for (auto &client : clients)
            client.join();
        const double shared = SecondsSince(start);
        std::set<std::string> distinct;
        int failed = 0;
        for (const auto &desk : numbers)
            for (const std::string &number : desk)
                if (number.empty())
                    ++failed;
                else
                    distinct.insert(number);
        std::printf("   %d desks, one PostgreSQL store %d cards each in %.3f s\n", kDesks, cards,
                    shared);
        std::printf("   ratio                         %.4f   (goal <= 1.05)\n", shared / alone);
        std::printf("   numbers                       %zu distinct of %d, %d failed\n\n",
                    distinct.size(), kDesks * cards, failed);
    }

    // 2. The store alone, without the encoder.
    {
        TTempDir dir;
        TLogFile log(dir / "20081105.LOG");
        TOption option(dir / "Option.ini");
        TSharedStore store(server.CreateDatabase("store"), "bench", option, log);
        std::printf("2. store per card, PostgreSQL   %.3f ms (%d cards)\n",
                    StoreMsPerCard(store, storeCards), storeCards);
    }
    {
        TTempDir dir;
        TLogFile log(dir / "20081105.LOG");
        TOption option(dir / "Option.ini");
        CreateClientMdb(dir / "Client.mdb");
        TClientMdbStore store(dir / "Client.mdb", option, log);
        std::printf("   store per card, Client.mdb   %.3f ms (%d cards)\n",
                    StoreMsPerCard(store, storeCards), storeCards);
    }
    return 0;
}
