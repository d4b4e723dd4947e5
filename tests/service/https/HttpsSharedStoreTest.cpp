// Two desks' HTTPS front ends on one shared store in the run's PostgreSQL
// server: a key request that a PMS sends again to the other desk is answered
// from the first desk's card.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "DoorlockServiceUnit.h"
#include "HttpClientsUnit.h"
#include "HttpsClient.h"
#include "PostgresDatabaseTest.h"
#include "ServiceTestSupport.h"
#include "SimulatedComPort.h"
#include "StayDates.h"
#include "TestFolder.h"

namespace {

// One desk: its folder, its encoder on COMn and its service.
struct TDesk {
    TDesk(int index, const std::string &connection, const std::string &token) : Encoder(index + 1)
    {
        const TTestCertificate certificate = MakeTestCertificate(Dir.Path());
        WriteOptionIni(
            Dir.Path(),
            {{"DoorlockOption", {"HotelID=1343", "CurrentCardNo=1234", "CardYears=rolling"}},
             {"SysOption",
              {"DoorlockPortNo=0", "HttpPortNo=0", "HttpCertificate=" + certificate.Certificate,
               "HttpPrivateKey=" + certificate.PrivateKey, "SharedStore=" + connection,
               "Desk=desk" + std::to_string(index)}},
             {"Encoders", {"Front=COM" + std::to_string(index + 1)}},
             {"HttpClients", {ClientLine("Cloud", token)}}});
        Encoder->PutCard(en24sim::kBlankRecord);
        Service = std::make_unique<TDoorlockService>(Dir.Path());
        Service->StartListener([](const std::string &) {});
    }
    size_t CardWrites() const
    {
        size_t writes = 0;
        for (const std::vector<uint8_t> &frame : Encoder->Frames())
            writes += frame.size() > 2 && frame[0] == 0xAA && frame[2] == 0xEC;
        return writes;
    }

    TTempDir Dir;
    en24sim::SimulatedComPort Encoder;
    std::unique_ptr<TDoorlockService> Service;
};

class HttpsSharedStoreTest : public TPostgresDatabaseTest {
protected:
    HttpsSharedStoreTest() : TPostgresDatabaseTest("https") {}

    THttpReply KeyWith(TDesk &desk, const std::string &key, const std::string &body)
    {
        THttpRequest request = Post("/v1/keys", MovedToToday(body), "Bearer " + Token);
        request.set("Idempotency-Key", key);
        return Call(desk.Service->HttpsPort(), std::move(request));
    }

    const std::string Token = NewClientToken();
};

TEST_F(HttpsSharedStoreTest, ARequestSentAgainToAnotherDeskGetsTheFirstCard)
{
    TDesk front(0, Connection, Token);
    TDesk annex(1, Connection, Token);
    const std::string body = R"({"lockNumber": "102003", "checkOut": "2026-12-15T12:00:00"})";

    const THttpReply first = KeyWith(front, "6a1f0c2e-res-1001", body);
    ASSERT_EQ(first.Status, 201u) << first.Body;
    EXPECT_EQ(first.Json()["cards"][0]["cardNo"], 1235);
    const THttpReply again = KeyWith(annex, "6a1f0c2e-res-1001", body);
    EXPECT_EQ(again.Status, 201u);
    EXPECT_EQ(again.Body, first.Body);
    EXPECT_EQ(again.IdempotentReplayed, "true");
    // One card among both encoders. Which simulator a desk's card reaches
    // with two services in one process is not what this test asks.
    EXPECT_EQ(front.CardWrites() + annex.CardWrites(), 1u);

    const THttpReply other = KeyWith(annex, "6a1f0c2e-res-1001",
                                     R"({"lockNumber": "102004", "checkOut": "2026-12-15T12:00"})");
    EXPECT_EQ(other.Status, 422u);
    EXPECT_EQ(other.Json()["code"], "idempotency-key-reused");
    EXPECT_EQ(Rows("select Client, IdempotencyKey, Status, Desk"
                                      " from T_IdempotentAnswer"),
              (TRows{{"Cloud", "6a1f0c2e-res-1001", "201", "desk0"}}));
    EXPECT_EQ(Rows("select max(Version) from T_SchemaVersion"), (TRows{{"3"}}));
}

} // namespace
