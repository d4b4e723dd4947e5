// The encoder's turns between the front ends of one service, over real
// sockets on the simulated encoder: the XML listener, the key link and the
// HTTPS API on one encoder. Orders are read from the card numbers, which are
// taken in the order cards are written; every step waits for an event (a
// frame on the encoder, a request seen waiting for its turn), never for time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ClientMdb.h"
#include "DoorlockServiceUnit.h"
#include "EncoderFrames.h"
#include "EncoderSetUnit.h"
#include "HttpClientsUnit.h"
#include "HttpsClient.h"
#include "KeyLinkPms.h"
#include "ServiceFixture.h"
#include "ServiceTestSupport.h"
#include "SimulatedComPort.h"
#include "TestFolder.h"

namespace {

using namespace std::chrono_literals;

class EncoderTurnsService : public ::testing::Test {
protected:
    void SetUp() override
    {
        const TTestCertificate certificate = MakeTestCertificate(Dir.Path());
        WriteOptionIni(
            Dir.Path(),
            {{"DoorlockOption", {"HotelID=1343", "CurrentCardNo=1234", "CardYears=rolling"}},
             {"SysOption",
              {"DoorlockPortNo=0", "KeyLinkPortNo=0", "KeyLinkCardChangeSeconds=20", "HttpPortNo=0",
               "HttpCertificate=" + certificate.Certificate,
               "HttpPrivateKey=" + certificate.PrivateKey}},
             {"Rooms", {"206=0,02,006"}},
             {"HttpClients", {ClientLine("Pms", Token)}}});
        CreateClientMdb(Dir.Path() + "Client.mdb");
        Sim->PutNewBlankCard(); // a card with a serial of its own
        Service = std::make_unique<TDoorlockService>(Dir.Path());
        Service->StartListener([](const std::string &) {});
    }
    void TearDown() override { Service.reset(); }

    TEncoderTurn &Turn() { return Service->CardOperationTurn(); }

    // An XML IssueCard on a connection of its own, answered on a thread.
    std::future<std::string> IssueCard(const std::string &requestId)
    {
        TIssueCardFields fields = StayOfToday();
        fields.RequestID = requestId;
        const uint16_t port = Service->ListeningPort();
        return std::async(std::launch::async, [port, request = IssueCardRequest(fields)] {
            TClientSocket socket(port);
            socket.Send(Framed(request));
            return socket.Finish(30s).Received;
        });
    }
    // A POST /v1/keys for room 206.
    THttpReply HttpsKey()
    {
        return Call(Service->HttpsPort(),
                    Post("/v1/keys",
                         R"({"lockNumber": "002006", "checkOut": ")" + CheckOutIso() + R"("})",
                         "Bearer " + Token));
    }
    static std::string CheckOutIso()
    {
        const std::string day = Departure(); // yymmdd
        return "20" + day.substr(0, 2) + "-" + day.substr(2, 2) + "-" + day.substr(4, 2) +
               "T12:00:00";
    }
    // Waits, frame by frame, until count cards were written.
    bool WaitForWrites(size_t count)
    {
        for (size_t seen = Sim->Frames().size(); WrittenCardNos(Sim.Encoder()).size() < count;)
            if (!Sim->WaitForFrames(++seen, 30s))
                return false;
        return true;
    }

    TTempDir Dir;
    en24sim::SimulatedComPort Sim{1};
    const std::string Token = NewClientToken();
    std::unique_ptr<TDoorlockService> Service;
};

TEST_F(EncoderTurnsService, AnXmlCardWaitsForTheOneKeyRequestInProgressNotForTheLinksQueue)
{
    TKeyLinkPms pms(Service->KeyLinkPort());
    pms.StartLink();
    // Six requests for two keys each, queued on the link at once.
    for (int guest = 1; guest <= 6; ++guest)
        pms.Send("KR|K#2|KTN|RN206|G#" + std::to_string(500 + guest) + "|GD" + Departure() +
                 "|DT11:00|");
    // The first has written its first key and waits for the operator.
    ASSERT_TRUE(LooksForTheNextCard(Sim.Encoder()));
    std::future<std::string> xml = IssueCard("X1");
    // The key link's next request waits in its lane, not for the encoder:
    // the one waiting for its turn is the XML request.
    ASSERT_TRUE(Turn().WaitForWaiters(1, 10s));
    // The operator lays on the second card: the first request ends.
    Sim->PutNewBlankCard();
    const std::optional<std::string> first = pms.Next(30s);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "KA|ASOK|CT发卡成功2张, 卡号1235,1236|G#501|");
    ASSERT_EQ(xml.wait_for(30s), std::future_status::ready);
    const std::string answer = xml.get();
    EXPECT_EQ(AnswerField(answer, "ResultCode"), "200") << answer;
    // Next after the request in progress, before the link's second request.
    EXPECT_EQ(AnswerField(answer, "CardNo"), "1237");
    // The link's second request has its turn after it and writes its first key.
    ASSERT_TRUE(WaitForWrites(4));
    const std::vector<int64_t> written = WrittenCardNos(Sim.Encoder());
    EXPECT_EQ(std::vector<int64_t>(written.begin(), written.begin() + 4),
              (std::vector<int64_t>{1235, 1236, 1237, 1238}));
}

TEST_F(EncoderTurnsService, HttpsKeysAndXmlCardsTakeTurns)
{
    std::map<int64_t, std::string> cardBy; // card number -> front end
    std::mutex cardLock;
    std::vector<std::future<std::string>> xml;
    std::future<void> https;
    {
        // A card operation from the window holds the encoder while both
        // front ends' requests queue.
        std::unique_lock<TEncoderTurn> window(Turn());
        for (int i = 0; i < 2; ++i) {
            xml.push_back(IssueCard("X" + std::to_string(i)));
            ASSERT_TRUE(Turn().WaitForWaiters(static_cast<size_t>(i) + 1, 10s));
        }
        // The HTTPS API's requests for one encoder come one at a time.
        https = std::async(std::launch::async, [this, &cardBy, &cardLock] {
            for (int i = 0; i < 2; ++i) {
                const THttpReply reply = HttpsKey();
                ASSERT_EQ(reply.Status, 201u) << reply.Body;
                std::lock_guard<std::mutex> hold(cardLock);
                cardBy[reply.Json()["cards"][0]["cardNo"].get<int64_t>()] = "https";
            }
        });
        ASSERT_TRUE(Turn().WaitForWaiters(3, 10s));
    }
    for (std::future<std::string> &answer : xml) {
        ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
        const std::string text = answer.get();
        ASSERT_EQ(AnswerField(text, "ResultCode"), "200") << text;
        std::lock_guard<std::mutex> hold(cardLock);
        cardBy[std::stoll(AnswerField(text, "CardNo"))] = "xml";
    }
    https.get();
    std::vector<std::string> order;
    for (const auto &[cardNo, frontEnd] : cardBy)
        order.push_back(frontEnd);
    ASSERT_EQ(order.size(), 4u);
    // The first XML request came first; then the HTTPS key, whose client had
    // no turn yet, before the XML desk's second; then the HTTPS API's second
    // key, sent once its first was answered.
    EXPECT_EQ(order, (std::vector<std::string>{"xml", "https", "xml", "https"}));
}

TEST_F(EncoderTurnsService, StoppingReleasesTheRequestsWaitingForTheirTurn)
{
    std::unique_lock<TEncoderTurn> window(Turn());
    std::future<std::string> xml = IssueCard("X1");
    ASSERT_TRUE(Turn().WaitForWaiters(1, 10s));
    // Its answer, or none when the stopping service closes the connection.
    std::future<std::optional<THttpReply>> key =
        std::async(std::launch::async, [this]() -> std::optional<THttpReply> {
            try {
                return HttpsKey();
            } catch (const std::exception &) {
                return std::nullopt;
            }
        });
    ASSERT_TRUE(Turn().WaitForWaiters(2, 10s));
    TKeyLinkPms pms(Service->KeyLinkPort());
    pms.StartLink();
    pms.Send("KR|K#1|KTN|RN206|G#501|GD" + Departure() + "|DT11:00|");
    ASSERT_TRUE(Turn().WaitForWaiters(3, 10s));
    // The window's card goes on; the listeners stop without waiting for it.
    std::future<void> stopped = std::async(
        std::launch::async, [this] { Service->StopListener([](const std::string &) {}); });
    const bool stoppedFirst = stopped.wait_for(20s) == std::future_status::ready;
    window.unlock();
    ASSERT_TRUE(stoppedFirst) << "the listeners waited for the window's card";
    stopped.get();
    EXPECT_EQ(Turn().Waiting(), 0u);
    EXPECT_FALSE(Turn().Busy());
    EXPECT_TRUE(WrittenCardNos(Sim.Encoder()).empty());
    xml.wait();
    key.wait();
}

} // namespace
