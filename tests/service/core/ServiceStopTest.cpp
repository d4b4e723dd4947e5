// NorvikDoorLockd told to stop (SIGTERM) while it serves a request that
// waits on someone else: the shared store's server stopped, a device plug-in
// that hangs, an encoder that falls silent or goes away in the middle of a
// card, the operator who does not change the card between two keys, an
// HTTPS key waiting for the encoder. Each time the service ends within 5 s
// of the signal, the request being served gets its answer (a failure when
// it cannot finish), and Option.ini's counter and the log are whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "ClientMdb.h"
#include "HttpClientsUnit.h"
#include "HttpsClient.h"
#include "KeyLinkServiceFixture.h"
#include "PostgresServer.h"
#include "ServiceProcess.h"
#include "ServiceTestSupport.h"
#include "SimulatedComPort.h"

using namespace std::chrono_literals;

namespace {

// The service ends within this of the stop signal, whatever it waits on.
constexpr auto StopBound = 5s;

// One service under test, with what the case makes hang and undoes at the end.
struct TStopRig {
    en24sim::SimulatedComPort Sim{1};
    std::unique_ptr<TPostgresServer> Store; // the shared store's server, when the case has one
    std::optional<TServiceProcess> Service;
    const uint16_t KeyLinkPort = FreePort();
    const uint16_t HttpsPort = FreePort();
    const std::string Token = NewClientToken();
    // Undone once the service has stopped (a stopped server continued).
    std::vector<std::function<void()>> Undo;
    ~TStopRig()
    {
        for (const auto &undo : Undo)
            undo();
    }
    std::string Dir() const { return Service->Dir(); }
};

// The answer to an XML IssueCard request for a stay of today.
std::string Issue(const TStopRig &rig)
{
    return Exchange(rig.Service->Port(), Framed(IssueCardRequest(StayOfToday()))).Received;
}

// The check-out of a stay of today as the HTTPS API takes it, at 12:00 the
// day after tomorrow.
std::string CheckOutDayAfterTomorrow()
{
    const std::time_t later = std::time(nullptr) + 2 * 24 * 3600;
    std::tm day{};
    localtime_r(&later, &day);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT12:00", &day);
    return text;
}

// An answer that comes on another thread while the service stops.
using TAnswer = std::future<std::string>;

// Sends the XML request and returns once the service has read it.
TAnswer XmlRequest(TStopRig &rig, const std::string &text)
{
    auto client = std::make_shared<TClientSocket>(rig.Service->Port());
    client->Send(Framed(text));
    EXPECT_TRUE(client->ReadByService(10s));
    return std::async(std::launch::async,
                      [client] { return client->Finish(std::chrono::seconds(20)).Received; });
}

// The process ids of the server's postmaster and of the backend serving the
// desk's connection.
std::vector<pid_t> StoreProcesses(const TPostgresServer &server, const std::string &database,
                                  const std::string &desk)
{
    const auto rows = server.Query(database, "select pid from pg_stat_activity"
                                             " where application_name = '" + desk + "'");
    if (rows.size() != 1)
        return {};
    const pid_t backend = std::stoi(rows[0][0]);
    std::ifstream stat("/proc/" + std::to_string(backend) + "/stat");
    std::string line;
    std::getline(stat, line);
    // After the command in parentheses: the state, then the parent's id.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string state;
    pid_t postmaster = 0;
    fields >> state >> postmaster;
    return {postmaster, backend};
}

// Door lock mode on the simulator with the card store of Client.mdb, or the
// shared store when given.
void StartDoorService(TStopRig &rig, std::vector<std::string> sysOption = {},
                      std::vector<std::pair<std::string, std::vector<std::string>>> more = {})
{
    sysOption.push_back("KeyLinkPortNo=" + std::to_string(rig.KeyLinkPort));
    sysOption.push_back("KeyLinkCardChangeSeconds=60");
    std::map<std::string, std::vector<std::string>> options = {
        {"DoorlockOption",
         {"HotelID=1343", "CurrentCardNo=1234", "UseNativeDoorlockDb=1", "SaveDoorlockRecord=1",
          "CardYears=rolling"}},
        {"SysOption", sysOption},
        {"Rooms", {"1101=0,11,001"}}};
    for (auto &[section, lines] : more)
        options[section] = lines;
    rig.Service.emplace(NORVIK_DOORLOCKD, EN24_LIBRARY, options);
    CreateClientMdb(rig.Dir() + "Client.mdb");
    rig.Sim->SetReplyDelay(0ms);
    rig.Sim->PutCard(en24sim::kBlankRecord);
    rig.Service->Start(rig.Sim.LinkPath());
}

// As StartDoorService, with the HTTPS API beside the key link.
void StartDoorServiceWithHttps(TStopRig &rig)
{
    const TTestCertificate certificate = MakeTestCertificate(rig.Sim.Folder() + "/");
    StartDoorService(rig,
                     {"HttpPortNo=" + std::to_string(rig.HttpsPort),
                      "HttpCertificate=" + certificate.Certificate,
                      "HttpPrivateKey=" + certificate.PrivateKey, "HttpEncoderWaitSeconds=60"},
                     {{"HttpClients", {ClientLine("Cloud", rig.Token)}}});
    // The service is started once its XML port takes connections; the HTTPS
    // listener may come a moment later.
    for (int tries = 0; tries < 1000 && !TClientSocket(rig.HttpsPort).Connected(); ++tries)
        std::this_thread::sleep_for(10ms);
}

// An HTTPS request for keys of room 1101 on the default encoder.
THttpRequest HttpsKey(const TStopRig &rig, int keys)
{
    return Post("/v1/keys",
                R"({"lockNumber": "011001", "keys": )" + std::to_string(keys) +
                    R"(, "checkOut": ")" + CheckOutDayAfterTomorrow() + R"("})",
                "Bearer " + rig.Token);
}

// Its answer as "status body".
TAnswer HttpsAnswer(const TStopRig &rig, THttpRequest request)
{
    return std::async(std::launch::async, [port = rig.HttpsPort, request] {
        const THttpReply reply = Call(port, request);
        return std::to_string(reply.Status) + " " + reply.Body;
    });
}

// The member or police card interface on the scripted plug-in, which hangs
// in its next call; each call may take 30 s, far beyond the stop.
void StartHangingDevice(TStopRig &rig, const char *mode, const char *portOption)
{
    rig.Service.emplace(NORVIK_DOORLOCKD, EN24_LIBRARY,
                        std::map<std::string, std::vector<std::string>>{
                            {"SysOption", {"DeviceCallSeconds=30"}}},
                        portOption);
    WriteWholeFile(rig.Dir() + "scripted-device.txt", "SleepMs=60000\n");
    rig.Service->Start("/nonexistent/encoder", {"--mode", mode, "--plugin", SCRIPTED_PLUGIN});
}

// Sends the XML request to the device's interface and returns once the
// device hangs in its call.
TAnswer DeviceRequest(TStopRig &rig, const std::string &text)
{
    auto client = std::make_shared<TClientSocket>(rig.Service->Port());
    client->Send(Framed(text));
    const std::string calls = rig.Dir() + "scripted-calls.txt";
    for (int tries = 0; tries < 2000 && ReadWholeFile(calls).empty(); ++tries)
        std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(ReadWholeFile(calls).empty()) << "the device was not called";
    return std::async(std::launch::async,
                      [client] { return client->Finish(std::chrono::seconds(40)).Received; });
}

// A key link request for two keys of room 1101; returns once the first card
// is written and the service looks for the operator's next card.
TAnswer TwoKeysWaitingForTheNextCard(TStopRig &rig)
{
    auto pms = std::make_shared<TKeyLinkPms>(rig.KeyLinkPort);
    pms->StartLink();
    pms->Send("KR|K#2|KTN|RN1101|G#500|GD" + Departure() + "|DT11:00|");
    EXPECT_TRUE(LooksForTheNextCard(rig.Sim.Encoder()))
        << "the service did not look for the next card";
    return std::async(std::launch::async,
                      [pms] { return pms->Next(std::chrono::seconds(40)).value_or(""); });
}

// What the request being served must have been answered.
using TAnswerCheck = std::function<void(const std::string &answer)>;

struct TStopCase {
    const char *Name;
    // Starts the service and brings the request to the wait the case is
    // about; the answers that will come.
    std::function<std::vector<TAnswer>(TStopRig &)> Serve;
    // One check per answer, in order.
    std::vector<TAnswerCheck> Answers;
    // Option.ini's CurrentCardNo afterwards: the last number taken.
    const char *Counter;
    // What lines of the log must hold afterwards, one line each.
    std::vector<std::string> Logged;
    // The card whose issue record Client.mdb must hold (nullptr: the case
    // keeps no records there).
    const char *Recorded = nullptr;
};

TAnswerCheck XmlFailure(const char *message)
{
    return [message](const std::string &answer) {
        EXPECT_EQ(AnswerField(answer, "ResultCode"), "500") << answer;
        EXPECT_EQ(AnswerField(answer, "ResultMessage"), message) << answer;
    };
}

TAnswerCheck Exactly(std::string expected)
{
    return [expected](const std::string &answer) {
        EXPECT_EQ(answer, expected);
    };
}

// The member answer of a read without a device, and the police answer of no guest.
const std::string MemberReadFailed =
    Framed("<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode><ResultMessage>"
           "读卡失败</ResultMessage><CardNo></CardNo><ExpireDate></ExpireDate><GuestName>"
           "</GuestName><Score></Score><Password></Password></DoorResponse>");
const std::string NoGuest = Framed("<PoliceResponse></PoliceResponse>");

// The encoder, once it has had the card's first command, does what fault says.
std::vector<TAnswer> EncoderFaultMidCard(TStopRig &rig, en24sim::Fault fault)
{
    StartDoorService(rig);
    auto client = std::make_shared<TClientSocket>(rig.Service->Port());
    client->Send(Framed(IssueCardRequest(StayOfToday())));
    EXPECT_TRUE(rig.Sim->WaitForFrames(1, 10s));
    rig.Sim->SetFault(fault);
    std::vector<TAnswer> answers;
    answers.push_back(std::async(std::launch::async, [client] {
        return client->Finish(std::chrono::seconds(20)).Received;
    }));
    return answers;
}

const TStopCase StopCases[] = {
    {"StoreServerStopped",
     [](TStopRig &rig) {
         rig.Store = std::make_unique<TPostgresServer>();
         const std::string database = TPostgresServer::UniqueName("stop");
         StartDoorService(rig, {"SharedStore=" + rig.Store->CreateDatabase(database),
                                "Desk=stopping"});
         // A first card opens the store's connection.
         EXPECT_EQ(AnswerField(Issue(rig), "CardNo"), "1235");
         const std::vector<pid_t> processes = StoreProcesses(*rig.Store, database, "stopping");
         EXPECT_EQ(processes.size(), 2u);
         for (const pid_t process : processes) {
             kill(process, SIGSTOP);
             rig.Undo.push_back([process] { kill(process, SIGCONT); });
         }
         std::vector<TAnswer> answers;
         answers.push_back(XmlRequest(rig, IssueCardRequest(StayOfToday())));
         return answers;
     },
     {XmlFailure("发卡失败")},
     "1235",
     {"共享存储不可用: the service is stopping and waits no longer for the server"}},
    {"MemberDeviceHangs",
     [](TStopRig &rig) {
         StartHangingDevice(rig, "member", "MemberPortNo");
         std::vector<TAnswer> answers;
         answers.push_back(DeviceRequest(rig, "<M type=\"ReadMemberCard\"><R/><F>1</F></M>"));
         return answers;
     },
     {Exactly(MemberReadFailed)},
     "",
     {"no answer before the service's stop deadline"}},
    {"PoliceDeviceHangs",
     [](TStopRig &rig) {
         StartHangingDevice(rig, "police", "PolicePortNo");
         std::vector<TAnswer> answers;
         answers.push_back(DeviceRequest(rig, "<PoliceRequest/>"));
         return answers;
     },
     {Exactly(NoGuest)},
     "",
     {"no answer before the service's stop deadline"}},
    {"EncoderFallsSilentMidCard",
     [](TStopRig &rig) { return EncoderFaultMidCard(rig, en24sim::Fault::Silence); },
     {XmlFailure("发卡失败")},
     "1235",
     {"写卡失败, 错误代码 r=-99"},
     "1235"},
    {"EncoderGoesAwayMidCard",
     [](TStopRig &rig) { return EncoderFaultMidCard(rig, en24sim::Fault::HangUp); },
     {XmlFailure("发卡失败")},
     "1235",
     {"写卡失败, 错误代码 r="},
     "1235"},
    {"TwoKeysWithoutACardChangeAndAnHttpsKeyWaitingForTheEncoder",
     [](TStopRig &rig) {
         StartDoorServiceWithHttps(rig);
         std::vector<TAnswer> answers;
         answers.push_back(TwoKeysWaitingForTheNextCard(rig));
         // The HTTPS key's claim of its Idempotency-Key is kept before it
         // waits for the encoder: once it is there, the key waits.
         THttpRequest key = HttpsKey(rig, 1);
         key.set("Idempotency-Key", "stop-1");
         answers.push_back(HttpsAnswer(rig, std::move(key)));
         const auto claimed = [database = rig.Dir() + "Client.mdb"] {
             try {
                 return !QueryRows(database, "select 1 from T_IdempotentAnswer").empty();
             } catch (const std::exception &) {
                 return false; // the table comes with the first claim
             }
         };
         for (int tries = 0; tries < 2000 && !claimed(); ++tries)
             std::this_thread::sleep_for(5ms);
         EXPECT_TRUE(claimed());
         return answers;
     },
     {Exactly("KA|ASNC|CT第2张: 服务停止, 不再等待换卡; 已写1张, 卡号1235|G#500|"),
      [](const std::string &answer) {
          EXPECT_EQ(answer.substr(0, 4), "503 ") << answer;
          EXPECT_EQ(nlohmann::json::parse(answer.substr(4), nullptr, false)["code"], "stopping")
              << answer;
      }},
     "1235",
     {"写卡成功,卡号为:1235", "钥匙链路: 没有换上第2张卡"},
     "1235"},
    {"HttpsTwoKeysWithoutACardChange",
     [](TStopRig &rig) {
         StartDoorServiceWithHttps(rig);
         std::vector<TAnswer> answers;
         answers.push_back(HttpsAnswer(rig, HttpsKey(rig, 2)));
         EXPECT_TRUE(LooksForTheNextCard(rig.Sim.Encoder()))
             << "the service did not look for the next card";
         return answers;
     },
     {[](const std::string &answer) {
         EXPECT_EQ(answer.substr(0, 4), "503 ") << answer;
         const nlohmann::json problem = nlohmann::json::parse(answer.substr(4), nullptr, false);
         EXPECT_EQ(problem["code"], "stopping") << answer;
         EXPECT_EQ(problem["cards"][0]["cardNo"], 1235) << answer;
     }},
     "1235",
     {"写卡成功,卡号为:1235"},
     "1235"},
};

void PrintTo(const TStopCase &stopCase, std::ostream *out) { *out << stopCase.Name; }

class ServiceStop : public ::testing::TestWithParam<TStopCase> {};

TEST_P(ServiceStop, EndsWithinFiveSecondsAndAnswersTheRequestBeingServed)
{
    const TStopCase &stopCase = GetParam();
    if (stopCase.Name == std::string("StoreServerStopped") && !TPostgresServer::Missing().empty())
        GTEST_SKIP() << TPostgresServer::Missing();
    TStopRig rig;
    std::vector<TAnswer> answers = stopCase.Serve(rig);
    ASSERT_EQ(answers.size(), stopCase.Answers.size());

    const std::optional<TServiceProcess::TStopped> stopped =
        rig.Service->StopTimed(std::chrono::seconds(40));
    ASSERT_TRUE(stopped.has_value()) << "still running 40 s after SIGTERM";
    std::cout << stopCase.Name << ": ended " << stopped->Took.count() << " ms after SIGTERM\n";
    EXPECT_LT(stopped->Took, StopBound);
    EXPECT_EQ(stopped->ExitCode, 0);
    for (size_t index = 0; index < answers.size(); ++index) {
        SCOPED_TRACE("answer " + std::to_string(index));
        ASSERT_EQ(answers[index].wait_for(10s), std::future_status::ready);
        stopCase.Answers[index](answers[index].get());
    }

    EXPECT_EQ(IniValue(rig.Dir(), "CurrentCardNo"), stopCase.Counter);
    if (stopCase.Recorded != nullptr)
        EXPECT_EQ(QueryRows(rig.Dir() + "Client.mdb", "select CardNo from T_IssueCardRecord"),
                  (std::vector<std::vector<std::string>>{{stopCase.Recorded}}));
    // Whole: the log's last line ended, the case's lines in it.
    std::string logText;
    for (const auto &entry : std::filesystem::directory_iterator(rig.Dir()))
        if (entry.path().extension() == ".LOG")
            logText += ReadWholeFile(entry.path().string());
    ASSERT_FALSE(logText.empty());
    EXPECT_EQ(logText.substr(logText.size() - 2), "\r\n");
    const std::vector<std::string> log = LogMessages(rig.Dir());
    for (const std::string &text : stopCase.Logged)
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&text](const std::string &line) {
            return line.find(text) != std::string::npos;
        })) << text;
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceStop, ::testing::ValuesIn(StopCases),
                         [](const auto &row) { return std::string(row.param.Name); });

} // namespace
