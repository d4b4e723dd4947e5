// The HTTPS listener as the door lock service starts and stops it with its
// other listeners, from Option.ini's keys.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "ClientMdb.h"
#include "DocumentBlock.h"
#include "DoorlockRecordManagerUnit.h"
#include "DoorlockServiceUnit.h"
#include "EncoderSetUnit.h"
#include "GuestCardUnit.h"
#include "HttpApiExample.h"
#include "HttpClientsUnit.h"
#include "HttpKeysUnit.h"
#include "HttpsClient.h"
#include "MetricsText.h"
#include "OptionNameCheckUnit.h"
#include "ServiceTestSupport.h"
#include "ShellCommand.h"
#include "SimulatedComPort.h"
#include "StayDates.h"
#include "TestFolder.h"

namespace {

class HttpsServiceTest : public ::testing::Test {
protected:
    void SetUp() override { Certificate = MakeTestCertificate(Dir.Path()); }
    void TearDown() override { Service.reset(); }

    std::vector<std::string> HttpsKeys() const
    {
        return {"HttpPortNo=0", "HttpCertificate=" + Certificate.Certificate,
                "HttpPrivateKey=" + Certificate.PrivateKey};
    }

    void WriteOptions(std::vector<std::string> sysOption)
    {
        sysOption.push_back("DoorlockPortNo=0");
        WriteOptionIni(Dir.Path(), {{"DoorlockOption", DoorlockOption},
                                    {"SysOption", sysOption},
                                    {"Rooms", {"206=0,02,006"}},
                                    {"Encoders", {"Front=COM1"}},
                                    {"HttpClients", {ClientLine("Cloud", Token)}}});
        if (access((Dir.Path() + "Client.mdb").c_str(), F_OK) != 0)
            CreateClientMdb(Dir.Path() + "Client.mdb");
    }

    void Start(std::vector<std::string> sysOption)
    {
        WriteOptions(std::move(sysOption));
        Service = std::make_unique<TDoorlockService>(Dir.Path());
        Service->StartListener([this](const std::string &line) { Shown.push_back(line); });
    }

    // Start-up refused: the reason.
    std::string StartRefused(std::vector<std::string> sysOption)
    {
        WriteOptions(std::move(sysOption));
        Service = std::make_unique<TDoorlockService>(Dir.Path());
        try {
            Service->StartListener([this](const std::string &line) { Shown.push_back(line); });
        } catch (const std::runtime_error &error) {
            EXPECT_FALSE(Service->Listening());
            EXPECT_EQ(Service->HttpsPort(), 0);
            return error.what();
        }
        ADD_FAILURE() << "the service started";
        return {};
    }

    // A key request's answer.
    THttpReply Key(const std::string &body)
    {
        return Call(Service->HttpsPort(), Post("/v1/keys", MovedToToday(body), "Bearer " + Token));
    }

    std::vector<std::string> DoorlockOption = {"HotelID=1343", "CurrentCardNo=1234",
                                               "CardYears=rolling"};
    TTempDir Dir;
    en24sim::SimulatedComPort Sim{1};
    TTestCertificate Certificate;
    const std::string Token = NewClientToken();
    std::unique_ptr<TDoorlockService> Service;
    std::vector<std::string> Shown;
};

// Starts with HttpsKeys() only and checks that the HTTPS listener starts and stops together with
// the interface listener, and that the /health and /v1 paths answer as expected in between.
TEST_F(HttpsServiceTest, StartsAndStopsWithTheOtherListeners)
{
    Start(HttpsKeys());
    ASSERT_NE(Service->HttpsPort(), 0);
    // Start reports exactly two lines, the HTTPS listener's second. The vectors are compared
    // whole, so an extra or reordered line fails the test.
    EXPECT_EQ(Shown, (std::vector<std::string>{"门锁接口监听服务器已经启动...",
                                               "HTTPS监听服务器已经启动..."}));
    // /health answers 200 without any token.
    const THttpReply health = Call(Service->HttpsPort(), Get("/health"));
    EXPECT_EQ(health.Status, 200u) << health.Body;
    // Under /v1 a request without a token is refused with 401. With the token, the unknown path
    // /v1/x gets 404, so credentials are checked before the path is looked up.
    EXPECT_EQ(Call(Service->HttpsPort(), Get("/v1/x")).Status, 401u);
    EXPECT_EQ(Call(Service->HttpsPort(), Get("/v1/x", "Bearer " + Token)).Status, 404u);

    // Cleared so that the stop lines are compared on their own, without the start lines.
    Shown.clear();
    Service->StopListener([this](const std::string &line) { Shown.push_back(line); });
    // Stopping reports the listeners in the reverse of the start order, the HTTPS line first.
    // After that, HttpsPort() falls back to 0.
    EXPECT_EQ(Shown, (std::vector<std::string>{"HTTPS监听服务器已经停止。",
                                               "接口监听服务器已经停止。"}));
    EXPECT_EQ(Service->HttpsPort(), 0);
}

TEST_F(HttpsServiceTest, WithoutHttpPortNoNothingChanges)
{
    // A certificate is named but HttpPortNo is not, so the HTTPS listener is not started: the port
    // stays 0, and only the interface listener reports starting and stopping.
    Start({"HttpCertificate=" + Certificate.Certificate});
    EXPECT_EQ(Service->HttpsPort(), 0);
    EXPECT_EQ(Shown, (std::vector<std::string>{"门锁接口监听服务器已经启动..."}));
    Shown.clear();
    Service->StopListener([this](const std::string &line) { Shown.push_back(line); });
    EXPECT_EQ(Shown, (std::vector<std::string>{"接口监听服务器已经停止。"}));
}

TEST_F(HttpsServiceTest, StartIsRefusedWithTheReason)
{
    struct TRow {
        const char *What;
        std::vector<std::string> SysOption;
        // Mode set on the private key file before the row's start-up attempt.
        mode_t KeyMode;
        std::string Reason;
    };
    // Each row's Reason is a fragment the refusal text must contain. Plain HTTP is refused both
    // with no ListenAddress and with a non-loopback one. A key file the group can read (0640) is
    // refused with the exact chmod command, key path included. 70000 lies above the largest TCP
    // port, 65535.
    const std::vector<TRow> rows = {
        {"plain HTTP on every address", {"HttpPortNo=0", "HttpPlain=1"}, 0600, "ListenAddress"},
        {"plain HTTP on a LAN address",
         {"HttpPortNo=0", "HttpPlain=1", "ListenAddress=192.0.2.1"},
         0600,
         "ListenAddress"},
        {"a key file the group can read", HttpsKeys(), 0640, "chmod 600 " + Certificate.PrivateKey},
        {"no certificate", {"HttpPortNo=0"}, 0600, "HttpCertificate"},
        {"a port that is no number", {"HttpPortNo=https"}, 0600, "HttpPortNo"},
        {"a port out of range", {"HttpPortNo=70000"}, 0600, "HttpPortNo"},
    };
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.What);
        // The mode is set on every pass, so after the 0640 row the key is back at 0600 for the
        // rows that follow it.
        chmod(Certificate.PrivateKey.c_str(), row.KeyMode);
        const std::string reason = StartRefused(row.SysOption);
        EXPECT_NE(reason.find(row.Reason), std::string::npos) << reason;
        // Each row gets a new service, built on the Option.ini that StartRefused wrote for that
        // row.
        Service.reset();
    }
}

TEST_F(HttpsServiceTest, PlainHttpOnLoopbackServes)
{
    Start({"HttpPortNo=0", "HttpPlain=1", "ListenAddress=127.0.0.1"});
    // HttpPlain=1 with a loopback ListenAddress is served. HttpsPort() still reports the plain
    // listener's port, and Call is given false for this listener.
    EXPECT_EQ(Call(Service->HttpsPort(), Get("/v1/x", "Bearer " + Token), false).Status, 404u);
}

TEST_F(HttpsServiceTest, WithoutHttpConsoleTheRootIsNotFound)
{
    Start(HttpsKeys());
    // Without HttpConsole=1 the console's paths behave like any other unknown path: 401 without a
    // token, 404 with one.
    for (const char *path : {"/", "/sign-in", "/console/console.js"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Call(Service->HttpsPort(), Get(path)).Status, 401u);
        EXPECT_EQ(Call(Service->HttpsPort(), Get(path, "Bearer " + Token)).Status, 404u);
    }
}

TEST_F(HttpsServiceTest, TheConsoleSignsInWithTheAdministratorPassword)
{
    std::vector<std::string> keys = HttpsKeys();
    // The password mixes non-ASCII characters and a hyphen, and the successful sign-in below sends
    // it unchanged inside the JSON body.
    keys.insert(keys.end(), {"HttpConsole=1", "HttpLanguage=en", "Password=前台-2026"});
    Start(keys);
    const uint16_t port = Service->HttpsPort();
    // Without a session cookie the root answers 303 rather than the 401 that unknown paths get.
    EXPECT_EQ(Call(port, Get("/")).Status, 303u);
    const THttpReply session = Call(port, Get("/console/session"));
    // /console/session answers before any sign-in and reports the language set by HttpLanguage=en.
    EXPECT_EQ(session.Json().value("language", ""), "en") << session.Body;

    // The wrong password is tried first, so the day's log gets a failed sign-in before the
    // successful one.
    EXPECT_EQ(Call(port, Post("/console/sign-in", R"({"password":"qembar"})")).Status, 401u);
    const THttpReply signedIn = Call(port, Post("/console/sign-in", R"({"password":"前台-2026"})"));
    ASSERT_EQ(signedIn.Status, 200u) << signedIn.Body;
    // Only the name=value pair is kept from Set-Cookie. The text before the first ';' drops the
    // cookie attributes, which a Cookie request header does not carry.
    const std::string cookie = signedIn.SetCookie.substr(0, signedIn.SetCookie.find(';'));
    THttpRequest page = Get("/");
    page.set(http::field::cookie, cookie);
    // With the session cookie the root now serves the console page, as UTF-8 HTML.
    const THttpReply console = Call(port, page);
    EXPECT_EQ(console.Status, 200u);
    EXPECT_EQ(console.ContentType, "text/html; charset=utf-8");

    // The day's log, with a token or the session: the refused sign-in by the
    // address alone.
    const THttpReply log = Call(port, Get("/v1/log", "Bearer " + Token));
    ASSERT_EQ(log.Status, 200u) << log.Body;
    std::vector<std::string> texts;
    // Log lines are taken in the answer's order. The failed sign-in happened before the successful
    // one yet comes second, so the log lists the newest line first. Both lines name only the
    // caller's address, 127.0.0.1.
    const nlohmann::json lines = log.Json().at("lines");
    for (const nlohmann::json &line : lines)
        texts.push_back(line.at("text"));
    ASSERT_GE(texts.size(), 2u) << log.Body;
    EXPECT_EQ(texts[0], "控制台登录: 127.0.0.1");
    EXPECT_EQ(texts[1], "控制台登录失败: 127.0.0.1, 密码错误");
    // The wrong password itself must appear nowhere in the log answer.
    EXPECT_EQ(log.Body.find("qembar"), std::string::npos);
    // The session cookie alone, with no bearer token, is also accepted for /v1/log.
    THttpRequest logBySession = Get("/v1/log");
    logBySession.set(http::field::cookie, cookie);
    EXPECT_EQ(Call(port, logBySession).Status, 200u);
}

TEST_F(HttpsServiceTest, OptionNameCheckKnowsTheKeys)
{
    std::vector<std::string> keys = HttpsKeys();
    // The console keys and PasswordHashed=1 are added to the HTTPS keys. UnknownOptionNames lists
    // the names it does not recognise in the written Option.ini, so an empty list means every key
    // written here is known, the fixed sections' keys included.
    keys.insert(keys.end(), {"HttpConsole=1", "HttpConsoleIdleMinutes=10", "PasswordHashed=1"});
    WriteOptions(keys);
    EXPECT_EQ(UnknownOptionNames(Dir.Path() + "Option.ini"), std::vector<std::string>{});
}

TEST_F(HttpsServiceTest, KeyIsWrittenOnTheEncoder)
{
    Start(HttpsKeys());
    Sim->PutCard({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    const THttpReply reply =
        Key(R"({"lockNumber": "102003", "checkOut": "2026-12-15T12:00:00", "guestName": "王"})");
    // The card is written, so the request answers 201 with the cards array.
    ASSERT_EQ(reply.Status, 201u) << reply.Body;
    const nlohmann::json card = reply.Json()["cards"][0];
    // CurrentCardNo=1234 in the fixture's options makes this first card 1235.
    EXPECT_EQ(card["cardNo"], 1235);
    EXPECT_EQ(card["lockNumber"], "102003");
    EXPECT_EQ(card["encoder"], "Front");
    EXPECT_EQ(card["checkOut"], MovedToToday("2026-12-15T12:00:00"));
    const std::optional<en24sim::EncoderSimulator::Record> written = Sim->Card();
    ASSERT_TRUE(written);
    // The card number sits in the written record's first three bytes, high byte first. For
    // example, 1235 is 0x0004D3, so the bytes 0x00, 0x04, 0xD3 give 0<<16 | 4<<8 | 211 = 1235.
    EXPECT_EQ((*written)[0] << 16 | (*written)[1] << 8 | (*written)[2], 1235);

    // A room of [Rooms] gives its lock number.
    const THttpReply byRoom = Key(R"({"room": "206", "checkOut": "2026-12-15T11:00"})");
    ASSERT_EQ(byRoom.Status, 201u) << byRoom.Body;
    EXPECT_EQ(byRoom.Json()["cards"][0]["lockNumber"], "002006");
    EXPECT_EQ(byRoom.Json()["cards"][0]["cardNo"], 1236);
}

TEST_F(HttpsServiceTest, KeyRequestsThatCannotBeWrittenAreAnsweredWithTheirCode)
{
    Start(HttpsKeys());
    Sim->PutCard({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    struct TRow {
        const char *What;
        std::string Body;
        unsigned Status;
        const char *Code;
    };
    // The rows fall into two groups. Status 400 is for bodies that do not read as a request: not
    // JSON, not an object, invalid UTF-8 (the \xff byte inside the lock number), or fields missing
    // or malformed, such as April 31. Status 422 is for well-formed requests the service cannot
    // serve. Every answer is problem JSON carrying a code.
    const TRow rows[] = {
        {"no JSON", "lockNumber=102003", 400, "malformed-json"},
        {"a JSON array", "[1]", 400, "malformed-json"},
        {"invalid UTF-8", "{\"lockNumber\": \"1020\xff\"}", 400, "invalid-utf8"},
        {"no lock number or room", R"({"checkOut": "2026-12-15T12:00"})", 400, "missing-field"},
        {"no check-out", R"({"lockNumber": "102003"})", 400, "missing-field"},
        {"a check-out that is no date", R"({"lockNumber": "102003", "checkOut": "15.12.2026"})",
         400, "invalid-field"},
        {"a day the month has not", R"({"lockNumber": "102003", "checkOut": "2026-04-31T12:00"})",
         400, "invalid-field"},
        {"copy that is no flag",
         R"({"lockNumber": "102003", "checkOut": "2026-12-15T12:00", "copy": "yes"})", 400,
         "invalid-field"},
        {"a lock number of five digits", R"({"lockNumber": "10200", "checkOut": "2026-12-15T12:00"})",
         422, "lock-number-out-of-range"},
        {"an unknown room", R"({"room": "999", "checkOut": "2026-12-15T12:00"})", 422,
         "unknown-room"},
        {"an unknown encoder",
         R"({"lockNumber": "102003", "checkOut": "2026-12-15T12:00", "encoder": "Back"})", 422,
         "unknown-encoder"},
        {"check-out before check-in",
         R"({"lockNumber": "102003", "checkIn": "2026-12-16T14:00", "checkOut": "2026-12-15T12:00"})",
         422, "check-out-before-check-in"},
        {"a year outside the card years",
         R"({"lockNumber": "102003", "checkOut": "2099-12-15T12:00"})", 422,
         "check-out-outside-card-years"},
    };
    // All rows run against the same card on the encoder, so the check after the loop covers every
    // one of them.
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.What);
        const THttpReply reply = Key(row.Body);
        EXPECT_EQ(reply.Status, row.Status) << reply.Body;
        EXPECT_EQ(reply.ContentType, "application/problem+json");
        EXPECT_EQ(reply.Json()["code"], row.Code);
    }
    // Nothing was written and no card number taken.
    EXPECT_EQ(Sim->Card()->at(0), 0xFF);
    // With the card removed, a valid request fails at the encoder: 409 no-card, with the library's
    // result -101 passed through as libraryResult.
    Sim->RemoveCard();
    const THttpReply noCard = Key(R"({"lockNumber": "102003", "checkOut": "2026-12-15T12:00"})");
    EXPECT_EQ(noCard.Status, 409u) << noCard.Body;
    EXPECT_EQ(noCard.Json()["code"], "no-card");
    EXPECT_EQ(noCard.Json()["libraryResult"], -101);
}

TEST_F(HttpsServiceTest, EncodersAreListed)
{
    Start(HttpsKeys());
    // The encoder list needs credentials like every /v1 path.
    EXPECT_EQ(Call(Service->HttpsPort(), Get("/v1/encoders")).Status, 401u);
    const THttpReply reply = Call(Service->HttpsPort(), Get("/v1/encoders", "Bearer " + Token));
    ASSERT_EQ(reply.Status, 200u) << reply.Body;
    const nlohmann::json encoders = reply.Json()["encoders"];
    ASSERT_EQ(encoders.size(), 1u);
    EXPECT_EQ(encoders[0]["name"], "Front");
    EXPECT_EQ(encoders[0]["default"], true);
    EXPECT_EQ(encoders[0]["busy"], false);
    // The device text contains COM1, taken from the [Encoders] line Front=COM1.
    EXPECT_NE(encoders[0]["device"].get<std::string>().find("COM1"), std::string::npos);
    {
        // A card operation from the windows holds the encoder.
        const std::lock_guard<TEncoderTurn> writing(Service->Encoders().Default().Turn());
        // The guard above holds the default encoder's Turn, as a card operation would. The listing
        // asked while it is held reports busy true, and the guard releases at the closing brace.
        EXPECT_EQ(Call(Service->HttpsPort(), Get("/v1/encoders", "Bearer " + Token))
                      .Json()["encoders"][0]["busy"],
                  true);
    }
    // Only reading is allowed on /v1/encoders; a POST gets 405.
    EXPECT_EQ(Call(Service->HttpsPort(), Post("/v1/encoders", "{}", "Bearer " + Token)).Status,
              405u);
}

TEST_F(HttpsServiceTest, HotelIdMissingIsTheHotelsToMend)
{
    // HotelID is dropped before Start, so the Option.ini that Start writes lacks it. The key
    // request then fails on the service's side with 500 hotel-id-missing, not as a client error.
    DoorlockOption = {"CurrentCardNo=1234", "CardYears=rolling"};
    Start(HttpsKeys());
    const THttpReply reply = Key(R"({"lockNumber": "102003", "checkOut": "2026-12-15T12:00"})");
    EXPECT_EQ(reply.Status, 500u);
    EXPECT_EQ(reply.Json()["code"], "hotel-id-missing");
}

// The metrics after cards of each outcome on the simulated encoder, read
// back as a monitoring system scrapes them.
TEST_F(HttpsServiceTest, MetricsCountEachCardOutcomeAndAnswer)
{
    Start(HttpsKeys());
    const en24sim::EncoderSimulator::Record blank = en24sim::kBlankRecord;
    struct TRow {
        const char *What;
        // Runs on the simulator before the row's request. Rows run in order, and some rely on the
        // encoder state the row before them left.
        std::function<void(en24sim::EncoderSimulator &)> Encoder; // set up for the request
        std::string Body;
        unsigned Status;
        const char *Card; // the card counter's labels
        bool Written;     // the encoder was asked to write
    };
    // The "a second time no card" row finds the card still removed by the row before it. The
    // silent encoder's fault is cleared by the next row's set-up. The refused rows never reach the
    // encoder, so Written is false. The unknown-encoder row counts as an answer but, with Card
    // null, not as a card operation.
    const TRow rows[] = {
        {"a card written", [&](auto &sim) { sim.PutCard(blank); },
         R"({"lockNumber": "102003", "checkOut": "2026-12-15T12:00"})", 201,
         "operation=issue,outcome=done,reason=", true},
        {"a copy written", [&](auto &sim) { sim.PutCard(blank); },
         R"({"lockNumber": "102003", "checkOut": "2026-12-15T12:00", "copy": true})", 201,
         "operation=copy,outcome=done,reason=", true},
        {"no card", [](auto &sim) { sim.RemoveCard(); },
         R"({"lockNumber": "102003", "checkOut": "2026-12-15T12:00"})", 409,
         "operation=issue,outcome=failed,reason=no-card", true},
        {"a second time no card", [](auto &) {},
         R"({"lockNumber": "102004", "checkOut": "2026-12-15T12:00"})", 409,
         "operation=issue,outcome=failed,reason=no-card", true},
        {"a silent encoder",
         [&](auto &sim) {
             sim.PutCard(blank);
             sim.SetFault(en24sim::Fault::Silence);
         },
         R"({"lockNumber": "102003", "checkOut": "2026-12-15T12:00"})", 504,
         "operation=issue,outcome=failed,reason=encoder-silent", true},
        {"check-out before check-in", [](auto &sim) { sim.SetFault(en24sim::Fault::None); },
         R"({"lockNumber": "102003", "checkIn": "2026-12-16T14:00", "checkOut": "2026-12-15T12:00"})",
         422, "operation=issue,outcome=refused,reason=check-out-before-check-in", false},
        {"a year outside the card years", [](auto &) {},
         R"({"lockNumber": "102003", "checkOut": "2099-12-15T12:00", "copy": true})", 422,
         "operation=copy,outcome=refused,reason=check-out-outside-card-years", false},
        {"an unknown encoder: no card operation", [](auto &) {},
         R"({"lockNumber": "102003", "checkOut": "2026-12-15T12:00", "encoder": "Back"})", 422,
         nullptr, false},
    };
    // Expected values are built alongside the requests: card counters keyed by full sample text,
    // answers by HTTP status, and writes as the number of encoder writes asked for.
    std::map<std::string, double> cards;
    std::map<unsigned, double> answers;
    double writes = 0;
    // Taken before the first request, so the elapsed time bounds every write that follows.
    const auto began = std::chrono::steady_clock::now();
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.What);
        // Sim's operator-> yields the simulator, and dereferencing it passes the simulator by
        // reference to the row's set-up.
        row.Encoder(*Sim.operator->());
        const THttpReply reply = Key(row.Body);
        EXPECT_EQ(reply.Status, row.Status) << reply.Body;
        ++answers[row.Status];
        // Rows with no card labels add nothing to the card counters.
        if (row.Card != nullptr)
            ++cards[std::string("norvik_doorlock_cards_total{") + row.Card + "}"];
        // The bool adds 1 or 0 to the running count.
        writes += row.Written;
    }
    // The XML interface's card is counted as the same card operation.
    Sim->PutCard(blank);
    // A card issued over the XML interface on the interface listener must raise the same
    // issue/done counter and add one write. It also counts as one front_end=xml answer with status
    // 200.
    const TExchange xml =
        Exchange(Service->ListeningPort(), Framed(IssueCardRequest(StayOfToday())));
    ASSERT_EQ(AnswerField(xml.Received, "ResultCode"), "200") << xml.Received;
    ++cards["norvik_doorlock_cards_total{operation=issue,outcome=done,reason=}"];
    ++writes;
    // Measured after the XML card, so it spans every write the encoder was asked for.
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    const THttpReply scraped = Call(Service->HttpsPort(), Get("/metrics", "Bearer " + Token));
    ASSERT_EQ(scraped.Status, 200u) << scraped.Body;
    EXPECT_EQ(scraped.ContentType, "text/plain; version=0.0.4; charset=utf-8");
    const TMetricsText read = ReadMetricsText(scraped.Body);
    // The scraped text must read with no faults.
    EXPECT_EQ(read.Faults, std::vector<std::string>{});
    std::map<std::string, double> counted;
    // Only the card counter's samples are kept, so other metric families stay out of the
    // comparison. The maps must then be equal, so an unexpected label set fails as well.
    for (const auto &[sample, value] : read.Samples)
        if (sample.rfind("norvik_doorlock_cards_total{", 0) == 0)
            counted[sample] = value;
    EXPECT_EQ(counted, cards) << scraped.Body;

    // Each HTTPS answer status seen must be counted exactly as often as it was sent.
    for (const auto &[status, count] : answers) {
        SCOPED_TRACE(status);
        EXPECT_EQ(read("norvik_doorlock_requests_total{answer=" + std::to_string(status) +
                       ",front_end=https}"),
                  count);
    }
    EXPECT_EQ(read("norvik_doorlock_requests_total{answer=200,front_end=xml}"), 1);

    // Every write the encoder was asked for, in cumulative buckets.
    EXPECT_EQ(read("norvik_doorlock_card_write_seconds_count"), writes);
    EXPECT_EQ(read("norvik_doorlock_card_write_seconds_bucket{le=+Inf}"), writes);
    double below = 0;
    // Each finite bucket's bound is printed with %g as its label; for example 0.5 gives le=0.5 and
    // 1.0 gives le=1. Each bucket must exist exactly once and hold no fewer writes than the bucket
    // below it, since the counts are cumulative.
    for (const double le : TServiceMetrics::WriteSecondsBuckets) {
        char bound[32];
        std::snprintf(bound, sizeof bound, "%g", le);
        const std::string sample =
            std::string("norvik_doorlock_card_write_seconds_bucket{le=") + bound + "}";
        ASSERT_EQ(read.Samples.count(sample), 1u) << sample;
        EXPECT_GE(read(sample), below) << sample;
        below = read(sample);
    }
    // The largest finite bucket cannot hold more writes than the +Inf bucket.
    EXPECT_LE(below, writes);
    // In seconds: the writes took some of the requests' time, never more.
    EXPECT_GT(read("norvik_doorlock_card_write_seconds_sum"), 0);
    // The total write time is positive and cannot exceed the wall time measured around all the
    // requests.
    EXPECT_LE(read("norvik_doorlock_card_write_seconds_sum"), elapsed) << scraped.Body;
    // Once the requests are done the encoder is idle. The next line checks that the sample is
    // actually present, so the 0 is a reported value.
    EXPECT_EQ(read("norvik_doorlock_encoder_busy{encoder=Front}"), 0);
    EXPECT_EQ(read.Samples.count("norvik_doorlock_encoder_busy{encoder=Front}"), 1u);
}

TEST_F(HttpsServiceTest, MetricsNeedCredentialsAndShowTheEncoderBusy)
{
    Start(HttpsKeys());
    // These two refused requests are the only ones before the scrape, so the 401 and 405 counters
    // below read 1 each.
    EXPECT_EQ(Call(Service->HttpsPort(), Get("/metrics")).Status, 401u);
    EXPECT_EQ(Call(Service->HttpsPort(), Post("/metrics", "", "Bearer " + Token)).Status, 405u);
    // Held for the rest of the test, so the scrape happens while the encoder is taken.
    const std::lock_guard<TEncoderTurn> writing(Service->Encoders().Default().Turn());
    const THttpReply reply = Call(Service->HttpsPort(), Get("/metrics", "Bearer " + Token));
    ASSERT_EQ(reply.Status, 200u) << reply.Body;
    const TMetricsText read = ReadMetricsText(reply.Body);
    // at() throws if the busy sample is missing, which fails the test.
    EXPECT_EQ(read.Samples.at("norvik_doorlock_encoder_busy{encoder=Front}"), 1);
    // The refused requests before are answers too.
    EXPECT_EQ(read("norvik_doorlock_requests_total{answer=401,front_end=https}"), 1);
    EXPECT_EQ(read("norvik_doorlock_requests_total{answer=405,front_end=https}"), 1);
}

// The metrics count a failed card by the code the API answers for it.
TEST(LibraryResultCode, IsTheCodeTheApiAnswers)
{
    // Every result from -120 to 5 except 1 (125 values) must map to the same code both through
    // LibraryResultCode and in LibraryProblem's answer. The value 1 is skipped as the success
    // result.
    for (int32_t result = -120; result <= 5; ++result) {
        if (result == 1)
            continue; // done: no problem
        SCOPED_TRACE(result);
        EXPECT_EQ(LibraryResultCode(result), LibraryProblem(result).Code);
    }
}

// The card history as a hotel's client reads it: records of several days,
// rooms and outcomes written to Client.mdb before the service starts.
class HttpsCardHistoryTest : public HttpsServiceTest {
protected:
    // Appends CardHistory=1 and writes Option.ini, which also creates Client.mdb. It then stores
    // the records through a record manager before any service opens the database. The store and
    // its log are local, so they are gone before a test calls Start.
    void SetUp() override
    {
        HttpsServiceTest::SetUp();
        DoorlockOption.push_back("CardHistory=1");
        WriteOptions(HttpsKeys());
        TLogFile log(Dir.Path() + "history.log");
        TDoorlockRecordManager store(Dir.Path() + "Client.mdb", log);
        for (const TCardHistoryRecord &record : Records)
            store.AddCardHistory(record);
    }

    THttpReply Cards(const std::string &query)
    {
        // The query is appended exactly as given, so tests can send malformed or unknown filters.
        return Call(Service->HttpsPort(), Get("/v1/cards" + query, "Bearer " + Token));
    }

    // The card numbers listed, in order; a record without one as -1.
    static std::vector<int64_t> CardNos(const THttpReply &reply)
    {
        // A record without a card number is listed as -1, the notation the filter rows use.
        std::vector<int64_t> numbers;
        const nlohmann::json answer = reply.Json();
        for (const nlohmann::json &card : answer["cards"])
            numbers.push_back(card["cardNo"].is_null() ? -1 : card["cardNo"].get<int64_t>());
        return numbers;
    }

    // Five records in time order: an issued card 41; a failed issue with no card number and result
    // -101; a copy, card 42, for 002006 by Cloud; a read of card 41 with no lock number and a zero
    // check-out; and a refused issue for 002006 with a 2099 check-out and no library result.
    const std::vector<TCardHistoryRecord> Records = {
        {EncodeDateTime(2026, 12, 1, 14, 0, 0), CardOperation::Issue, "Front", "192.0.2.7",
         "102003", 41, EncodeDateTime(2026, 12, 3, 12, 0, 0), 1, CardOutcome::Done, "", ""},
        {EncodeDateTime(2026, 12, 5, 9, 30, 0), CardOperation::Issue, "Front", "192.0.2.7",
         "102003", std::nullopt, EncodeDateTime(2026, 12, 6, 12, 0, 0), -101, CardOutcome::Failed,
         "没有卡", ""},
        {EncodeDateTime(2026, 12, 6, 10, 0, 0), CardOperation::Copy, "Front", "Cloud", "002006", 42,
         EncodeDateTime(2026, 12, 8, 12, 0, 0), 1, CardOutcome::Done, "", ""},
        {EncodeDateTime(2026, 12, 7, 8, 0, 0), CardOperation::Read, "Front", "window", "", 41, 0,
         41, CardOutcome::Done, "", ""},
        {EncodeDateTime(2026, 12, 7, 9, 0, 0), CardOperation::Issue, "Front", "Cloud", "002006",
         std::nullopt, EncodeDateTime(2099, 1, 1, 12, 0, 0), std::nullopt, CardOutcome::Refused,
         "退房年份超出卡年份", ""},
    };
};

TEST_F(HttpsCardHistoryTest, EachFilterChoosesTheRecordsAsHistoryDoes)
{
    Start(HttpsKeys());
    struct TRow {
        const char *What;
        std::string Query;          // after /v1/cards
        std::vector<int64_t> Cards; // card numbers listed in order; -1: none on the record
    };
    // Worked rows. The since value 2026-12-06 counts from that day's midnight, so it catches the
    // copy at 10:00 and both records of the 7th: 42, 41, -1. failed=true takes both the failed and
    // the refused record. All three filters together leave only the refused record, for 002006 on
    // the 7th. Blank values act as absent filters.
    const TRow rows[] = {
        {"no filter", "", {41, -1, 42, 41, -1}},
        {"a room", "?room=102003", {41, -1}},
        {"a room without records", "?room=999999", {}},
        {"a card number", "?cardNo=41", {41, 41}},
        {"since a day, from its midnight", "?since=2026-12-06", {42, 41, -1}},
        {"since a day after the last", "?since=2026-12-08", {}},
        {"failed: failed and refused", "?failed=true", {-1, -1}},
        {"failed=1", "?failed=1", {-1, -1}},
        {"failed=false", "?failed=false", {41, -1, 42, 41, -1}},
        {"all together", "?room=002006&since=2026-12-07&failed=true", {-1}},
        {"blank values filter nothing", "?room=&cardNo=&since=", {41, -1, 42, 41, -1}},
    };
    // Every row must answer 200; only the listed card numbers and their order differ.
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.What);
        const THttpReply reply = Cards(row.Query);
        ASSERT_EQ(reply.Status, 200u) << reply.Body;
        EXPECT_EQ(CardNos(reply), row.Cards) << reply.Body;
    }
}

TEST_F(HttpsCardHistoryTest, RecordsCarryEveryFieldAndNullWhereNone)
{
    Start(HttpsKeys());
    const THttpReply reply = Cards("");
    ASSERT_EQ(reply.Status, 200u) << reply.Body;
    const nlohmann::json cards = reply.Json()["cards"];
    // One entry per stored record, in the order they were stored.
    ASSERT_EQ(cards.size(), Records.size());
    // The whole first record: times as ISO text without an offset, and the empty stored reason
    // shown as null.
    EXPECT_EQ(cards[0], nlohmann::json::parse(R"({"time": "2026-12-01T14:00:00",
        "operation": "issue", "encoder": "Front", "client": "192.0.2.7", "lockNumber": "102003",
        "cardNo": 41, "checkOut": "2026-12-03T12:00:00", "libraryResult": 1, "outcome": "done",
        "reason": null})"));
    EXPECT_EQ(cards[1]["cardNo"], nullptr);
    EXPECT_EQ(cards[1]["libraryResult"], -101);
    EXPECT_EQ(cards[1]["outcome"], "failed");
    EXPECT_EQ(cards[1]["reason"], "没有卡");
    // A read has no lock number or check-out of its own.
    EXPECT_EQ(cards[3]["operation"], "read");
    // The read's empty lock number and zero check-out both come out as null.
    EXPECT_EQ(cards[3]["lockNumber"], nullptr);
    EXPECT_EQ(cards[3]["checkOut"], nullptr);
    EXPECT_EQ(cards[4]["outcome"], "refused");
    EXPECT_EQ(cards[4]["libraryResult"], nullptr);
    // Nothing beyond the fields listed above is sent, for example no desk field.
    EXPECT_FALSE(cards[0].contains("desk"));
}

TEST_F(HttpsCardHistoryTest, BadParametersAreRefusedWithTheirCode)
{
    Start(HttpsKeys());
    struct TRow {
        const char *What;
        std::string Query;
        const char *Code;
        const char *Named; // in the detail
    };
    // Every row is a 400 whose detail names the offending parameter. The room filter takes a lock
    // number, so the [Rooms] name 206 is refused. Ten-digit and negative card numbers are refused.
    // Parameter names match with case, so cardno is an unknown parameter rather than an invalid
    // one.
    const TRow rows[] = {
        {"a since that is no date", "?since=yesterday", "invalid-parameter", "since"},
        {"a since with the day first", "?since=06-12-2026", "invalid-parameter", "since"},
        {"a day the month has not", "?since=2026-02-30", "invalid-parameter", "since"},
        {"a since with a time", "?since=2026-12-06T10:00", "invalid-parameter", "since"},
        {"a card number with letters", "?cardNo=41a", "invalid-parameter", "cardNo"},
        {"a negative card number", "?cardNo=-41", "invalid-parameter", "cardNo"},
        {"a card number of ten digits", "?cardNo=1234567890", "invalid-parameter", "cardNo"},
        {"a room of [Rooms], not a lock number", "?room=206", "invalid-parameter", "room"},
        {"failed that is no flag", "?failed=yes", "invalid-parameter", "failed"},
        {"a misspelt filter", "?cardno=41", "unknown-parameter", "cardno"},
    };
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.What);
        const THttpReply reply = Cards(row.Query);
        EXPECT_EQ(reply.Status, 400u) << reply.Body;
        EXPECT_EQ(reply.ContentType, "application/problem+json");
        EXPECT_EQ(reply.Json()["code"], row.Code);
        EXPECT_NE(reply.Json()["detail"].get<std::string>().find(row.Named), std::string::npos)
            << reply.Body;
    }
    // The card history needs credentials, and only GET is allowed on it.
    EXPECT_EQ(Call(Service->HttpsPort(), Get("/v1/cards")).Status, 401u);
    EXPECT_EQ(Call(Service->HttpsPort(), Post("/v1/cards", "{}", "Bearer " + Token)).Status, 405u);
}

TEST_F(HttpsCardHistoryTest, WithTheHistoryOffTheKeyIsNamed)
{
    // The records stay in Client.mdb; without the key they are not served.
    DoorlockOption.pop_back();
    // DoorlockOption no longer holds the CardHistory=1 pushed in SetUp, so Start writes Option.ini
    // without it. Client.mdb keeps its records because WriteOptions creates that file only when it
    // is missing.
    Start(HttpsKeys());
    const THttpReply reply = Cards("?room=102003");
    EXPECT_EQ(reply.Status, 409u) << reply.Body;
    EXPECT_EQ(reply.Json()["code"], "history-off");
    // The detail names the exact key to set to turn the history on.
    EXPECT_NE(reply.Json()["detail"].get<std::string>().find("CardHistory=1"), std::string::npos);
}

class HttpsIdempotencyTest : public HttpsServiceTest {
protected:
    void SetUp() override
    {
        HttpsServiceTest::SetUp();
        // Each idempotency test begins with a card on the encoder.
        Sim->PutCard(en24sim::kBlankRecord);
    }

    THttpReply KeyWith(const std::string &key, const std::string &body)
    {
        // Same request as Key(), plus the Idempotency-Key header.
        THttpRequest request = Post("/v1/keys", MovedToToday(body), "Bearer " + Token);
        request.set("Idempotency-Key", key);
        return Call(Service->HttpsPort(), std::move(request));
    }

    // Card writes the encoder received: frames of the write command.
    size_t CardWrites() const
    {
        // Counts the frames the simulator received whose first byte is 0xAA and third byte is
        // 0xEC. The size check keeps frame[2] from being read on shorter frames.
        size_t writes = 0;
        for (const std::vector<uint8_t> &frame : Sim->Frames())
            writes += frame.size() > 2 && frame[0] == 0xAA && frame[2] == 0xEC;
        return writes;
    }

    static int64_t CardNo(const THttpReply &reply)
    {
        // Gives -1 when the first card carries no cardNo.
        return reply.Json()["cards"][0].value("cardNo", int64_t{-1});
    }

    const std::string Body = R"({"lockNumber": "102003", "checkOut": "2026-12-15T12:00:00"})";
};

TEST_F(HttpsIdempotencyTest, TheSameKeyAndRequestGetTheFirstCardAndNoSecond)
{
    Start(HttpsKeys());
    // The first request with a new key writes a card and is not marked as replayed.
    const THttpReply first = KeyWith("6a1f0c2e-res-1001", Body);
    ASSERT_EQ(first.Status, 201u) << first.Body;
    EXPECT_EQ(CardNo(first), 1235);
    EXPECT_EQ(first.IdempotentReplayed, "");
    ASSERT_EQ(CardWrites(), 1u);

    // The same key with the same body gets the stored answer back verbatim, as application/json
    // marked replayed, with no new write.
    const THttpReply again = KeyWith("6a1f0c2e-res-1001", Body);
    EXPECT_EQ(again.Status, 201u);
    EXPECT_EQ(again.ContentType, "application/json");
    EXPECT_EQ(again.Body, first.Body);
    EXPECT_EQ(again.IdempotentReplayed, "true");
    EXPECT_EQ(CardWrites(), 1u);

    // The same key with a different lock number is refused as a reused key, and nothing is
    // written.
    const THttpReply other = KeyWith(
        "6a1f0c2e-res-1001", R"({"lockNumber": "102004", "checkOut": "2026-12-15T12:00:00"})");
    EXPECT_EQ(other.Status, 422u) << other.Body;
    EXPECT_EQ(other.Json()["code"], "idempotency-key-reused");
    EXPECT_EQ(CardWrites(), 1u);

    // A request refused for what it asks is refused again as it was.
    const std::string unknownRoom = R"({"room": "999", "checkOut": "2026-12-15T12:00"})";
    // A refusal is also kept under its key, and the identical request is answered from the store.
    const THttpReply refused = KeyWith("6a1f0c2e-res-1002", unknownRoom);
    EXPECT_EQ(refused.Status, 422u);
    const THttpReply refusedAgain = KeyWith("6a1f0c2e-res-1002", unknownRoom);
    EXPECT_EQ(refusedAgain.Body, refused.Body);
    EXPECT_EQ(refusedAgain.IdempotentReplayed, "true");

    // Without the key every request is a card of its own, as always.
    const THttpReply plain = Key(Body);
    const THttpReply plainAgain = Key(Body);
    EXPECT_EQ(CardNo(plain), 1236);
    EXPECT_EQ(CardNo(plainAgain), 1237);
    EXPECT_EQ(plainAgain.IdempotentReplayed, "");
    EXPECT_EQ(CardWrites(), 3u);
}

TEST_F(HttpsIdempotencyTest, AKeyBeingServedIsAnswered409AndWritesNoSecondCard)
{
    Start(HttpsKeys());
    // The encoder's lane held, as by a card being written: both requests
    // are sent; whichever is routed second is answered at once.
    std::unique_lock<TEncoderTurn> encoder(Service->Encoders().At(0).Turn());
    std::mutex lock;
    std::condition_variable answered;
    std::vector<THttpReply> replies;
    std::vector<std::thread> senders;
    for (int i = 0; i < 2; ++i)
        senders.emplace_back([&] {
            THttpReply reply = KeyWith("6a1f0c2e-res-1001", Body);
            std::lock_guard<std::mutex> hold(lock);
            replies.push_back(std::move(reply));
            answered.notify_all();
        });
    {
        std::unique_lock<std::mutex> hold(lock);
        // Waits up to ten seconds for the first answer; the predicate guards against spurious
        // wake-ups.
        ASSERT_TRUE(answered.wait_for(hold, std::chrono::seconds(10),
                                      [&] { return !replies.empty(); }));
        EXPECT_EQ(replies[0].Status, 409u) << replies[0].Body;
        EXPECT_EQ(replies[0].Json()["code"], "idempotency-key-in-progress");
        // Only the one immediate answer arrives while the encoder is still held.
        EXPECT_EQ(replies.size(), 1u);
    }
    EXPECT_EQ(CardWrites(), 0u);
    // Releasing the Turn lets the waiting request write its card. Joining the threads then
    // collects its answer as replies[1].
    encoder.unlock();
    for (std::thread &sender : senders)
        sender.join();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1].Status, 201u) << replies[1].Body;
    EXPECT_EQ(CardWrites(), 1u);
    // A third request with the key replays the answer of the card that was written.
    const THttpReply again = KeyWith("6a1f0c2e-res-1001", Body);
    EXPECT_EQ(again.Body, replies[1].Body);
    EXPECT_EQ(again.IdempotentReplayed, "true");
    EXPECT_EQ(CardWrites(), 1u);
}

TEST_F(HttpsIdempotencyTest, AnEncoderFailureIsNotKeptSoTheRequestSentAgainGetsItsCard)
{
    Start(HttpsKeys());
    // With the Silence fault the write times out, and the request is answered 504 encoder-silent.
    Sim->SetFault(en24sim::Fault::Silence);
    const THttpReply silent = KeyWith("6a1f0c2e-res-1001", Body);
    EXPECT_EQ(silent.Status, 504u) << silent.Body;
    EXPECT_EQ(silent.Json()["code"], "encoder-silent");

    // The hotel mends the encoder; the PMS sends the request again.
    Sim->SetFault(en24sim::Fault::None);
    const THttpReply card = KeyWith("6a1f0c2e-res-1001", Body);
    ASSERT_EQ(card.Status, 201u) << card.Body;
    EXPECT_EQ(card.IdempotentReplayed, "");
    EXPECT_EQ(CardNo(card), Sim->Card()->at(0) << 16 | Sim->Card()->at(1) << 8 | Sim->Card()->at(2));
    // From here the key is answered from the store, and the write count stays the same.
    const size_t writes = CardWrites();
    EXPECT_EQ(KeyWith("6a1f0c2e-res-1001", Body).Body, card.Body);
    EXPECT_EQ(CardWrites(), writes);
}

TEST_F(HttpsIdempotencyTest, TheAnswerIsKeptInClientMdbAcrossARestart)
{
    Start(HttpsKeys());
    const THttpReply first = KeyWith("6a1f0c2e-res-1001", Body);
    ASSERT_EQ(first.Status, 201u) << first.Body;
    // Started again on the same folder: Option.ini and Client.mdb as left.
    Service.reset();
    Service = std::make_unique<TDoorlockService>(Dir.Path());
    Service->StartListener([](const std::string &) {});
    const THttpReply again = KeyWith("6a1f0c2e-res-1001", Body);
    EXPECT_EQ(again.Status, 201u);
    EXPECT_EQ(again.Body, first.Body);
    EXPECT_EQ(again.IdempotentReplayed, "true");
    EXPECT_EQ(CardWrites(), 1u);
    EXPECT_EQ(QueryRows(Dir.Path() + "Client.mdb", "PRAGMA user_version"),
              (std::vector<std::vector<std::string>>{{"2"}}));
    // The next card without the key takes the next number.
    EXPECT_EQ(CardNo(Key(Body)), 1236);
}

TEST_F(HttpsIdempotencyTest, WithoutClientMdbAnswersAreKeptInMemoryWhileTheServiceRuns)
{
    // WriteOptions creates Client.mdb, and the file is removed afterwards, so the service starts
    // without one. The replay below then relies only on this running service object.
    WriteOptions(HttpsKeys());
    std::remove((Dir.Path() + "Client.mdb").c_str());
    Service = std::make_unique<TDoorlockService>(Dir.Path());
    Service->StartListener([](const std::string &) {});
    const THttpReply first = KeyWith("6a1f0c2e-res-1001", Body);
    ASSERT_EQ(first.Status, 201u) << first.Body;
    const THttpReply again = KeyWith("6a1f0c2e-res-1001", Body);
    EXPECT_EQ(again.Body, first.Body);
    EXPECT_EQ(again.IdempotentReplayed, "true");
    EXPECT_EQ(CardWrites(), 1u);
}

TEST(IsoDateTime, ReadsLocalTimesAndOffsets)
{
    // Local times are read with or without seconds.
    EXPECT_EQ(ReadIsoDateTime("2026-12-15T12:00:00"), EncodeDateTime(2026, 12, 15, 12, 0, 0));
    EXPECT_EQ(ReadIsoDateTime("2026-12-15T12:00"), EncodeDateTime(2026, 12, 15, 12, 0, 0));
    // Refused forms: a date alone, month 13, hour 24, an offset not written as hh:mm, trailing
    // text, and the empty string.
    for (const char *bad : {"2026-12-15", "2026-13-15T12:00", "2026-12-15T24:00",
                            "2026-12-15T12:00+8", "2026-12-15T12:00:00junk", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(ReadIsoDateTime(bad), std::nullopt);
    }
    // An offset is the same moment in the service's local time.
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    EXPECT_EQ(ReadIsoDateTime("2026-12-15T04:00:00Z"), EncodeDateTime(2026, 12, 15, 12, 0, 0));
    EXPECT_EQ(ReadIsoDateTime("2026-12-15T05:00:00+01:00"),
              EncodeDateTime(2026, 12, 15, 12, 0, 0));
    // TZ is removed and tzset runs again, so later tests in the same process use the default zone.
    unsetenv("TZ");
    tzset();
}

} // namespace

namespace {

// The set-up and the example of docs/http-api.md as a hotel would follow
// them: the token from --new-client, the curl command run as written but
// for the host and the certificate's path.
TEST_F(HttpsServiceTest, TheDocumentsExampleIssuesAKey)
{
    // The document's client command must be a single line that starts with the program's name and
    // a space.
    const std::vector<std::string> newClient =
        Lines(FencedBlock(HTTP_API_DOCUMENT, "command: new client"));
    ASSERT_EQ(newClient.size(), 1u);
    ASSERT_EQ(newClient[0].rfind("NorvikDoorLockd ", 0), 0u);
    // substr(15) drops the program's name but keeps the following space, so the arguments append
    // to NORVIK_DOORLOCKD and run through the shell. Of the four printed lines, the second is the
    // token and the fourth the [HttpClients] line.
    const std::vector<std::string> printed =
        Lines(Shell(NORVIK_DOORLOCKD + newClient[0].substr(15)).Out);
    ASSERT_EQ(printed.size(), 4u);
    const std::string token = printed[1];
    EXPECT_EQ(printed[3], ClientLine("Cloud", token));

    // Option.ini is written directly rather than through WriteOptions, so [HttpClients] holds the
    // printed line and [Rooms] is absent. DoorlockPortNo=0 is added as WriteOptions would add it.
    WriteOptionIni(Dir.Path(), {{"DoorlockOption", DoorlockOption},
                                {"SysOption", [&] {
                                     std::vector<std::string> keys = HttpsKeys();
                                     keys.push_back("DoorlockPortNo=0");
                                     return keys;
                                 }()},
                                {"Encoders", {"Front=COM1"}},
                                {"HttpClients", {printed[3]}}});
    CreateClientMdb(Dir.Path() + "Client.mdb");
    Service = std::make_unique<TDoorlockService>(Dir.Path());
    Service->StartListener([](const std::string &) {});
    Sim->PutCard({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});

    // The document's example runs with the port, the certificate path and the token filled in.
    const std::string said =
        RunHttpApiExample("issue a key", {Service->HttpsPort(), Certificate.Certificate, token});
    // Parsing without exceptions gives a discarded value on text that is not JSON, and the raw
    // output is then shown.
    const nlohmann::json answer = nlohmann::json::parse(said, nullptr, false);
    nlohmann::json documented = nlohmann::json::parse(HttpApiAnswer("issue a key"));
    ASSERT_FALSE(answer.is_discarded()) << said;
    // The card number is the counter's next; the rest as the document says.
    EXPECT_EQ(answer["cards"][0]["cardNo"], 1235);
    // The documented card number is replaced by the counter's next, 1235, and the whole answers
    // are then compared.
    documented["cards"][0]["cardNo"] = 1235;
    EXPECT_EQ(answer, documented);
}

// Each sample as its name and label names alone.
std::set<std::string> Signatures(const TMetricsText &read)
{
    // Reduces each sample to its name and label names. For example, a{b=1,c=2} becomes "a b c",
    // and a sample without '{' stays just its name.
    std::set<std::string> signatures;
    for (const auto &[sample, value] : read.Samples) {
        std::string signature = sample.substr(0, sample.find('{'));
        // Starts at '{', then each ','. The label name is the text from just after that character
        // up to the next '='.
        for (size_t at = sample.find('{'); at != std::string::npos; at = sample.find(',', at + 1))
            signature += " " + sample.substr(at + 1, sample.find('=', at) - at - 1);
        signatures.insert(signature);
    }
    return signatures;
}

// The metrics example of docs/http-api.md run as written but for the host,
// the certificate's path and the token: the families, their help and the
// labels the document shows are those the service shows.
TEST_F(HttpsServiceTest, TheDocumentsMetricsAreTheServices)
{
    Start(HttpsKeys());
    Sim->PutCard(en24sim::kBlankRecord);
    // One card written and one refused for no card, so both outcomes' samples exist in the scrape.
    ASSERT_EQ(Key(R"({"lockNumber": "102003", "checkOut": "2026-12-15T12:00"})").Status, 201u);
    Sim->RemoveCard();
    ASSERT_EQ(Key(R"({"lockNumber": "102003", "checkOut": "2026-12-15T12:00"})").Status, 409u);
    const TMetricsText answer = ReadMetricsText(
        RunHttpApiExample("metrics", {Service->HttpsPort(), Certificate.Certificate, Token}));
    const TMetricsText documented = ReadMetricsText(HttpApiAnswer("metrics"));
    EXPECT_EQ(answer.Faults, std::vector<std::string>{});
    EXPECT_EQ(documented.Faults, std::vector<std::string>{});
    // Types, help texts and the name-and-label sets must match; sample values are not compared.
    EXPECT_EQ(documented.Types, answer.Types);
    EXPECT_EQ(documented.Helps, answer.Helps);
    EXPECT_EQ(Signatures(documented), Signatures(answer));
}

// The card history's example of docs/http-api.md, run as written but for the
// host, the certificate's path and the token.
TEST_F(HttpsCardHistoryTest, TheDocumentsExampleListsTheHistory)
{
    Start(HttpsKeys());
    const std::string said =
        RunHttpApiExample("card history", {Service->HttpsPort(), Certificate.Certificate, Token},
                          false);
    const nlohmann::json answer = nlohmann::json::parse(said, nullptr, false);
    ASSERT_FALSE(answer.is_discarded()) << said;
    // The records are fixed in SetUp, so the example's answer must equal the documented answer
    // exactly.
    EXPECT_EQ(answer, nlohmann::json::parse(HttpApiAnswer("card history", false)));
}

// The Idempotency-Key example of docs/http-api.md, run twice as written but
// for the host, the certificate's path and the token: one card, one answer.
TEST_F(HttpsIdempotencyTest, TheDocumentsExampleSentTwiceWritesOneCard)
{
    Start(HttpsKeys());
    // The card number is set to 1235 in the documented answer, and both runs must give that same
    // answer.
    nlohmann::json documented = nlohmann::json::parse(HttpApiAnswer("issue a key once"));
    documented["cards"][0]["cardNo"] = 1235;
    for (const char *time : {"first", "again"}) {
        SCOPED_TRACE(time);
        const std::string said = RunHttpApiExample(
            "issue a key once", {Service->HttpsPort(), Certificate.Certificate, Token});
        const nlohmann::json answer = nlohmann::json::parse(said, nullptr, false);
        ASSERT_FALSE(answer.is_discarded()) << said;
        EXPECT_EQ(answer, documented);
    }
    // The second run was answered from the store, so only one card was written.
    EXPECT_EQ(CardWrites(), 1u);
}

} // namespace
