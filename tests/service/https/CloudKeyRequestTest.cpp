// The cloud PMS's key requests as the PMS sends them: over the real HTTPS
// listener of the service, with HTTP Basic credentials, on two simulated
// encoders.
#include <gtest/gtest.h>

#include <unistd.h>

#include <future>

#include "ClientMdb.h"
#include "CloudKeyRequestUnit.h"
#include "DoorlockServiceUnit.h"
#include "EncoderSetUnit.h"
#include "HttpApiExample.h"
#include "HttpClientsUnit.h"
#include "HttpsClient.h"
#include "OptionNameCheckUnit.h"
#include "ServiceTestSupport.h"
#include "SimulatedComPort.h"
#include "StayDates.h"
#include "TestFolder.h"

namespace {

const en24sim::EncoderSimulator::Record Blank = en24sim::kBlankRecord;

class CloudKeyRequestTest : public ::testing::Test {
protected:
    // The certificate is made before any Start, which writes its paths into Option.ini. TZ is set
    // to Asia/Shanghai (UTC+8) and applied with tzset, so 04:00 UTC in a request becomes 12:00 on
    // the card and in the card history.
    void SetUp() override
    {
        Certificate = MakeTestCertificate(Dir.Path());
        // Card times are local; the PMS's are UTC.
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
    }
    // The service is destroyed before TZ is unset, so it is gone before the process's time zone
    // changes back.
    void TearDown() override
    {
        Service.reset();
        unsetenv("TZ");
        tzset();
    }

    void Start(std::vector<std::string> sysOption = {})
    {
        sysOption.insert(sysOption.end(), {"DoorlockPortNo=0", "HttpPortNo=0",
                                           "HttpCertificate=" + Certificate.Certificate,
                                           "HttpPrivateKey=" + Certificate.PrivateKey});
        WriteOptionIni(Dir.Path(), {{"DoorlockOption", DoorlockOption},
                                    {"SysOption", sysOption},
                                    {"Rooms", {"206=0,02,006"}},
                                    {"Encoders", {"Front=COM1", "Back=COM2"}},
                                    {"Workstations", {"10.0.0.21=Back"}},
                                    {"HttpClients", {ClientLine("Cloud", Token)}}});
        // Client.mdb is made only when missing, so a restart keeps earlier card numbers and
        // history. A test that wants numbering to begin again at 1235 must delete the file after
        // resetting the service.
        if (access((Dir.Path() + "Client.mdb").c_str(), F_OK) != 0)
            CreateClientMdb(Dir.Path() + "Client.mdb");
        Service = std::make_unique<TDoorlockService>(Dir.Path());
        Service->StartListener([](const std::string &) {});
    }

    // The body's dates go through MovedToToday, the same shift the tests apply to expected
    // check-outs, so both sides agree. The request is authenticated as Cloud:Token with HTTP
    // Basic.
    THttpReply Request(const std::string &body, const std::string &path = DefaultPath)
    {
        return Call(Service->HttpsPort(), Post(path, MovedToToday(body), Basic("Cloud", Token)));
    }

    // The card history's record of a card number.
    nlohmann::json History(int64_t cardNo)
    {
        const THttpReply reply =
            Call(Service->HttpsPort(),
                 Get("/v1/cards?cardNo=" + std::to_string(cardNo), Basic("Cloud", Token)));
        return reply.Json()["cards"];
    }

    // Hotel id H1 is the one that CloudHotelId=H1 accepts in the tests that set it.
    static inline const std::string DefaultPath = "/pms/hotels/H1/roomKeysOutbound";
    // CurrentCardNo=1234 makes the first card written 1235, and each later one one higher. HotelID
    // 1343 is what a read card reports as hotelId. A test may replace this list before Start.
    std::vector<std::string> DoorlockOption = {"HotelID=1343", "CurrentCardNo=1234",
                                               "CardYears=rolling", "CardHistory=1"};
    TTempDir Dir;
    en24sim::SimulatedComPort Front{1};
    en24sim::SimulatedComPort Back{2};
    TTestCertificate Certificate;
    const std::string Token = NewClientToken();
    std::unique_ptr<TDoorlockService> Service;
};

// The request writes one key on Front for room 206, valid from 06:00 UTC on the 13th to 04:00 UTC
// on the 15th, with reservation R-88.
const std::string NewKey = R"({"keyType": "New", "encoderId": "Front", "roomId": "206",
    "noOfKeys": 1, "keyValidityStart": "2026-12-13T06:00:00.000Z",
    "keyValidityEnd": "2026-12-15T04:00:00.000Z",
    "reservationIdList": [{"id": "R-88", "type": "confirmation"}]})";

// Each key type, in both languages: the answer's bytes as docs/http-api.md
// shows them.
TEST_F(CloudKeyRequestTest, EachKeyTypeIsAnsweredAsDocumented)
{
    // An empty Language means no HttpLanguage option, and answers are then in Chinese.
    struct TRow {
        const char *Language; // HttpLanguage; empty: not set
        std::string Body;
        std::string Answer;
    };
    // The copy card of the stay, its check-out 04:00 UTC, noon in Shanghai.
    const std::string ReadCard =
        MovedToToday(R"("card":{"kind":"guest","hotelId":1343,"lockNumber":"002006",)"
                     R"("checkOut":"2026-12-15T12:00:00"}})");
    // Each block's order matters. New writes 1235 on the blank card, Duplicate writes 1236 over
    // it, and Read finds 1236. Remove erases the card, so the next Read finds it blank.
    const TRow rows[] = {
        {"", NewKey,
         R"({"responseCode":"OK","responseText":"房间206的新卡已写好, 卡号1235","cardNo":1235})"},
        {"",
         R"({"keyType": "Duplicate", "roomId": "206", "keyValidityEnd": "2026-12-15T04:00:00.000Z"})",
         R"({"responseCode":"OK","responseText":"房间206的复制卡已写好, 卡号1236","cardNo":1236})"},
        {"", R"({"keyType": "Read"})",
         R"({"responseCode":"OK","responseText":"读卡成功, 卡号1236","cardNo":1236,)" + ReadCard},
        {"", R"({"keyType": "Remove"})",
         R"({"responseCode":"OK","responseText":"编码器上的卡已注销。未交回的卡在退房时间之前仍可开门: 门锁系统无法作废它们。","cardNo":1236})"},
        {"", R"({"keyType": "Read"})",
         R"({"responseCode":"BLANK_CARD","responseText":"编码器上是一张空白卡"})"},
        {"en", NewKey,
         R"({"responseCode":"OK","responseText":"New key for room 206 written: card 1235.","cardNo":1235})"},
        {"en",
         R"({"keyType": "Duplicate", "roomId": "206", "keyValidityEnd": "2026-12-15T04:00:00.000Z"})",
         R"({"responseCode":"OK","responseText":"Duplicate key for room 206 written: card 1236.","cardNo":1236})"},
        {"en", R"({"keyType": "Read"})",
         R"({"responseCode":"OK","responseText":"Card 1236 read.","cardNo":1236,)" + ReadCard},
        {"en", R"({"keyType": "Remove"})",
         R"({"responseCode":"OK","responseText":"The card on the encoder was erased. Cards not brought back still open the door until their check-out: the lock system cannot revoke them.","cardNo":1236})"},
        {"en", R"({"keyType": "Read"})",
         R"({"responseCode":"BLANK_CARD","responseText":"The card on the encoder is blank."})"},
    };
    // "-" is a language no row has, so the first row always starts the service.
    std::string language = "-";
    for (const TRow &row : rows) {
        SCOPED_TRACE(std::string(row.Language) + " " + row.Body);
        // On a language change the service is stopped and Client.mdb deleted, so Start makes a
        // fresh one and the English block again gets cards 1235 and 1236. The restart also puts a
        // blank card back on Front.
        if (language != row.Language) {
            Service.reset();
            std::remove((Dir.Path() + "Client.mdb").c_str());
            language = row.Language;
            Start(language.empty() ? std::vector<std::string>{}
                                   : std::vector<std::string>{"HttpLanguage=" + language});
            Front->PutCard(Blank);
        }
        // The status is 201 even for BLANK_CARD. The body is compared byte for byte, so key order,
        // spacing and text must match exactly.
        const THttpReply reply = Request(row.Body);
        EXPECT_EQ(reply.Status, 201u);
        EXPECT_EQ(reply.ContentType, "application/json");
        EXPECT_EQ(reply.Body, row.Answer);
    }
    // The card removed is blank again.
    EXPECT_EQ(Front->Card(), Blank);
}

// The card written holds the stay: the PMS's UTC times as the service's
// local times, the room's lock number, the reservation on its record.
TEST_F(CloudKeyRequestTest, TheCardHoldsTheStayInLocalTime)
{
    // With no CloudHotelId set, the path's H1 is not checked against anything in this test.
    Start();
    Front->PutCard(Blank);
    const THttpReply reply = Request(NewKey);
    ASSERT_EQ(reply.Json()["responseCode"], "OK") << reply.Body;
    const std::optional<en24sim::EncoderSimulator::Record> written = Front->Card();
    ASSERT_TRUE(written);
    // The card number is the first three bytes, high byte first. For example, 1235 is 0x0004D3,
    // stored as 0x00, 0x04, 0xD3.
    EXPECT_EQ((*written)[0] << 16 | (*written)[1] << 8 | (*written)[2], 1235);
    // Exactly one history record is expected for 1235: the issue on Front for lock number 002006.
    const nlohmann::json history = History(1235);
    ASSERT_EQ(history.size(), 1u) << history;
    EXPECT_EQ(history[0]["operation"], "issue");
    EXPECT_EQ(history[0]["lockNumber"], "002006");
    EXPECT_EQ(history[0]["encoder"], "Front");
    // 04:00 UTC is noon in Shanghai.
    EXPECT_EQ(history[0]["checkOut"], MovedToToday("2026-12-15T12:00:00"));
}

TEST_F(CloudKeyRequestTest, RequestsThatCannotBeServedAreAnsweredWithTheirCode)
{
    // CloudHotelId=H1 is what turns the H2 path into WRONG_HOTEL. HttpLanguage=en makes each row's
    // text English.
    Start({"CloudHotelId=H1", "HttpLanguage=en"});
    struct TRow {
        const char *What;
        std::string Path;
        std::string Body;
        std::string Code;
        std::string Text;
    };
    // This is a valid check-out, shared by rows that must fail for another reason.
    const std::string until = R"("keyValidityEnd": "2026-12-15T04:00:00.000Z")";
    // noOfKeys "2" counts as two keys, while "one" is unreadable, so numeric strings are read as
    // numbers. The 2099 check-out falls outside the card years that CardYears=rolling allows. A
    // start on the 16th is later than the end on the 15th.
    const TRow rows[] = {
        {"a wrong hotel id", "/pms/hotels/H2/roomKeysOutbound", NewKey, "WRONG_HOTEL",
         "Wrong hotel id: the lock system is set up for another hotel."},
        {"an unknown room", DefaultPath, R"({"keyType": "New", "roomId": "999", )" + until + "}",
         "UNKNOWN_ROOM", "Room 999 has no lock number in the lock system."},
        {"an unknown encoder id", DefaultPath,
         R"({"keyType": "New", "encoderId": "Side", "roomId": "206", )" + until + "}",
         "UNKNOWN_ENCODER", "The lock system has no encoder Side."},
        {"an unknown terminal", DefaultPath,
         R"({"keyType": "Read", "encoderTerminal": "10.0.0.99"})", "UNKNOWN_ENCODER",
         "The lock system has no encoder 10.0.0.99."},
        {"a check-out outside the card years", DefaultPath,
         R"({"keyType": "New", "roomId": "206", "keyValidityEnd": "2099-12-15T04:00:00.000Z"})",
         "CHECKOUT_OUT_OF_RANGE", "The check-out date is outside the years a key card can hold."},
        {"a check-out before the check-in", DefaultPath,
         R"({"keyType": "New", "roomId": "206", "keyValidityStart": "2026-12-16T04:00:00.000Z", )" +
             until + "}",
         "CHECKOUT_BEFORE_CHECKIN", "The check-out is before the check-in."},
        {"two keys in one request", DefaultPath,
         R"({"keyType": "New", "roomId": "206", "noOfKeys": "2", )" + until + "}",
         "ONE_KEY_PER_REQUEST", "Each request writes one key card only."},
        {"no keys", DefaultPath,
         R"({"keyType": "New", "roomId": "206", "noOfKeys": 0, )" + until + "}",
         "ONE_KEY_PER_REQUEST", "Each request writes one key card only."},
        {"a key type of another lock system", DefaultPath,
         R"({"keyType": "Mobile", "roomId": "206", )" + until + "}", "UNKNOWN_KEY_TYPE",
         "The lock system does not know this key type."},
        {"no JSON", DefaultPath, "keyType=New", "INVALID_REQUEST",
         "The lock system cannot read this request: the PMS's set-up or data is wrong."},
        {"no key type", DefaultPath, R"({"roomId": "206", )" + until + "}", "INVALID_REQUEST",
         "The lock system cannot read this request: the PMS's set-up or data is wrong."},
        {"no room", DefaultPath, R"({"keyType": "Duplicate", )" + until + "}", "INVALID_REQUEST",
         "The lock system cannot read this request: the PMS's set-up or data is wrong."},
        {"no check-out", DefaultPath, R"({"keyType": "New", "roomId": "206"})", "INVALID_REQUEST",
         "The lock system cannot read this request: the PMS's set-up or data is wrong."},
        {"a check-out that is no date", DefaultPath,
         R"({"keyType": "New", "roomId": "206", "keyValidityEnd": "15.12.2026"})",
         "INVALID_REQUEST",
         "The lock system cannot read this request: the PMS's set-up or data is wrong."},
        {"a number of keys that is no number", DefaultPath,
         R"({"keyType": "New", "roomId": "206", "noOfKeys": "one", )" + until + "}",
         "INVALID_REQUEST",
         "The lock system cannot read this request: the PMS's set-up or data is wrong."},
    };
    // Only Front holds a card. Back stays empty, so a write that went to Back would make its
    // Card() non-empty.
    Front->PutCard(Blank);
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.What);
        const THttpReply reply = Request(row.Body, row.Path);
        EXPECT_EQ(reply.Status, 201u);
        // ordered_json keeps responseCode before responseText in insertion order, and dump()
        // writes no spaces, matching the service's bytes.
        EXPECT_EQ(reply.Body,
                  nlohmann::ordered_json({{"responseCode", row.Code}, {"responseText", row.Text}})
                      .dump());
    }
    // Nothing was written.
    EXPECT_EQ(Front->Card(), Blank);
    EXPECT_EQ(Back->Card(), std::nullopt);
}

TEST_F(CloudKeyRequestTest, NoCardOnTheEncoderIsSaidForEachKeyType)
{
    // No card is put on Front, so every key type gets NO_CARD. No HttpLanguage is set, so the text
    // is Chinese.
    Start();
    for (const char *keyType : {"New", "Duplicate", "Read", "Remove"}) {
        SCOPED_TRACE(keyType);
        const THttpReply reply =
            Request(nlohmann::json({{"keyType", keyType},
                                    {"roomId", "206"},
                                    {"keyValidityEnd", "2026-12-15T04:00:00.000Z"}})
                        .dump());
        EXPECT_EQ(reply.Status, 201u);
        EXPECT_EQ(
            reply.Body,
            R"({"responseCode":"NO_CARD","responseText":"编码器上没有卡, 请放上一张卡再试"})");
    }
}

TEST_F(CloudKeyRequestTest, AHotelIdMissingIsTheHotelsToMend)
{
    // The whole option list is replaced without HotelID. Writing is then refused with
    // SETUP_INCOMPLETE, and the blank card stays blank.
    DoorlockOption = {"CurrentCardNo=1234", "CardYears=rolling"};
    Start({"HttpLanguage=en"});
    Front->PutCard(Blank);
    const THttpReply reply = Request(NewKey);
    EXPECT_EQ(reply.Status, 201u);
    EXPECT_EQ(
        reply.Body,
        R"({"responseCode":"SETUP_INCOMPLETE","responseText":"The lock system's set-up is incomplete; call its administrator."})");
    EXPECT_EQ(Front->Card(), Blank);
}

TEST_F(CloudKeyRequestTest, OnlyTheRightCredentialsAreServed)
{
    Start();
    Front->PutCard(Blank);
    struct TRow {
        const char *What;
        std::string Authorization;
        unsigned Status;
    };
    // "Front" is an encoder's name, not an HTTP client's, so it fails even with the right token. A
    // bare bearer token, with no client name, is accepted.
    const TRow rows[] = {
        {"none", "", 401},
        {"a wrong token", Basic("Cloud", NewClientToken()), 401},
        {"another client's name", Basic("Front", Token), 401},
        {"the client's name and token", Basic("Cloud", Token), 201},
        {"the token as a bearer token", "Bearer " + Token, 201},
    };
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.What);
        // Post is called directly so that each row can carry its own Authorization header. A Read
        // needs no dates.
        const THttpReply reply = Call(
            Service->HttpsPort(), Post(DefaultPath, R"({"keyType": "Read"})", row.Authorization));
        EXPECT_EQ(reply.Status, row.Status) << reply.Body;
        // A refused request gets the JSON API's own error body with code "unauthorized", not a
        // key-request answer.
        if (row.Status == 401) {
            EXPECT_EQ(reply.Json()["code"], "unauthorized");
        }
    }
    // Not a key request: the JSON API's own answer.
    EXPECT_EQ(Call(Service->HttpsPort(), Get(DefaultPath, Basic("Cloud", Token))).Status, 405u);
}

// encoderId, else encoderTerminal (a name of [Encoders], or an address of
// [Workstations]), else the default encoder; any base path or none.
TEST_F(CloudKeyRequestTest, TheRequestChoosesTheEncoder)
{
    // No CloudHotelId is set, so the rows' paths differ only in the prefix before hotels/H1.
    Start();
    struct TRow {
        const char *What;
        std::string Path;
        std::string Choice; // the fields that choose
        const char *Encoder;
    };
    const TRow rows[] = {
        {"the encoder id", DefaultPath, R"("encoderId": "Back", "encoderTerminal": "Front")",
         "Back"},
        {"the terminal by name", DefaultPath, R"("encoderTerminal": "Back")", "Back"},
        {"the terminal by its workstation's address", DefaultPath,
         R"("encoderTerminal": "10.0.0.21")", "Back"},
        {"neither: the default", DefaultPath, R"("userId": "clerk7")", "Front"},
        {"no base path", "/hotels/H1/roomKeysOutbound", R"("encoderId": "Back")", "Back"},
        {"a deeper base path", "/lock/api/v2/hotels/H1/roomKeysOutbound", R"("encoderId": "Front")",
         "Front"},
    };
    // Each row writes one new card, so its number is one more than the last: 1235 for the first
    // row, 1240 for the sixth.
    int64_t cardNo = 1234;
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.What);
        // Both encoders are blanked on every row, so only the chosen one can differ from Blank
        // afterwards.
        Front->PutCard(Blank);
        Back->PutCard(Blank);
        const THttpReply reply = Request(R"({"keyType": "New", "roomId": "206", )" + row.Choice +
                                             R"(, "keyValidityEnd": "2026-12-15T04:00:00.000Z"})",
                                         row.Path);
        ASSERT_EQ(reply.Json()["responseCode"], "OK") << reply.Body;
        EXPECT_EQ(reply.Json()["cardNo"], ++cardNo);
        EXPECT_EQ(History(cardNo)[0]["encoder"], row.Encoder);
        const bool front = std::string(row.Encoder) == "Front";
        EXPECT_NE((front ? Front : Back)->Card(), Blank);
        EXPECT_EQ((front ? Back : Front)->Card(), Blank);
    }
}

TEST_F(CloudKeyRequestTest, UnknownFieldsAreIgnored)
{
    // The row mixes types the service must tolerate: roomId and userId as numbers, noOfKeys as the
    // string "1", and unknown nested fields. None of these stops the write.
    Start({"CloudHotelId=H1"});
    Front->PutCard(Blank);
    const THttpReply reply = Request(R"({"keyType": "New", "encoderId": "Front",
        "encoderTerminal": "Desk 1", "roomKeyType": "HardKey", "keyUserType": "Guest",
        "keyRequestTime": "2026-12-13T06:00:00.000Z", "roomId": 206, "oldRoomId": "105",
        "noOfKeys": "1", "reservationIdList": [{"id": "R-88", "type": "confirmation"}],
        "guestShareFlag": false, "keyValidityStart": "2026-12-13T06:00:00.000Z",
        "keyValidityEnd": "2026-12-15T04:00:00.000Z", "additionalRooms": ["Pool", "Gym"],
        "keyOptions": {"deadbolt": true}, "userId": 77, "futureField": {"a": [1, 2]}})");
    EXPECT_EQ(reply.Status, 201u);
    EXPECT_EQ(reply.Json()["responseCode"], "OK") << reply.Body;
    EXPECT_EQ(reply.Json()["cardNo"], 1235);
}

// While one encoder is held by a card operation, a request for another is
// written; the one for the held encoder waits its turn.
TEST_F(CloudKeyRequestTest, TwoEncodersServeSideBySide)
{
    // Both encoders hold blank cards, so each request can write.
    Start();
    Front->PutCard(Blank);
    Back->PutCard(Blank);
    const auto key = [this](const char *encoder) {
        return Request(std::string(R"({"keyType": "New", "roomId": "206", "encoderId": ")") +
                       encoder + R"(", "keyValidityEnd": "2026-12-15T04:00:00.000Z"})");
    };
    std::future<THttpReply> front;
    {
        // Holding the default encoder's turn through TEncoderTurn's lock and unlock blocks the
        // Front request, which is started on its own thread. The Back request, made on this
        // thread, must finish meanwhile. wait_for(0) shows Front is still waiting, and its card is
        // still blank.
        const std::lock_guard<TEncoderTurn> writing(Service->Encoders().Default().Turn());
        front = std::async(std::launch::async, key, "Front");
        const THttpReply back = key("Back");
        EXPECT_EQ(back.Json()["responseCode"], "OK") << back.Body;
        EXPECT_EQ(front.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        EXPECT_EQ(Front->Card(), Blank);
    }
    // Leaving the block releases the turn. The Front request then writes its card and the future
    // returns its answer.
    const THttpReply written = front.get();
    EXPECT_EQ(written.Json()["responseCode"], "OK") << written.Body;
    EXPECT_NE(Front->Card(), Blank);
}

// A request for an encoder another operation holds waits HttpEncoderWaitSeconds
// from its arrival, well within the PMS's 20 s, then says the encoder is busy.
TEST_F(CloudKeyRequestTest, ABusyEncoderIsSaidWithinTheBound)
{
    // With a one-second wait, each request below gives up after about a second while the turn is
    // held.
    Start({"HttpEncoderWaitSeconds=1", "HttpLanguage=en"});
    Front->PutCard(Blank);
    for (const char *keyType : {"New", "Read", "Remove"}) {
        SCOPED_TRACE(keyType);
        // The turn is taken anew in each iteration and released at its end, so every key type
        // meets a busy encoder.
        const std::lock_guard<TEncoderTurn> writing(Service->Encoders().Default().Turn());
        const THttpReply reply =
            Request(nlohmann::json({{"keyType", keyType},
                                    {"roomId", "206"},
                                    {"keyValidityEnd", "2026-12-15T04:00:00.000Z"}})
                        .dump());
        EXPECT_EQ(reply.Status, 201u);
        EXPECT_EQ(
            reply.Body,
            R"({"responseCode":"ENCODER_BUSY","responseText":"The encoder is busy; try again in a moment."})");
    }
    EXPECT_EQ(Front->Card(), Blank);
}

TEST_F(CloudKeyRequestTest, OptionNameCheckKnowsTheKeys)
{
    Start({"CloudHotelId=H1", "HttpLanguage=en"});
    // Every option name Start writes to Option.ini, including CloudHotelId, HttpLanguage and the
    // HttpClients line, must be known to the option check.
    EXPECT_EQ(UnknownOptionNames(Dir.Path() + "Option.ini"), std::vector<std::string>{});
}

// The curl example of docs/http-api.md run as written but for the host and
// the certificate's path, with the client's token; its answer as shown.
TEST_F(CloudKeyRequestTest, TheDocumentsExampleWritesANewKey)
{
    Start({"CloudHotelId=H1"});
    Front->PutCard(Blank);
    // The example gets this service's port, the certificate's path and the token.
    const std::string said = RunHttpApiExample(
        "cloud PMS new key", {Service->HttpsPort(), Certificate.Certificate, Token});
    // Parsing without exceptions turns non-JSON output into a discarded value, and the assertion
    // then prints the raw output. The comparison is between JSON values, so spacing and key order
    // do not matter.
    const nlohmann::json answer = nlohmann::json::parse(said, nullptr, false);
    ASSERT_FALSE(answer.is_discarded()) << said;
    EXPECT_EQ(answer, nlohmann::json::parse(HttpApiAnswer("cloud PMS new key")));
    EXPECT_NE(Front->Card(), Blank);
}

// The hotel id is taken only from a non-empty segment right after a segment that is exactly
// "hotels", followed by "roomKeysOutbound" at the very end. Any prefix before "hotels" is allowed.
// Case, a trailing slash, "myhotels" or a missing "hotels" segment give no id.
TEST(CloudKeyHotelId, IsTheSegmentBeforeTheResource)
{
    struct TRow {
        std::string Path;
        std::optional<std::string> HotelId;
    };
    const TRow rows[] = {
        {"/hotels/H1/roomKeysOutbound", "H1"},
        {"/pms/hotels/4711/roomKeysOutbound", "4711"},
        {"/a/b/hotels/x-y/roomKeysOutbound", "x-y"},
        {"/hotels//roomKeysOutbound", std::nullopt},
        {"/myhotels/H1/roomKeysOutbound", std::nullopt},
        {"/hotels/H1/roomKeysOutbound/", std::nullopt},
        {"/hotels/H1/roomkeysoutbound", std::nullopt},
        {"/H1/roomKeysOutbound", std::nullopt},
        {"/roomKeysOutbound", std::nullopt},
        {"/v1/keys", std::nullopt},
    };
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.Path);
        EXPECT_EQ(CloudKeyHotelId(row.Path), row.HotelId);
    }
}

TEST(CloudKeyRequest, HttpLanguageChoosesTheClerksLanguage)
{
    // Only "en", in any letter case, gives English. Everything else, including the empty string,
    // "english" and "fr", gives Chinese.
    const std::pair<const char *, TClerkLanguage> rows[] = {
        {"", TClerkLanguage::Chinese},   {"zh", TClerkLanguage::Chinese},
        {"en", TClerkLanguage::English}, {"EN", TClerkLanguage::English},
        {"En", TClerkLanguage::English}, {"english", TClerkLanguage::Chinese},
        {"fr", TClerkLanguage::Chinese},
    };
    for (const auto &[option, language] : rows) {
        SCOPED_TRACE(option);
        EXPECT_EQ(ClerkLanguage(option), language);
    }
}

TEST(CloudKeyRequest, ResponseCodesComeFromTheProblemCodes)
{
    // Each problem code maps to its own response code, for example "port-held" to ENCODER_OFFLINE
    // and "internal-error" to CARD_NOT_WRITTEN.
    const std::pair<const char *, const char *> rows[] = {
        {"unknown-room", "UNKNOWN_ROOM"},
        {"unknown-encoder", "UNKNOWN_ENCODER"},
        {"no-card", "NO_CARD"},
        {"encoder-busy", "ENCODER_BUSY"},
        {"encoder-silent", "ENCODER_FAILED"},
        {"port-held", "ENCODER_OFFLINE"},
        {"card-refused-by-encoder", "CARD_REFUSED"},
        {"check-out-outside-card-years", "CHECKOUT_OUT_OF_RANGE"},
        {"hotel-id-missing", "SETUP_INCOMPLETE"},
        {"store-unavailable", "STORE_UNAVAILABLE"},
        {"internal-error", "CARD_NOT_WRITTEN"},
    };
    for (const auto &[problem, code] : rows) {
        SCOPED_TRACE(problem);
        EXPECT_EQ(CloudResponseCode(problem), code);
    }
}

} // namespace
