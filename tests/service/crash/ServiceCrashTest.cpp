// NorvikDoorLockd killed with SIGKILL at random moments while card requests
// stream in from three clients (two sending IssueCard, one a PMS sending
// POST /v1/keys over HTTPS, a new TLS connection each), round after round
// with restarts, against one encoder simulator that records every card
// written. After every round:
// - Option.ini reads with the service's own reader and keeps every key (and
//   it read so all along: it is read every few milliseconds while the
//   service runs);
// - CurrentCardNo has not gone back, and is at least every number written
//   to a card, so the next run cannot hand that number out again;
// - no card number has been written to two cards, every number answered
//   "200" (or 201 over HTTPS) was written, and no number stands in two
//   issue records;
// - every key the PMS asks for over HTTPS is answered 201 (until the kill):
//   its requests take turns on the encoder with the XML clients' cards, so
//   its wait for the encoder (HttpEncoderWaitSeconds) never runs out;
// - Client.mdb passes PRAGMA integrity_check;
// - every log line starts with its date-time stamp (the line after
//   "收到消息: " is the request sent) and none holds a second stamp: no line
//   is glued to another;
// - the temporary files of a save cut short are gone once the service is
//   back.
// The kill falls at a random time of the stream, or just after the round's
// first request went out (while the card number is taken and saved), or
// just after a card was written (while it is recorded and answered).
//
// About 3 s a round, so it is not part of ctest:
//   scripts/crash-test.sh [rounds]
//   build/bin/service_crash_test [rounds [seed]]
// Exit code 0 when every round passed every check.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ClientMdb.h"
#include "HttpClientsUnit.h"
#include "HttpsClient.h"
#include "IniFileUnit.h"
#include "ServiceProcess.h"
#include "ServiceTestSupport.h"
#include "SimulatedComPort.h"

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

namespace {

constexpr int64_t FirstCounter = 1000;
constexpr const char *HotelId = "1343";

// Everything seen over the whole run.
struct TCrashRun {
    std::map<int64_t, int> Written; // card number -> cards written with it
    std::set<int64_t> Answered;     // card numbers answered "200" or 201
    std::set<std::string> Requests; // every request text sent
    size_t Frames = 0;              // frames of the simulator looked at
    int64_t Counter = FirstCounter; // CurrentCardNo after the last round
    std::vector<std::string> Faults;
    // What the kills left behind, for the summary.
    int BurntNumbers = 0;    // numbers taken and saved, no card written
    int UnansweredCards = 0; // cards written, the kill came before the answer
    int HotJournals = 0;     // Client.mdb killed inside a transaction
    int TemporaryFiles = 0;  // Option.ini saves cut short
    int CutLogLines = 0;     // log lines a kill cut short, ended by the next run
    size_t OptionReads = 0;  // reads of Option.ini while the service ran
    int HttpsKeys = 0;       // keys answered 201 over HTTPS
};

std::mutex RunLock;

void Fault(TCrashRun &run, int round, const std::string &text)
{
    std::lock_guard<std::mutex> hold(RunLock);
    run.Faults.push_back("round " + std::to_string(round) + ": " + text);
    std::printf("  FAULT round %d: %s\n", round, text.c_str());
}

// CurrentCardNo as Option.ini holds it when the file reads as it must:
// every key the run started with, the hotel id, a counter; -1 otherwise.
int64_t ReadCounter(const std::string &dir, uint16_t port, std::string &fault)
{
    const TIniFile ini(dir + "Option.ini");
    const std::string counter = ini.ReadString("DoorlockOption", "CurrentCardNo", "");
    if (ini.ReadString("DoorlockOption", "HotelID", "") != HotelId)
        fault = "Option.ini: HotelID is '" + ini.ReadString("DoorlockOption", "HotelID", "") + "'";
    else if (ini.ReadInteger("SysOption", "DoorlockPortNo", -1) != port ||
             !ini.ReadBool("DoorlockOption", "UseNativeDoorlockDb", false) ||
             !ini.ReadBool("DoorlockOption", "SaveDoorlockRecord", false))
        fault = "Option.ini: a key of the start is missing";
    else if (counter.empty() || !std::all_of(counter.begin(), counter.end(), ::isdigit))
        fault = "Option.ini: CurrentCardNo is '" + counter + "'";
    else
        return std::stoll(counter);
    return -1;
}

// Temporary files of Option.ini saves in dir.
int TemporaryFiles(const std::string &dir)
{
    int count = 0;
    for (const auto &entry : fs::directory_iterator(dir))
        count += entry.path().filename().string().rfind(".Option.ini.", 0) == 0;
    return count;
}

// PRAGMA integrity_check's rows joined ("ok" when sound), opened for writing
// as the service would open it, so that a transaction cut short is rolled back.
std::string IntegrityCheck(const std::string &file)
{
    sqlite3 *db = nullptr;
    std::string result;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        result = sqlite3_errmsg(db);
        sqlite3_close(db);
        return result;
    }
    sqlite3_exec(
        db, "PRAGMA integrity_check",
        [](void *out, int, char **values, char **) {
            auto &text = *static_cast<std::string *>(out);
            text += (text.empty() ? "" : "; ") + std::string(values[0] ? values[0] : "");
            return 0;
        },
        &result, nullptr);
    sqlite3_close(db);
    return result.empty() ? "no result" : result;
}

// Every log line stamped, the request after "收到消息: ", no second stamp in
// a line. A line cut short by a kill and ended by the next run is counted.
void CheckLog(TCrashRun &run, int round, const std::string &dir, bool finalLook)
{
    static const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");
    int cut = 0;
    for (const auto &entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".LOG")
            continue;
        const std::string text = ReadWholeFile(entry.path().string());
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
            lines.push_back(text.substr(start, end - start));
        // A line the last kill cut short, not ended yet: the next run ends it.
        if (start < text.size() && finalLook)
            Fault(run, round, "the log ends in a line with no line break");
        bool requestNext = false;
        for (const std::string &line : lines) {
            std::smatch found;
            const bool stamped = std::regex_search(line, found, stamp) && found.position(0) == 0;
            const bool secondStamp =
                std::regex_search(line.begin() + (stamped ? static_cast<long>(found.length(0)) : 0),
                                  line.end(), stamp);
            if (requestNext) {
                // The request as sent, or the start of it when a kill cut it.
                const auto next = run.Requests.lower_bound(line);
                const bool whole = run.Requests.count(line) > 0;
                const bool opening = next != run.Requests.end() && next->rfind(line, 0) == 0;
                if (whole || (opening && !secondStamp && !stamped)) {
                    cut += !whole;
                } else {
                    Fault(run, round,
                          "log line after 收到消息 is not a request: " + line.substr(0, 200));
                }
                requestNext = false;
                continue;
            }
            if (!stamped || secondStamp)
                Fault(run, round, "log line glued or unstamped: " + line.substr(0, 200));
            requestNext =
                stamped && line.compare(found.length(0), std::string::npos, "收到消息: ") == 0;
        }
    }
    run.CutLogLines = cut;
}

struct TStream {
    std::atomic<bool> Stop{false};
    std::atomic<int> Sent{0};
    std::vector<std::thread> Clients;
};

// Where the PMS reaches the service over HTTPS, and its token.
struct TPms {
    uint16_t Port = 0;
    std::string Token;
};

// A PMS sending POST /v1/keys one after another, each on a new TLS
// connection, until the service is gone: any lock a building, floor and room
// may make, now and then a copy card, stays of the card years 2000 to 2015.
void StartPms(TStream &stream, TCrashRun &run, const TPms &pms, int round, uint64_t seed)
{
    stream.Clients.emplace_back([&stream, &run, pms, round, seed] {
        std::mt19937_64 random(seed * 1000003 + static_cast<uint64_t>(round * 2 + 2));
        for (int k = 0; !stream.Stop; ++k) {
            char lock[7];
            std::snprintf(lock, sizeof lock, "%d%02d%03d", static_cast<int>(random() % 8),
                          static_cast<int>(random() % 64), static_cast<int>(random() % 128));
            const std::string body =
                std::string(R"({"lockNumber": ")") + lock +
                R"(", "checkIn": "2008-06-20T14:30:00", "checkOut": "2008-06-22T12:00:00", )"
                R"("guestName": "PMS )" +
                std::to_string(round) + "-" + std::to_string(k) + R"(", "copy": )" +
                (random() % 4 == 0 ? "true" : "false") + "}";
            THttpReply reply;
            try {
                ++stream.Sent;
                reply = Call(pms.Port, Post("/v1/keys", body, "Bearer " + pms.Token));
            } catch (const std::exception &) {
                return; // the service is gone
            }
            if (reply.Status != 201) {
                Fault(run, round, "key answered " + std::to_string(reply.Status) + ": " + reply.Body);
                continue;
            }
            std::lock_guard<std::mutex> hold(RunLock);
            run.Answered.insert(reply.Json()["cards"][0]["cardNo"].get<int64_t>());
            ++run.HttpsKeys;
        }
    });
}

// Two clients sending IssueCard requests one after another until the service
// is gone, each for its own rooms (any building, floor and room a lock may
// have), now and then a copy card.
void StartStream(TStream &stream, TCrashRun &run, uint16_t port, int round, uint64_t seed)
{
    for (int client = 0; client < 2; ++client)
        stream.Clients.emplace_back([&stream, &run, port, round, client, seed] {
            std::mt19937_64 random(seed * 1000003 + static_cast<uint64_t>(round * 2 + client));
            for (int k = 0; !stream.Stop; ++k) {
                TIssueCardFields fields;
                fields.RequestID =
                    std::to_string(round) + "-" + std::to_string(client) + "-" + std::to_string(k);
                fields.RoomBuildingCode = std::to_string(random() % 8);
                char floor[3], room[4];
                std::snprintf(floor, sizeof floor, "%02d", static_cast<int>(random() % 64));
                std::snprintf(room, sizeof room, "%03d", static_cast<int>(random() % 128));
                fields.RoomFloorCode = floor;
                fields.RoomNo = room;
                fields.IsCopy = random() % 4 == 0 ? "True" : "False";
                const std::string request = IssueCardRequest(fields);
                {
                    std::lock_guard<std::mutex> hold(RunLock);
                    run.Requests.insert(request);
                }
                TClientSocket socket(port);
                if (!socket.Connected())
                    return;
                socket.Send(Framed(request));
                ++stream.Sent;
                const TExchange answer = socket.Finish(std::chrono::seconds(30));
                if (AnswerField(answer.Received, "ResultCode") == "200") {
                    std::lock_guard<std::mutex> hold(RunLock);
                    run.Answered.insert(std::stoll(AnswerField(answer.Received, "CardNo")));
                }
            }
        });
}

// Card numbers of the write frames the simulator received since the last look.
std::vector<int64_t> NewCardWrites(const en24sim::SimulatedComPort &sim, TCrashRun &run)
{
    const auto frames = sim->Frames();
    std::vector<int64_t> numbers;
    for (; run.Frames < frames.size(); ++run.Frames) {
        const auto &frame = frames[run.Frames];
        if (frame.size() == 16 && frame[0] == 0xAA && frame[2] == 0xEC)
            numbers.push_back(int64_t{frame[3]} << 16 | int64_t{frame[4]} << 8 | frame[5]);
    }
    return numbers;
}

size_t WriteFramesNow(const en24sim::SimulatedComPort &sim)
{
    const auto frames = sim->Frames();
    return static_cast<size_t>(std::count_if(frames.begin(), frames.end(), [](const auto &frame) {
        return frame.size() == 16 && frame[2] == 0xEC;
    }));
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10)
                                   : static_cast<uint64_t>(std::random_device{}());
    std::printf("crash test: %d rounds, seed %llu\n", rounds,
                static_cast<unsigned long long>(seed));
    std::mt19937_64 random(seed);

    en24sim::SimulatedComPort sim(1);
    sim->PutCard({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    const TTempDir certificateDir("norvik-crash-https");
    const TTestCertificate certificate = MakeTestCertificate(certificateDir.Path());
    const TPms pms{FreePort(), NewClientToken()};
    TServiceProcess service(
        NORVIK_DOORLOCKD, EN24_LIBRARY,
        {{"DoorlockOption",
          {std::string("HotelID=") + HotelId, "CurrentCardNo=" + std::to_string(FirstCounter),
           "UseNativeDoorlockDb=1", "SaveDoorlockRecord=1"}},
         {"SysOption",
          {"HttpPortNo=" + std::to_string(pms.Port), "HttpCertificate=" + certificate.Certificate,
           "HttpPrivateKey=" + certificate.PrivateKey}},
         {"HttpClients", {ClientLine("Pms", pms.Token)}}});
    const std::string dir = service.Dir();
    CreateClientMdb(dir + "Client.mdb");
    TCrashRun run;
    const auto started = TClock::now();

    for (int round = 1; round <= rounds; ++round) {
        try {
            service.Start(sim.LinkPath());
        } catch (const std::runtime_error &error) {
            Fault(run, round, error.what());
            break;
        }
        // The HTTPS listener starts after the one the start waited for.
        const auto starting = TClock::now();
        while (!TClientSocket(pms.Port).Connected() &&
               TClock::now() - starting < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (const int left = TemporaryFiles(dir); left > 0)
            Fault(run, round,
                  std::to_string(left) + " Option.ini temporary files left after the start");

        // Option.ini is read all along while the service runs.
        std::atomic<bool> watching{true};
        std::thread watcher([&] {
            int64_t seen = run.Counter;
            while (watching) {
                std::string fault;
                const int64_t counter = ReadCounter(dir, service.Port(), fault);
                ++run.OptionReads;
                if (counter < 0)
                    Fault(run, round, "while running: " + fault);
                else if (counter < seen)
                    Fault(run, round,
                          "while running: CurrentCardNo went back from " + std::to_string(seen) +
                              " to " + std::to_string(counter));
                seen = std::max(seen, counter);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });

        TStream stream;
        const auto streamStart = TClock::now();
        StartStream(stream, run, service.Port(), round, seed);
        StartPms(stream, run, pms, round, seed);
        const int mode = static_cast<int>(random() % 3);
        const char *where = "";
        if (mode == 0) {
            where = "at a random time";
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 6'000'000));
        } else if (mode == 1) {
            where = "after the first request";
            while (stream.Sent == 0 && TClock::now() - streamStart < std::chrono::seconds(10))
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 60'000));
        } else {
            where = "after a card write";
            const size_t writes = WriteFramesNow(sim);
            while (WriteFramesNow(sim) == writes &&
                   TClock::now() - streamStart < std::chrono::seconds(10))
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3'000'000));
        }
        const double killedAfter =
            std::chrono::duration<double>(TClock::now() - streamStart).count();
        service.Kill();
        stream.Stop = true;
        for (std::thread &client : stream.Clients)
            client.join();
        watching = false;
        watcher.join();

        // The cards written in this round: none with a number written before.
        const std::vector<int64_t> written = NewCardWrites(sim, run);
        for (const int64_t number : written)
            if (++run.Written[number] == 2)
                Fault(run, round,
                      "card number " + std::to_string(number) + " written to a second card");
        std::string fault;
        const int64_t counter = ReadCounter(dir, service.Port(), fault);
        if (counter < 0) {
            Fault(run, round, fault);
        } else {
            if (counter < run.Counter)
                Fault(run, round,
                      "CurrentCardNo went back from " + std::to_string(run.Counter) + " to " +
                          std::to_string(counter));
            const int64_t highest = run.Written.empty() ? 0 : run.Written.rbegin()->first;
            if (counter < highest)
                Fault(run, round,
                      "CurrentCardNo " + std::to_string(counter) + " is below card number " +
                          std::to_string(highest) + " on a card");
            // Numbers taken in this round that no card carries.
            for (int64_t number = run.Counter + 1; number <= counter; ++number)
                run.BurntNumbers += run.Written.count(number) == 0;
            run.Counter = std::max(run.Counter, counter);
        }
        for (const int64_t number : run.Answered)
            if (run.Written.count(number) == 0)
                Fault(run, round,
                      "card number " + std::to_string(number) + " answered but never written");
        const int temporary = TemporaryFiles(dir);
        run.TemporaryFiles += temporary;
        const bool hotJournal = fs::exists(dir + "Client.mdb-journal");
        run.HotJournals += hotJournal;
        if (const std::string integrity = IntegrityCheck(dir + "Client.mdb"); integrity != "ok")
            Fault(run, round, "Client.mdb integrity_check: " + integrity);
        const auto records = QueryRows(dir + "Client.mdb",
                                       "select CardNo from T_IssueCardRecord where CardNo <> '0' "
                                       "group by CardNo having count(*) > 1");
        for (const auto &record : records)
            Fault(run, round, "card number " + record[0] + " in two issue records");
        CheckLog(run, round, dir, false);
        std::printf("round %3d: killed %-24s %5.2f s into the stream; %zu card(s) written, "
                    "CurrentCardNo %lld%s%s\n",
                    round, where, killedAfter, written.size(), static_cast<long long>(counter),
                    temporary ? ", a save cut short" : "",
                    hotJournal ? ", a transaction cut short" : "");
        std::fflush(stdout);
    }

    // Back once more: the next card takes the next number, and a clean stop.
    try {
        service.Start(sim.LinkPath());
        run.Requests.insert(IssueCardRequest());
        const TExchange last = Exchange(service.Port(), Framed(IssueCardRequest()));
        if (AnswerField(last.Received, "ResultCode") != "200" ||
            AnswerField(last.Received, "CardNo") != std::to_string(run.Counter + 1))
            Fault(run, rounds + 1, "the card after the last round: " + last.Received);
        if (!service.Stop())
            Fault(run, rounds + 1, "no clean stop after the last round");
    } catch (const std::runtime_error &error) {
        Fault(run, rounds + 1, error.what());
    }
    for (const int64_t number : NewCardWrites(sim, run))
        if (++run.Written[number] == 2)
            Fault(run, rounds + 1,
                  "card number " + std::to_string(number) + " written to a second card");
    CheckLog(run, rounds + 1, dir, true);

    size_t cards = 0;
    for (const auto &[number, times] : run.Written)
        cards += static_cast<size_t>(times);
    run.UnansweredCards = static_cast<int>(cards - run.Answered.size());
    std::printf("\n%d rounds in %.0f s, seed %llu: %zu cards written, %zu distinct numbers, "
                "%zu answered 200 or 201 (%d of them keys over HTTPS), %d written but not answered (killed before the answer), "
                "%d numbers taken with no card (killed between the save and the write), "
                "%d Option.ini saves and %d Client.mdb transactions cut short, %d log lines "
                "cut short, Option.ini read %zu times while running\n",
                rounds, std::chrono::duration<double>(TClock::now() - started).count(),
                static_cast<unsigned long long>(seed), cards, run.Written.size(),
                run.Answered.size(), run.HttpsKeys, run.UnansweredCards, run.BurntNumbers, run.TemporaryFiles,
                run.HotJournals, run.CutLogLines, run.OptionReads);
    if (run.Faults.empty()) {
        std::printf("every check passed\n");
        return 0;
    }
    std::printf("%zu faults:\n", run.Faults.size());
    for (const std::string &fault : run.Faults)
        std::printf("  %s\n", fault.c_str());
    return 1;
}
