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
// Then two phases more, of half and a quarter as many rounds (at least one):
//
// The device process. The service runs as the member card interface and as
// the police interface in turn (--mode, the scripted plug-in in its
// NorvikDeviceHost, DeviceCallSeconds=1) while two clients stream requests;
// the device process is killed (SIGKILL) at random moments, the device made
// to hang past the call limit now and then, and in one round of three the
// service itself is killed. Every request is answered with the device's
// answer or the answer without a device, within the call limits of the
// requests ahead of it, and a connection ends without an answer only once
// the service was killed; after each kill of the device process the service
// still runs and the next request is served by a new device process; once
// the service has ended no device process is left (this program takes the
// orphans in, as a subreaper); the log is whole.
//
// A restore of the shared store. Two desks, each a service with an encoder
// simulator of its own, on one PostgreSQL database (a server of this
// program's own): pg_dump at a random moment while both write cards, one
// desk killed at a random moment later, the other stopped, the database
// dropped, made again and restored from the dump as operations.md says,
// NorvikDoorLockd --check run at each desk, both started again. No card
// number is written twice across the desks and the rounds (each desk
// raises the store's counter to its LastSharedCardNo), --check warns of a
// store counter below a desk's LastSharedCardNo exactly when it is below,
// and the counter is at every desk's last number once they are back.
// Without PostgreSQL's programs this phase says so and fails.
//
// About 3 s a round, 3 s in the device phase and 4 to 10 s in the restore phase,
// so it is not part of ctest:
//   scripts/crash-test.sh [rounds]
//   build/bin/service_crash_test [rounds [seed]] [--only doorlock|device|store]
// (--only: that phase alone, with every round). Exit code 0 when every round
// passed every check.
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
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
#include "PostgresServer.h"
#include "ScriptedDevice.h"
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
    std::set<std::string> Answers;  // what the service may log after "返回结果: "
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
    // The device process phase.
    int DeviceAnswers = 0;   // requests answered by the device
    int NoDeviceAnswers = 0; // requests answered as without a device
    int DeviceKills = 0;     // device processes killed
    int DeviceHangs = 0;     // times the device was made to hang
    int ServiceKills = 0;    // services killed
    double SlowestAnswer = 0; // seconds
    // The restore phase.
    int Restores = 0;
    int CheckWarnings = 0; // --check warned of a counter below a desk's last number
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

// Every log line stamped, the request after "收到消息: " and the answer after
// "返回结果: " (the police interface's), no second stamp in a line. A line
// cut short by a kill and ended by the next run is counted.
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
        // The texts one of which the next line is, after a heading line.
        const std::set<std::string> *textsNext = nullptr;
        for (const std::string &line : lines) {
            std::smatch found;
            const bool stamped = std::regex_search(line, found, stamp) && found.position(0) == 0;
            const bool secondStamp =
                std::regex_search(line.begin() + (stamped ? static_cast<long>(found.length(0)) : 0),
                                  line.end(), stamp);
            if (textsNext != nullptr) {
                // The text as sent, or the start of it when a kill cut it.
                const auto next = textsNext->lower_bound(line);
                const bool whole = textsNext->count(line) > 0;
                const bool opening = next != textsNext->end() && next->rfind(line, 0) == 0;
                if (whole || (opening && !secondStamp && !stamped)) {
                    cut += !whole;
                } else {
                    Fault(run, round,
                          std::string("log line after ") +
                              (textsNext == &run.Requests ? "收到消息 is not a request: "
                                                          : "返回结果 is not an answer: ") +
                              line.substr(0, 200));
                }
                textsNext = nullptr;
                continue;
            }
            if (!stamped || secondStamp)
                Fault(run, round, "log line glued or unstamped: " + line.substr(0, 200));
            if (stamped && line.compare(found.length(0), std::string::npos, "收到消息: ") == 0)
                textsNext = &run.Requests;
            if (stamped && line.compare(found.length(0), std::string::npos, "返回结果: ") == 0)
                textsNext = &run.Answers;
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
// seen: the frames looked at already.
std::vector<int64_t> NewCardWrites(const en24sim::SimulatedComPort &sim, size_t &seen)
{
    const auto frames = sim->Frames();
    std::vector<int64_t> numbers;
    for (; seen < frames.size(); ++seen) {
        const auto &frame = frames[seen];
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

// Option.ini read all along while a service runs: it must read as it must
// every time, and its CurrentCardNo never go back.
class TOptionWatch {
public:
    TOptionWatch(TCrashRun &run, int round, const std::string &dir, uint16_t port, int64_t from)
        : Thread_([this, &run, round, dir, port, from] {
              int64_t seen = from;
              while (Watching_) {
                  std::string fault;
                  const int64_t counter = ReadCounter(dir, port, fault);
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
          })
    {
    }
    ~TOptionWatch() { Stop(); }
    void Stop()
    {
        Watching_ = false;
        if (Thread_.joinable())
            Thread_.join();
    }

private:
    std::atomic<bool> Watching_{true};
    std::thread Thread_;
};

// When a round's kill falls: at a random time of the stream (up to
// longest), or just after its first request went out (while the card
// number is taken and saved), or just after a card was written (while it is
// recorded and answered; up to afterWrite later). Waits for it and says
// which it was.
const char *WaitForKillMoment(std::mt19937_64 &random, const TStream &stream,
                              const en24sim::SimulatedComPort &sim, TClock::time_point streamStart,
                              uint64_t longestMicroseconds, uint64_t afterWriteMicroseconds)
{
    const int mode = static_cast<int>(random() % 3);
    if (mode == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(random() % longestMicroseconds));
        return "at a random time";
    }
    if (mode == 1) {
        while (stream.Sent == 0 && TClock::now() - streamStart < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 60'000));
        return "after the first request";
    }
    const size_t writes = WriteFramesNow(sim);
    while (WriteFramesNow(sim) == writes && TClock::now() - streamStart < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % afterWriteMicroseconds));
    return "after a card write";
}

// The cards written since the last look: none with a number written before.
std::vector<int64_t> CheckNewCards(TCrashRun &run, int round, const en24sim::SimulatedComPort &sim,
                                   size_t &seen)
{
    const std::vector<int64_t> written = NewCardWrites(sim, seen);
    for (const int64_t number : written)
        if (++run.Written[number] == 2)
            Fault(run, round, "card number " + std::to_string(number) + " written to a second card");
    return written;
}

// Every number answered "200" (or 201) was written to a card.
void CheckAnsweredWritten(TCrashRun &run, int round)
{
    for (const int64_t number : run.Answered)
        if (run.Written.count(number) == 0)
            Fault(run, round, "card number " + std::to_string(number) + " answered but never written");
}

// The phase of kills of the whole service during IssueCard requests.
void DoorlockPhase(TCrashRun &run, int rounds, uint64_t seed)
{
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

        TOptionWatch watch(run, round, dir, service.Port(), run.Counter);
        TStream stream;
        const auto streamStart = TClock::now();
        StartStream(stream, run, service.Port(), round, seed);
        StartPms(stream, run, pms, round, seed);
        const char *where =
            WaitForKillMoment(random, stream, sim, streamStart, 6'000'000, 3'000'000);
        const double killedAfter =
            std::chrono::duration<double>(TClock::now() - streamStart).count();
        service.Kill();
        stream.Stop = true;
        for (std::thread &client : stream.Clients)
            client.join();
        watch.Stop();

        const std::vector<int64_t> written = CheckNewCards(run, round, sim, run.Frames);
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
        CheckAnsweredWritten(run, round);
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
    CheckNewCards(run, rounds + 1, sim, run.Frames);
    CheckLog(run, rounds + 1, dir, true);

    size_t cards = 0;
    for (const auto &[number, times] : run.Written)
        cards += static_cast<size_t>(times);
    run.UnansweredCards = static_cast<int>(cards - run.Answered.size());
    std::printf("\nIssueCard and keys: %d rounds in %.0f s, seed %llu: %zu cards written, %zu "
                "distinct numbers, %zu answered 200 or 201 (%d of them keys over HTTPS), %d "
                "written but not answered (killed before the answer), %d numbers taken with no "
                "card (killed between the save and the write), %d Option.ini saves and %d "
                "Client.mdb transactions cut short, %d log lines cut short, Option.ini read %zu "
                "times while running\n\n",
                rounds, std::chrono::duration<double>(TClock::now() - started).count(),
                static_cast<unsigned long long>(seed), cards, run.Written.size(),
                run.Answered.size(), run.HttpsKeys, run.UnansweredCards, run.BurntNumbers,
                run.TemporaryFiles, run.HotJournals, run.CutLogLines, run.OptionReads);
}

// ---- The device process ----

// No encoder is used in the police and member modes.
constexpr const char *NoEncoder = "/nonexistent/encoder";
constexpr auto DeviceCallLimit = std::chrono::seconds(1);
constexpr int DeviceClients = 2;

// A request of the police or member card interface and its two right answers.
struct TDeviceRequest {
    std::string Text;
    std::string DeviceAnswer;   // the scripted device's, as DeviceScript says
    std::string NoDeviceAnswer; // without a device
};

// What the scripted device answers; hanging, it sleeps past the call limit
// in ReadMemberCard and GetGuest.
std::string DeviceScript(bool hanging)
{
    return "Result=1\nCardNo=77\nGuest=1\n" + ExampleGuestLines + (hanging ? "SleepMs=3000\n" : "");
}

// Replaces the script at once: the device never reads half of it.
void SetDeviceScript(const std::string &dir, bool hanging)
{
    WriteWholeFile(dir + ".scripted-device.txt.new", DeviceScript(hanging));
    fs::rename(dir + ".scripted-device.txt.new", dir + "scripted-device.txt");
}

TDeviceRequest DeviceRequest(bool member, std::mt19937_64 &random)
{
    if (!member)
        return {Framed("<PoliceRequest/>"), Framed(ExamplePoliceAnswer),
                Framed("<PoliceResponse></PoliceResponse>")};
    if (random() % 2 == 0)
        return {Framed("<M type=\"ReadMemberCard\"><R/><F>1</F></M>"),
                MemberAnswer("200", "读卡成功", "77"), MemberAnswer("500", "读卡失败", "")};
    const std::string cardNo = std::to_string(880000 + random() % 10000);
    return {Framed("<M type=\"WriteMemberCard\"><R/><C>" + cardNo + "</C><T>a</T><T>b</T><T>c</T></M>"),
            MemberAnswer("200", "写卡成功", cardNo), MemberAnswer("500", "写卡失败", cardNo)};
}

// One request over a connection of its own: the answer and how long it took.
struct TDeviceExchange {
    bool Connected = false;
    std::string Received;
    double Seconds = 0;
};

TDeviceExchange AskDevice(TCrashRun &run, uint16_t port, const TDeviceRequest &request)
{
    {
        std::lock_guard<std::mutex> hold(RunLock);
        run.Requests.insert(request.Text.substr(0, request.Text.size() - 1)); // logged without 0x00
    }
    TDeviceExchange exchange;
    const auto start = TClock::now();
    TClientSocket socket(port);
    if (!socket.Connected())
        return exchange;
    exchange.Connected = true;
    socket.Send(request.Text);
    exchange.Received = socket.Finish(std::chrono::seconds(30)).Received;
    exchange.Seconds = std::chrono::duration<double>(TClock::now() - start).count();
    return exchange;
}

// A request waits for the calls of those ahead of it (the other clients' and
// the one after a kill), each within the call limit, and a start of the
// device process.
const double LongestDeviceAnswer =
    (DeviceClients + 1) * (std::chrono::duration<double>(DeviceCallLimit).count() + 0.5);

// The answer is one of the request's two, or none once the service was
// killed; false when the service is gone or the answer is wrong.
bool CheckDeviceAnswer(TCrashRun &run, int round, const TDeviceRequest &request,
                       const TDeviceExchange &exchange, bool serviceKilled)
{
    if (!exchange.Connected) {
        if (!serviceKilled)
            Fault(run, round, "the service took no connection");
        return false;
    }
    bool known = true;
    {
        std::lock_guard<std::mutex> hold(RunLock);
        run.SlowestAnswer = std::max(run.SlowestAnswer, exchange.Seconds);
        if (exchange.Received == request.DeviceAnswer)
            ++run.DeviceAnswers;
        else if (exchange.Received == request.NoDeviceAnswer)
            ++run.NoDeviceAnswers;
        else
            known = false;
    }
    if (!known && exchange.Received.empty() && serviceKilled)
        return false;
    if (exchange.Seconds > LongestDeviceAnswer && !serviceKilled)
        Fault(run, round, "answered after " + std::to_string(exchange.Seconds) + " s");
    if (!known) // once for a client: it stops
        Fault(run, round,
              (exchange.Received.empty() ? std::string("a connection closed without an answer")
                                         : "answered " + exchange.Received.substr(0, 300)) +
                  " to " + request.Text);
    return known;
}

// Processes of the service that are its device process (it starts no other).
std::vector<pid_t> DeviceProcesses(const TServiceProcess &service)
{
    return service.Pid() > 0 ? ChildProcesses(service.Pid()) : std::vector<pid_t>{};
}

// Once the service has ended, no device process is left: every one seen,
// and every orphan this program took in, ends within a second; the orphans
// are reaped (no service of this program runs then).
void CheckNoDeviceProcessLeft(TCrashRun &run, int round, const std::vector<TProcessWatch> &seen)
{
    std::vector<TProcessWatch> orphans;
    for (const pid_t orphan : ChildProcesses(getpid()))
        orphans.emplace_back(orphan);
    for (const auto *watches : {&seen, static_cast<const std::vector<TProcessWatch> *>(&orphans)})
        for (const TProcessWatch &process : *watches)
            if (!process.WaitForEnd(std::chrono::seconds(1))) {
                Fault(run, round,
                      "device process " + std::to_string(process.Pid()) +
                          " still runs after the service ended");
                kill(process.Pid(), SIGKILL);
                process.WaitForEnd(std::chrono::seconds(1));
            }
    while (waitpid(-1, nullptr, WNOHANG) > 0)
        ;
}

void DevicePhase(TCrashRun &run, int rounds, uint64_t seed)
{
    std::mt19937_64 random(seed ^ 0xDE71CE);
    // Device processes whose service was killed come to this program.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // The clients ask far more often than a PMS would: their budget too.
    const std::vector<std::string> limit = {
        "DeviceCallSeconds=" +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(DeviceCallLimit).count()),
        "MaxClientRequestsPerMinute=1000000"};
    TServiceProcess member(NORVIK_DOORLOCKD, EN24_LIBRARY, {{"SysOption", limit}}, "MemberPortNo");
    TServiceProcess police(NORVIK_DOORLOCKD, EN24_LIBRARY, {{"SysOption", limit}}, "PolicePortNo");
    for (const bool isMember : {true, false}) {
        std::mt19937_64 none;
        const TDeviceRequest request = DeviceRequest(isMember, none);
        run.Answers.insert(request.DeviceAnswer.substr(0, request.DeviceAnswer.size() - 1));
        run.Answers.insert(request.NoDeviceAnswer.substr(0, request.NoDeviceAnswer.size() - 1));
        SetDeviceScript((isMember ? member : police).Dir(), false);
    }
    const auto started = TClock::now();

    for (int round = 1; round <= rounds; ++round) {
        const bool isMember = round % 2 == 1;
        TServiceProcess &service = isMember ? member : police;
        const char *mode = isMember ? "member" : "police";
        const auto roundStart = TClock::now();
        try {
            service.Start(NoEncoder, {"--mode", mode, "--plugin", SCRIPTED_PLUGIN});
        } catch (const std::runtime_error &error) {
            Fault(run, round, error.what());
            break;
        }
        std::vector<TProcessWatch> seen;
        for (const pid_t process : DeviceProcesses(service))
            seen.emplace_back(process);

        std::atomic<bool> stop{false}, serviceKilled{false};
        std::vector<std::thread> clients;
        for (int client = 0; client < DeviceClients; ++client)
            clients.emplace_back([&, client] {
                std::mt19937_64 requests(seed * 1000003 + static_cast<uint64_t>(round * 2 + client));
                while (!stop) {
                    const TDeviceRequest request = DeviceRequest(isMember, requests);
                    const TDeviceExchange exchange = AskDevice(run, service.Port(), request);
                    if (!CheckDeviceAnswer(run, round, request, exchange, serviceKilled))
                        return;
                }
            });

        // Kills of the device process and hangs of the device at random
        // moments, for 1 to 2.5 s; in one round of three the service is
        // killed at a random moment of it.
        const auto length = std::chrono::microseconds(1'000'000 + random() % 1'500'000);
        const bool killService = random() % 3 == 0;
        const auto end = TClock::now() + (killService ? std::chrono::microseconds(random() % static_cast<uint64_t>(length.count())) : length);
        int kills = 0, hangs = 0;
        bool hungAtKill = false;
        while (TClock::now() < end) {
            std::this_thread::sleep_until(
                std::min(end, TClock::now() + std::chrono::microseconds(50'000 + random() % 350'000)));
            if (TClock::now() >= end)
                break;
            if (random() % 4 == 0) {
                ++hangs;
                SetDeviceScript(service.Dir(), true);
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 1'500'000));
                SetDeviceScript(service.Dir(), false);
                continue;
            }
            const std::vector<pid_t> processes = DeviceProcesses(service);
            if (processes.empty())
                continue; // stopped after a failed call, started at the next
            const pid_t killed = processes[0];
            seen.emplace_back(killed);
            kill(killed, SIGKILL);
            ++kills;
            if (!seen.back().WaitForEnd(std::chrono::seconds(2)))
                Fault(run, round, "a device process killed does not end");
            if (!service.Running()) {
                Fault(run, round, "the service ended after its device process was killed");
                break;
            }
            // The next request is served by a new device process.
            const TDeviceRequest next = DeviceRequest(isMember, random);
            const TDeviceExchange exchange = AskDevice(run, service.Port(), next);
            CheckDeviceAnswer(run, round, next, exchange, false);
            if (exchange.Received != next.DeviceAnswer)
                Fault(run, round,
                      "the request after the device process was killed was not served by the "
                      "device: " + exchange.Received.substr(0, 200));
            const std::vector<pid_t> now = DeviceProcesses(service);
            if (now.size() != 1 || now[0] == killed)
                Fault(run, round, "no new device process after the kill (" +
                                      std::to_string(now.size()) + " processes of the service)");
            for (const pid_t process : now)
                seen.emplace_back(process);
        }
        for (const pid_t process : DeviceProcesses(service))
            seen.emplace_back(process);
        if (killService) {
            // Now and then while the device hangs in a call: its process
            // must not outlive the service.
            hungAtKill = random() % 2 == 0;
            if (hungAtKill) {
                SetDeviceScript(service.Dir(), true);
                std::this_thread::sleep_for(std::chrono::microseconds(50'000 + random() % 400'000));
            }
            serviceKilled = true;
            service.Kill();
            ++run.ServiceKills;
        }
        stop = true;
        for (std::thread &client : clients)
            client.join();
        if (!killService && !service.Stop())
            Fault(run, round, "no clean stop");
        SetDeviceScript(service.Dir(), false);
        CheckNoDeviceProcessLeft(run, round, seen);
        run.DeviceKills += kills;
        run.DeviceHangs += hangs;
        CheckLog(run, round, service.Dir(), false);
        std::printf("round %3d: %s interface, device process killed %d times, device hanging "
                    "%d times, service %s; %.2f s\n",
                    round, mode, kills, hangs,
                    !killService ? "stopped" : hungAtKill ? "killed while the device hung" : "killed",
                    std::chrono::duration<double>(TClock::now() - roundStart).count());
        std::fflush(stdout);
    }

    // Each interface once more: served by its device, a clean stop, the log
    // ended.
    for (TServiceProcess *service : {&member, &police}) {
        const bool isMember = service == &member;
        try {
            service->Start(NoEncoder,
                           {"--mode", isMember ? "member" : "police", "--plugin", SCRIPTED_PLUGIN});
            std::mt19937_64 none;
            const TDeviceRequest request = DeviceRequest(isMember, none);
            if (AskDevice(run, service->Port(), request).Received != request.DeviceAnswer)
                Fault(run, rounds + 1, "not served by the device after the last round");
            if (!service->Stop())
                Fault(run, rounds + 1, "no clean stop after the last round");
        } catch (const std::runtime_error &error) {
            Fault(run, rounds + 1, error.what());
        }
        CheckNoDeviceProcessLeft(run, rounds + 1, {});
        CheckLog(run, rounds + 1, service->Dir(), true);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    std::printf("\ndevice process: %d rounds in %.0f s, seed %llu: %d answers by the device, %d "
                "without a device, the slowest after %.2f s; device processes killed %d times, "
                "the device hanging %d times, the service killed %d times\n\n",
                rounds, std::chrono::duration<double>(TClock::now() - started).count(),
                static_cast<unsigned long long>(seed), run.DeviceAnswers, run.NoDeviceAnswers,
                run.SlowestAnswer, run.DeviceKills, run.DeviceHangs, run.ServiceKills);
}

// ---- A restore of the shared store ----

const std::string PostgresPrograms = "/usr/lib/postgresql/15/bin/";

// One desk on the shared store: an encoder simulator and its service.
struct TStoreDesk {
    TStoreDesk(int index, const std::string &connection)
        : Encoder(index + 2),
          Service(NORVIK_DOORLOCKD, EN24_LIBRARY,
                  {{"DoorlockOption",
                    {std::string("HotelID=") + HotelId,
                     "CurrentCardNo=" + std::to_string(FirstCounter), "UseNativeDoorlockDb=1",
                     "SaveDoorlockRecord=1"}},
                   {"SysOption", {"SharedStore=" + connection, "Desk=desk" + std::to_string(index)}}})
    {
        Encoder->SetReplyDelay(std::chrono::milliseconds(0));
        Encoder->PutCard({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    }
    en24sim::SimulatedComPort Encoder;
    TServiceProcess Service;
    size_t Frames = 0;              // of the encoder, looked at
    int64_t Counter = FirstCounter; // CurrentCardNo after the last round
};

// One of the server's client programs against the server on 127.0.0.1; its
// output, or a fault.
bool RunPostgres(TCrashRun &run, int round, const TPostgresServer &server,
                 const std::string &program, std::vector<std::string> args)
{
    args.insert(args.begin(),
                {"-h", "127.0.0.1", "-p", std::to_string(server.Port()), "-U", "postgres"});
    const TProgramRun result = RunDaemon(PostgresPrograms + program, args, "");
    if (result.ExitCode != 0)
        Fault(run, round, program + " ended with " + std::to_string(result.ExitCode) + ": " + result.Err);
    return result.ExitCode == 0;
}

int64_t StoreCounter(const TPostgresServer &server, const std::string &database)
{
    const auto rows = server.Query(database, "select CurrentCardNo from T_CardCounter");
    return rows.size() == 1 ? std::stoll(rows[0][0]) : -1;
}

void StorePhase(TCrashRun &run, int rounds, uint64_t seed)
{
    if (const std::string missing = TPostgresServer::Missing(); !missing.empty()) {
        Fault(run, 0, "the restore of the shared store cannot be tested: " + missing);
        return;
    }
    std::mt19937_64 random(seed ^ 0x5707E);
    std::unique_ptr<TPostgresServer> server;
    std::string connection;
    const std::string database = TPostgresServer::UniqueName("crash");
    try {
        server = TPostgresServer::Shared();
        connection = server->CreateDatabase(database);
    } catch (const std::runtime_error &error) {
        Fault(run, 0, std::string("no PostgreSQL server: ") + error.what());
        return;
    }
    const TTempDir dumps("norvik-crash-dump");
    const std::string dump = dumps.Path() + "hotel.sql";
    std::vector<std::unique_ptr<TStoreDesk>> desks;
    for (int index = 0; index < 2; ++index)
        desks.push_back(std::make_unique<TStoreDesk>(index, connection));
    const auto started = TClock::now();

    for (int round = 1; round <= rounds; ++round) {
        const auto roundStart = TClock::now();
        try {
            for (auto &desk : desks)
                if (desk->Service.Pid() <= 0)
                    desk->Service.Start(desk->Encoder.LinkPath());
        } catch (const std::runtime_error &error) {
            Fault(run, round, error.what());
            break;
        }
        std::vector<std::unique_ptr<TOptionWatch>> watches;
        std::vector<std::unique_ptr<TStream>> streams;
        for (size_t d = 0; d < desks.size(); ++d) {
            watches.push_back(std::make_unique<TOptionWatch>(
                run, round, desks[d]->Service.Dir(), desks[d]->Service.Port(), desks[d]->Counter));
            streams.push_back(std::make_unique<TStream>());
            StartStream(*streams.back(), run, desks[d]->Service.Port(), round,
                        seed * 7 + d + 1);
        }
        // The backup, while both desks write cards.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 1'500'000));
        const bool dumped = RunPostgres(run, round, *server, "pg_dump", {"-f", dump, database});
        // One desk killed at a random moment after it, the other stopped.
        const size_t victim = random() % desks.size();
        const char *where = WaitForKillMoment(random, *streams[victim], desks[victim]->Encoder,
                                              TClock::now(), 2'000'000, 500'000);
        desks[victim]->Service.Kill();
        for (auto &stream : streams)
            stream->Stop = true;
        // The other desk stops while its clients' last cards are written.
        if (!desks[1 - victim]->Service.Stop())
            Fault(run, round, "the other desk did not stop cleanly");
        for (auto &stream : streams)
            for (std::thread &client : stream->Clients)
                client.join();
        for (auto &watch : watches)
            watch->Stop();

        // The cards written: no number twice, across the desks; each desk's
        // CurrentCardNo at least every number it wrote.
        size_t cards = 0;
        for (auto &desk : desks) {
            const std::vector<int64_t> written = CheckNewCards(run, round, desk->Encoder, desk->Frames);
            cards += written.size();
            std::string fault;
            const int64_t counter = ReadCounter(desk->Service.Dir(), desk->Service.Port(), fault);
            if (counter < 0) {
                Fault(run, round, fault);
                continue;
            }
            if (counter < desk->Counter)
                Fault(run, round, "CurrentCardNo went back from " + std::to_string(desk->Counter) +
                                      " to " + std::to_string(counter));
            for (const int64_t number : written)
                if (counter < number)
                    Fault(run, round, "CurrentCardNo " + std::to_string(counter) +
                                          " is below card number " + std::to_string(number) +
                                          " that the desk wrote");
            desk->Counter = std::max(desk->Counter, counter);
        }
        CheckAnsweredWritten(run, round);

        // The restore, as operations.md says: every desk stopped, the
        // database dropped, made again and read from the dump.
        if (!dumped || !RunPostgres(run, round, *server, "dropdb", {"--force", database}) ||
            !RunPostgres(run, round, *server, "createdb", {database}) ||
            !RunPostgres(run, round, *server, "psql",
                         {"-q", "-v", "ON_ERROR_STOP=1", "-d", database, "-f", dump}))
            break;
        ++run.Restores;
        const int64_t restored = StoreCounter(*server, database);

        // --check at each desk names a counter below the desk's last number,
        // and only then.
        std::string checks;
        for (auto &desk : desks) {
            const std::string last = IniValue(desk->Service.Dir(), "LastSharedCardNo");
            setenv("EN24_COM1", desk->Encoder.LinkPath().c_str(), 1);
            const TProgramRun check = RunDaemon(desk->Service.Program(), {"--check"}, "");
            const bool below = !last.empty() && std::stoll(last) > restored;
            const std::string warning = "the shared store's card counter is at " +
                                        std::to_string(restored) + ", below " + last +
                                        " that this desk took last";
            const bool warned = check.Out.find(warning) != std::string::npos;
            if (below != warned || (!below && check.Out.find("card counter is at") != std::string::npos))
                Fault(run, round,
                      "--check with the store's counter at " + std::to_string(restored) +
                          " and LastSharedCardNo " + (last.empty() ? "unset" : last) + ": " +
                          check.Out);
            run.CheckWarnings += warned;
            checks += (checks.empty() ? "" : ", ") + std::string(warned ? "warned" : "no warning");
        }
        unsetenv("EN24_COM1");

        // Back: every desk's start raises the counter to its last number.
        try {
            for (auto &desk : desks)
                desk->Service.Start(desk->Encoder.LinkPath());
        } catch (const std::runtime_error &error) {
            Fault(run, round, error.what());
            break;
        }
        const int64_t raised = StoreCounter(*server, database);
        for (auto &desk : desks) {
            const std::string last = IniValue(desk->Service.Dir(), "LastSharedCardNo");
            if (!last.empty() && raised < std::stoll(last))
                Fault(run, round, "the store's counter is at " + std::to_string(raised) +
                                      " after the starts, below " + last +
                                      " that a desk took last");
        }
        for (const auto &record :
             server->Query(database, "select CardNo from T_IssueCardRecord group by CardNo "
                                     "having count(*) > 1"))
            Fault(run, round, "card number " + record[0] + " in two issue records");
        for (auto &desk : desks)
            CheckLog(run, round, desk->Service.Dir(), false);
        std::printf("round %3d: desk %zu killed %s, %zu card(s) written; counter %lld restored, "
                    "%lld after the starts; --check: %s; %.2f s\n",
                    round, victim, where, cards, static_cast<long long>(restored),
                    static_cast<long long>(raised), checks.c_str(),
                    std::chrono::duration<double>(TClock::now() - roundStart).count());
        std::fflush(stdout);
    }

    // A card at each desk once more, and clean stops.
    for (auto &desk : desks) {
        try {
            if (desk->Service.Pid() <= 0)
                desk->Service.Start(desk->Encoder.LinkPath());
            run.Requests.insert(IssueCardRequest());
            const TExchange last = Exchange(desk->Service.Port(), Framed(IssueCardRequest()));
            if (AnswerField(last.Received, "ResultCode") != "200")
                Fault(run, rounds + 1, "the card after the last round: " + last.Received);
            if (!desk->Service.Stop())
                Fault(run, rounds + 1, "no clean stop after the last round");
        } catch (const std::runtime_error &error) {
            Fault(run, rounds + 1, error.what());
        }
        CheckNewCards(run, rounds + 1, desk->Encoder, desk->Frames);
        CheckLog(run, rounds + 1, desk->Service.Dir(), true);
    }
    std::printf("\nshared store: %d rounds in %.0f s, seed %llu: %zu distinct card numbers "
                "written, %d restores, --check warned %d times\n\n",
                rounds, std::chrono::duration<double>(TClock::now() - started).count(),
                static_cast<unsigned long long>(seed), run.Written.size(), run.Restores,
                run.CheckWarnings);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> positional;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--only" && i + 1 < argc)
            only = argv[++i];
        else
            positional.push_back(arg);
    }
    if (!only.empty() && only != "doorlock" && only != "device" && only != "store") {
        std::fprintf(stderr, "usage: service_crash_test [rounds [seed]] [--only doorlock|device|store]\n");
        return 2;
    }
    const int rounds = !positional.empty() ? std::max(1, std::atoi(positional[0].c_str())) : 100;
    const uint64_t seed = positional.size() > 1
                              ? std::strtoull(positional[1].c_str(), nullptr, 10)
                              : static_cast<uint64_t>(std::random_device{}());
    // The two later phases take longer a round: half and a quarter as many
    // rounds (at least one), unless run alone.
    const int deviceRounds = only.empty() ? (rounds + 1) / 2 : rounds;
    const int storeRounds = only.empty() ? (rounds + 3) / 4 : rounds;
    std::printf("crash test: %d rounds, seed %llu%s\n", rounds,
                static_cast<unsigned long long>(seed), only.empty() ? "" : (", only " + only).c_str());

    std::vector<std::string> faults;
    const auto phase = [&](const char *name, int phaseRounds,
                           void (*run)(TCrashRun &, int, uint64_t)) {
        if (!only.empty() && only != name)
            return;
        std::printf("-- %s: %d rounds\n", name, phaseRounds);
        std::fflush(stdout);
        TCrashRun result;
        run(result, phaseRounds, seed);
        for (const std::string &fault : result.Faults)
            faults.push_back(std::string(name) + ", " + fault);
    };
    phase("doorlock", rounds, DoorlockPhase);
    phase("device", deviceRounds, DevicePhase);
    phase("store", storeRounds, StorePhase);

    if (faults.empty()) {
        std::printf("every check passed\n");
        return 0;
    }
    std::printf("%zu faults:\n", faults.size());
    for (const std::string &fault : faults)
        std::printf("  %s\n", fault.c_str());
    return 1;
}
