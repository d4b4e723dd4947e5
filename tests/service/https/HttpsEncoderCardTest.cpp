// The card on an encoder over the HTTPS API, end to end on the simulated
// encoder: read, erased, the encoders' last results, a busy encoder answered
// in time, and several keys in one request as the operator changes cards.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>

#include <unistd.h>

#include <EN24_CardRecord.h>

#include "ClientMdb.h"
#include "DoorlockServiceUnit.h"
#include "EncoderFrames.h"
#include "EncoderSetUnit.h"
#include "HttpApiExample.h"
#include "HttpClientsUnit.h"
#include "HttpKeysUnit.h"
#include "HttpsClient.h"
#include "ServiceTestSupport.h"
#include "SimulatedComPort.h"
#include "StayDates.h"
#include "TestFolder.h"

namespace {

using namespace std::chrono_literals;

// The record the simulator holds for an erased card. Sim->Card() must equal it after an erase, and
// it also serves as a blank card to write keys on.
constexpr en24sim::EncoderSimulator::Record ErasedRecord{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

class HttpsEncoderCardTest : public ::testing::Test {
protected:
    // Each test gets its own certificate in its own temporary folder.
    void SetUp() override { Certificate = MakeTestCertificate(Dir.Path()); }
    // Stops the service before the fixture's members are torn down, the simulator and the folder
    // among them.
    void TearDown() override { Service.reset(); }

    // The service with Front on COM1; sysOption: keys of [SysOption] beside
    // the HTTPS ones.
    void Start(std::vector<std::string> sysOption = {})
    {
        // Port 0 is given for both listeners; tests reach the HTTPS one only through HttpsPort().
        for (const std::string &key : std::vector<std::string>{
                 "HttpPortNo=0", "HttpCertificate=" + Certificate.Certificate,
              "HttpPrivateKey=" + Certificate.PrivateKey, std::string("DoorlockPortNo=0")})
            sysOption.push_back(key);
        // One encoder, Front on COM1 to match Sim{1}, and one client, Cloud, holding Token. With
        // CurrentCardNo=1234 the first key issued is card 1235, the number the tests expect.
        WriteOptionIni(Dir.Path(),
                       {{"DoorlockOption", {"HotelID=1343", "CurrentCardNo=1234",
                                            "CardYears=rolling", "CardHistory=1"}},
                        {"SysOption", sysOption},
                        {"Encoders", {"Front=COM1"}},
                        {"HttpClients", {ClientLine("Cloud", Token)}}});
        // Made only when absent, so a test that calls Start again reuses the same database.
        if (access((Dir.Path() + "Client.mdb").c_str(), F_OK) != 0)
            CreateClientMdb(Dir.Path() + "Client.mdb");
        Service = std::make_unique<TDoorlockService>(Dir.Path());
        Service->StartListener([](const std::string &) {});
    }

    // Each request goes over TLS on a new connection.
    THttpReply Ask(THttpRequest request) { return Call(Service->HttpsPort(), std::move(request)); }
    THttpReply GetCard(const std::string &name = "Front")
    {
        return Ask(Get("/v1/encoders/" + name + "/card", "Bearer " + Token));
    }
    THttpReply EraseCard() { return Ask(Delete("/v1/encoders/Front/card", "Bearer " + Token)); }
    THttpReply Key(const std::string &body)
    {
        return Ask(Post("/v1/keys", MovedToToday(body), "Bearer " + Token));
    }
    nlohmann::json FrontEncoder()
    {
        return Ask(Get("/v1/encoders", "Bearer " + Token)).Json()["encoders"][0];
    }
    // The number of the card on the encoder; -1 when none can be read.
    int CardNoOnEncoder() const
    {
        const std::optional<en24sim::EncoderSimulator::Record> card = Sim->Card();
        // The card number is the first three bytes read big-endian: 0x00, 0x04, 0xD3 gives
        // 4*256+211 = 1235.
        return card ? (*card)[0] << 16 | (*card)[1] << 8 | (*card)[2] : -1;
    }

    TTempDir Dir;
    en24sim::SimulatedComPort Sim{1};
    TTestCertificate Certificate;
    const std::string Token = NewClientToken();
    std::unique_ptr<TDoorlockService> Service;
};

TEST_F(HttpsEncoderCardTest, TheCardOnTheEncoderIsShown)
{
    Start();
    struct TRow {
        const char *What;
        std::optional<en24::CardRecord> Card; // none: no card on the encoder
        const char *Answer;
    };
    const TRow rows[] = {
        {"a guest card: year 10 under the rolling rule is 2026",
         en24::BuildGuestCard(1343, 41, "102003", "1012151200", 1, 0),
         R"({"encoder": "Front", "card": "present", "cardNo": 41, "kind": "guest",
             "hotelId": 1343, "lockNumber": "102003", "checkOut": "2026-12-15T12:00:00"})"},
        {"a master card: no room, no check-out", en24::BuildMasterCard(1343, 7),
         R"({"encoder": "Front", "card": "present", "cardNo": 7, "kind": "master",
             "hotelId": 1343, "lockNumber": null, "checkOut": null})"},
        {"an erased card", ErasedRecord, R"({"encoder": "Front", "card": "erased"})"},
        {"no card", std::nullopt, R"({"encoder": "Front", "card": "none"})"},
    };
    // The rows run in order on one service, and each sets the encoder's card before reading it.
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.What);
        if (row.Card)
            Sim->PutCard(*row.Card);
        else
            Sim->RemoveCard();
        const THttpReply reply = GetCard();
        ASSERT_EQ(reply.Status, 200u) << reply.Body;
        EXPECT_EQ(reply.Json(), nlohmann::json::parse(row.Answer));
    }
    // Every read is in the card history, from the client's address.
    const nlohmann::json history =
        Ask(Get("/v1/cards", "Bearer " + Token)).Json()["cards"];
    // There is one history entry per read, oldest first, so entry 0 is the guest card of the first
    // row.
    ASSERT_EQ(history.size(), 4u);
    EXPECT_EQ(history[0]["operation"], "read");
    EXPECT_EQ(history[0]["cardNo"], 41);
    EXPECT_EQ(history[0]["encoder"], "Front");
    EXPECT_EQ(history[0]["client"], "127.0.0.1");
}

TEST_F(HttpsEncoderCardTest, TheEncoderIsNamedByItsPercentDecodedName)
{
    Start();
    Sim->PutCard(*en24::BuildMasterCard(1343, 7));
    struct TRow {
        const char *What;
        std::string Name; // as the path has it
        unsigned Status;
        const char *Code; // of a problem; "" when answered
    };
    // Names match without regard to letter case after percent-decoding, and %6F decodes to o. A
    // truncated escape, or one without hex digits, matches nothing and gives 404 unknown-encoder.
    const TRow rows[] = {
        {"as [Encoders] spells it", "Front", 200, ""},
        {"in other letter case", "front", 200, ""},
        {"percent-encoded", "Fr%6Fnt", 200, ""},
        {"an encoder [Encoders] does not list", "Back", 404, "unknown-encoder"},
        {"a name that decodes to nothing listed", "Fr%20nt", 404, "unknown-encoder"},
        {"a broken escape", "Fr%6", 404, "unknown-encoder"},
        {"an escape of no hex digits", "Fr%zznt", 404, "unknown-encoder"},
    };
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.What);
        const THttpReply reply = GetCard(row.Name);
        EXPECT_EQ(reply.Status, row.Status) << reply.Body;
        if (*row.Code != '\0')
            EXPECT_EQ(reply.Json()["code"], row.Code);
        else
            EXPECT_EQ(reply.Json()["cardNo"], 7) << reply.Body;
    }
    // No token gives 401, a POST to the card gives 405, and an unknown path under the encoder
    // gives 404.
    EXPECT_EQ(Ask(Get("/v1/encoders/Front/card")).Status, 401u);
    EXPECT_EQ(Ask(Post("/v1/encoders/Front/card", "{}", "Bearer " + Token)).Status, 405u);
    EXPECT_EQ(Ask(Get("/v1/encoders/Front/cards", "Bearer " + Token)).Status, 404u);
}

TEST_F(HttpsEncoderCardTest, ErasingSaysWhatWasErased)
{
    Start();
    Sim->PutCard(*en24::BuildGuestCard(1343, 41, "102003", "1012151200", 1, 0));
    const THttpReply erased = EraseCard();
    ASSERT_EQ(erased.Status, 200u) << erased.Body;
    EXPECT_EQ(erased.Json(), nlohmann::json::parse(R"({"encoder": "Front", "erased": {
        "card": "present", "cardNo": 41, "kind": "guest", "hotelId": 1343,
        "lockNumber": "102003", "checkOut": "2026-12-15T12:00:00"}})"));
    // The encoder now holds the erased record.
    EXPECT_EQ(Sim->Card(), ErasedRecord);

    // An erased card is erased again: nothing to lose.
    const THttpReply again = EraseCard();
    ASSERT_EQ(again.Status, 200u) << again.Body;
    // Erasing an already erased card succeeds and reports what it found: an erased card.
    EXPECT_EQ(again.Json()["erased"], nlohmann::json::parse(R"({"card": "erased"})"));

    Sim->RemoveCard();
    const THttpReply none = EraseCard();
    // With no card at all the erase is refused with 409 no-card.
    EXPECT_EQ(none.Status, 409u) << none.Body;
    EXPECT_EQ(none.Json()["code"], "no-card");

    // A card whose data cannot be read cannot be erased either.
    Sim->PutUnreadableCard(0x02);
    const THttpReply unreadable = EraseCard();
    EXPECT_EQ(unreadable.Status, 409u) << unreadable.Body;
    EXPECT_EQ(unreadable.Json()["code"], "no-card");

    // The history has each read and erase, and the refusals without a card.
    std::vector<std::pair<std::string, std::string>> operations;
    const nlohmann::json history = Ask(Get("/v1/cards", "Bearer " + Token)).Json();
    for (const nlohmann::json &card : history["cards"])
        operations.emplace_back(card["operation"], card["outcome"]);
    // Each erase is preceded by a read of the card. When that read fails the erase is refused, so
    // no card and an unreadable card each add a failed read and a refused erase.
    EXPECT_EQ(operations, (std::vector<std::pair<std::string, std::string>>{
                              {"read", "done"},
                              {"erase", "done"},
                              {"read", "done"},
                              {"erase", "done"},
                              {"read", "failed"},
                              {"erase", "refused"},
                              {"read", "failed"},
                              {"erase", "refused"}}));
}

TEST_F(HttpsEncoderCardTest, AnEncoderThatDoesNotAnswerGivesTheLibrarysProblem)
{
    Start();
    Sim->PutCard(*en24::BuildMasterCard(1343, 7));
    Sim->SetFault(en24sim::Fault::Silence);
    for (const bool erase : {false, true}) {
        SCOPED_TRACE(erase ? "erase" : "read");
        const THttpReply reply = erase ? EraseCard() : GetCard();
        EXPECT_EQ(reply.Status, 504u) << reply.Body;
        EXPECT_EQ(reply.Json()["code"], "encoder-silent");
        // The encoder library's own result is passed through in libraryResult.
        EXPECT_EQ(reply.Json()["libraryResult"], -99);
    }
    // The encoders' list shows it as the last result.
    const nlohmann::json last = FrontEncoder()["last"];
    // Even after the erase attempt the last result is a read, since an erase begins by reading the
    // card.
    EXPECT_EQ(last["operation"], "read");
    EXPECT_EQ(last["outcome"], "failed");
    EXPECT_EQ(last["libraryResult"], -99);
    EXPECT_EQ(last["problem"], "encoder-silent");
}

TEST_F(HttpsEncoderCardTest, EachEncoderShowsItsLastResult)
{
    Start();
    // null until the encoder has done anything.
    EXPECT_EQ(FrontEncoder()["last"], nullptr);
    Sim->PutCard(ErasedRecord);
    ASSERT_EQ(Key(R"({"lockNumber": "102003", "checkOut": "2026-12-15T12:00"})").Status, 201u);
    nlohmann::json last = FrontEncoder()["last"];
    EXPECT_EQ(last["operation"], "issue");
    EXPECT_EQ(last["outcome"], "done");
    EXPECT_EQ(last["cardNo"], 1235);
    EXPECT_EQ(last["libraryResult"], 1);
    EXPECT_EQ(last["problem"], nullptr);
    EXPECT_TRUE(ReadIsoDateTime(last["time"].get<std::string>()));

    Sim->RemoveCard();
    // Without a card the issue fails with 409, and the library's result is recorded.
    ASSERT_EQ(Key(R"({"lockNumber": "102003", "checkOut": "2026-12-15T12:00"})").Status, 409u);
    last = FrontEncoder()["last"];
    EXPECT_EQ(last["outcome"], "failed");
    EXPECT_EQ(last["libraryResult"], -101);
    EXPECT_EQ(last["problem"], "no-card");

    // A read without a card still answers 200 (card "none"), but it is recorded as a failed read.
    ASSERT_EQ(GetCard().Status, 200u);
    last = FrontEncoder()["last"];
    EXPECT_EQ(last["operation"], "read");
    EXPECT_EQ(last["outcome"], "failed");
    EXPECT_EQ(last["libraryResult"], 0);
    EXPECT_EQ(last["problem"], "no-card");

    // A check-out this far ahead is refused before the encoder is used, so there is no library
    // result, only a reason.
    ASSERT_EQ(Key(R"({"lockNumber": "102003", "checkOut": "2099-12-15T12:00"})").Status, 422u);
    last = FrontEncoder()["last"];
    EXPECT_EQ(last["outcome"], "refused");
    EXPECT_EQ(last["libraryResult"], nullptr);
    EXPECT_NE(last["reason"], nullptr);
}

// Another front end's card operation holds the encoder for longer than
// HttpEncoderWaitSeconds: the request is answered busy and takes no card
// number; once it is free, the next request goes through.
TEST_F(HttpsEncoderCardTest, ABusyEncoderIsAnsweredWithinTheWait)
{
    Start({"HttpEncoderWaitSeconds=1"});
    Sim->PutCard(ErasedRecord);
    {
        // The test thread holds the encoder's turn for this block, so each request waits the 1 s
        // of HttpEncoderWaitSeconds and gives up with 409.
        const std::lock_guard<TEncoderTurn> writing(Service->Encoders().Default().Turn());
        struct TRow {
            const char *What;
            THttpRequest Request;
        };
        const TRow rows[] = {
            {"a key",
             Post("/v1/keys",
                  MovedToToday(R"({"lockNumber": "102003", "checkOut": "2026-12-15T12:00"})"),
                  "Bearer " + Token)},
            {"a read", Get("/v1/encoders/Front/card", "Bearer " + Token)},
            {"an erase", Delete("/v1/encoders/Front/card", "Bearer " + Token)},
        };
        for (const TRow &row : rows) {
            SCOPED_TRACE(row.What);
            const THttpReply reply = Ask(row.Request);
            EXPECT_EQ(reply.Status, 409u) << reply.Body;
            EXPECT_EQ(reply.Json()["code"], "encoder-busy");
        }
        // The encoders' list shows Front busy while the turn is held.
        EXPECT_EQ(FrontEncoder()["busy"], true);
    }
    // No frame reached the simulator while the encoder was held.
    EXPECT_EQ(Sim->Frames().size(), 0u);
    const THttpReply key = Key(R"({"lockNumber": "102003", "checkOut": "2026-12-15T12:00"})");
    ASSERT_EQ(key.Status, 201u) << key.Body;
    // The refused key took no card number, so the next key is still 1235.
    EXPECT_EQ(key.Json()["cards"][0]["cardNo"], 1235);
}

// Minutes of waiting would keep the workers from every other request.
TEST_F(HttpsEncoderCardTest, AWaitOutOfRangeKeepsTheServiceFromStarting)
{
    // One value on each side of the 0 to 300 range.
    for (const char *wait : {"-1", "301"}) {
        SCOPED_TRACE(wait);
        try {
            Start({std::string("HttpEncoderWaitSeconds=") + wait});
            ADD_FAILURE() << "the service started";
        } catch (const std::runtime_error &error) {
            EXPECT_NE(std::string(error.what()).find("HttpEncoderWaitSeconds must be 0 to 300"),
                      std::string::npos)
                << error.what();
        }
        // HttpsPort is read after the throw, so Service is already set by then, and port 0 shows
        // no listener came up. The reset lets the next Start build a new service.
        EXPECT_EQ(Service->HttpsPort(), 0);
        Service.reset();
    }
}

TEST_F(HttpsEncoderCardTest, KeysOutsideOneToTenAreRefused)
{
    Start();
    Sim->PutCard(ErasedRecord);
    // Zero, over ten, negative, a fraction, a string and a boolean are all refused.
    for (const char *keys : {"0", "11", "-1", "2.5", "\"2\"", "true"}) {
        SCOPED_TRACE(keys);
        const THttpReply reply = Key(std::string(R"({"lockNumber": "102003", "checkOut": )"
                                                 R"("2026-12-15T12:00", "keys": )") +
                                     keys + "}");
        EXPECT_EQ(reply.Status, 400u) << reply.Body;
        EXPECT_EQ(reply.Json()["code"], "invalid-field");
    }
    // No card was written by any refused request.
    EXPECT_EQ(Sim->Card(), ErasedRecord);
}

// Two keys: the operator takes the first card off once it is written and
// lays a new blank one on, as the simulator's "new" command does.
TEST_F(HttpsEncoderCardTest, TwoKeysAsTheOperatorChangesTheCard)
{
    Start();
    Sim->PutCard(ErasedRecord);
    // Run apart, because the request finishes only after the test has changed the card.
    std::future<THttpReply> answer = std::async(std::launch::async, [this] {
        return Key(R"({"lockNumber": "102003", "checkOut": "2026-12-15T12:00", "keys": 2})");
    });
    // Returns once the service is looking for the next card, that is, after card 1 is written.
    ASSERT_TRUE(LooksForTheNextCard(Sim.Encoder()));
    EXPECT_EQ(CardNoOnEncoder(), 1235);
    Sim->RemoveCard();
    const size_t removed = Sim->Frames().size();
    // Waits for one more frame after the removal, so the service has seen the encoder empty before
    // a new blank card appears.
    EXPECT_TRUE(Sim->WaitForFrames(removed + 1, 10s));
    Sim->PutNewBlankCard();
    const THttpReply reply = answer.get();
    ASSERT_EQ(reply.Status, 201u) << reply.Body;
    const nlohmann::json cards = reply.Json()["cards"];
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0]["cardNo"], 1235);
    EXPECT_EQ(cards[1]["cardNo"], 1236);
    EXPECT_EQ(CardNoOnEncoder(), 1236);
    // Exactly two writes: one per key.
    EXPECT_EQ(WritesOn(Sim.Encoder()), 2u);
    // The first a new card, the second a copy, as the key link writes them.
    std::vector<std::string> operations;
    const nlohmann::json history = Ask(Get("/v1/cards", "Bearer " + Token)).Json();
    for (const nlohmann::json &card : history["cards"])
        operations.push_back(card["operation"]);
    EXPECT_EQ(operations, (std::vector<std::string>{"issue", "copy"}));
}

// Nobody changes the card within KeyLinkCardChangeSeconds: the answer names
// the card written before it stopped.
TEST_F(HttpsEncoderCardTest, ACardNotChangedInTimeNamesTheCardsWritten)
{
    // Leaves 1 s to change the card, and nobody changes it.
    Start({"KeyLinkCardChangeSeconds=1"});
    Sim->PutCard(ErasedRecord);
    const THttpReply reply =
        Key(R"({"lockNumber": "102003", "checkOut": "2026-12-15T12:00", "keys": 3})");
    EXPECT_EQ(reply.Status, 409u) << reply.Body;
    const nlohmann::json problem = reply.Json();
    EXPECT_EQ(problem["code"], "card-not-changed");
    // The problem lists the cards written before stopping: only 1235, since card 2 was never
    // written.
    ASSERT_EQ(problem["cards"].size(), 1u);
    EXPECT_EQ(problem["cards"][0]["cardNo"], 1235);
    const std::string detail = problem["detail"];
    EXPECT_NE(detail.find("card 2 of 3"), std::string::npos) << detail;
    EXPECT_NE(detail.find("1 of 3 cards written: 1235"), std::string::npos) << detail;
    EXPECT_EQ(WritesOn(Sim.Encoder()), 1u);
}

// The examples of docs/http-api.md, run as written but for the host, the
// certificate's path and the token, on the card they show (its check-out
// moved to today's stay, as the answer's is).
TEST_F(HttpsEncoderCardTest, TheDocumentsExamplesReadAndEraseTheCard)
{
    Start();
    const std::string checkOut = MovedToToday("2026-12-15");
    char cardCheckOut[11];
    // Builds the card's check-out from today's date: a check-out of 2026-12-15 gives 2026 % 16 =
    // 10, so "1012151200", the form of the first test's guest card. Ten characters plus the
    // terminator fill the 11-byte buffer.
    std::snprintf(cardCheckOut, sizeof cardCheckOut, "%02d%s%s1200",
                  std::stoi(checkOut.substr(0, 4)) % 16, checkOut.substr(5, 2).c_str(),
                  checkOut.substr(8, 2).c_str());
    Sim->PutCard(*en24::BuildGuestCard(1343, 41, "102003", cardCheckOut, 1, 0));
    for (const char *example : {"read the card", "erase the card"}) {
        SCOPED_TRACE(example);
        const std::string said =
            RunHttpApiExample(example, {Service->HttpsPort(), Certificate.Certificate, Token});
        const nlohmann::json answer = nlohmann::json::parse(said, nullptr, false);
        ASSERT_FALSE(answer.is_discarded()) << said;
        EXPECT_EQ(answer, nlohmann::json::parse(HttpApiAnswer(example)));
    }
    // After both examples have run, the card left on the encoder is erased.
    EXPECT_EQ(Sim->Card(), ErasedRecord);
}

} // namespace
