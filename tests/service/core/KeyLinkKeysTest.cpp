// Keys over the key link, end to end: a PMS of the project's own sets up the
// link and asks NorvikDoorLockd for a new key, a duplicate key and two keys
// in one request, written on the simulated encoder; the XML interface
// answers beside it on its own port as it always has.
#include "KeyLinkServiceFixture.h"

namespace {

using namespace std::chrono_literals;

TEST_F(KeyLinkService, LinkSetUpNewAndDuplicateKeyAndTheXmlInterfaceBeside)
{
    TKeyLinkPms pms(KeyLinkPort);
    ASSERT_TRUE(pms.Connected());
    const std::vector<std::string> setUp = pms.StartLink();
    ASSERT_EQ(setUp.size(), 5u);
    EXPECT_EQ(RecordType(setUp[0]), "LD");
    EXPECT_EQ(RecordField(setUp[0], "IF"), "NorvikDoorLock");
    EXPECT_EQ(setUp[1], "LR|RIKR|FLK#KCKTRNWSG#GNGDDTDATI|");
    EXPECT_EQ(setUp[2], "LR|RIKD|FLKCWSG#DATI|");
    EXPECT_EQ(setUp[3], "LR|RIKA|FLASCTKCWSG#DATI|");
    EXPECT_EQ(RecordType(setUp[4]), "LA");

    // Keep-alive.
    pms.Send("LA|DA151214|TI131300|");
    EXPECT_EQ(RecordType(pms.Next().value_or("")), "LA");

    // A new key, with a field nobody knows (XY) among the rest.
    pms.Send("KR|K#1|KC1|KTN|RN206|WS1|DA151214|TI131253|G#16400|GNSmith|GA151214|GD" +
             Departure() +
             "|"
             "DT12:00|KO|XYsomething|");
    EXPECT_EQ(pms.Next(30s), "KA|ASOK|CT发卡成功, 卡号1235|KC1|WS1|G#16400|DA151214|TI131253|");
    EXPECT_EQ(CardNoOnEncoder(), 1235);
    // Card 1235 (00 04 D3), guest card 0x60, hotel 1343 (05 3F), lock 002006
    // (room 6, floor 2 * 4 + building 0), generation 1, check-out at 12:00 of
    // GD with the rolling card year: the year modulo 16 above the month.
    const std::string departure = Departure();
    const int year = 2000 + std::stoi(departure.substr(0, 2));
    const int month = std::stoi(departure.substr(2, 2));
    const int day = std::stoi(departure.substr(4, 2));
    EXPECT_EQ(Sim->Card(), (TRecord{0x00, 0x04, 0xD3, 0x60, 0x05, 0x3F, 0x06, 0x08, 0x01,
                                    static_cast<uint8_t>(year % 16 * 16 + month),
                                    static_cast<uint8_t>(day), 0x60}));
    // A duplicate key for the same stay.
    pms.Send("KR|K#1|KC1|KTD|RN206|WS1|DA151214|TI131400|G#16400|GNSmith|GD" + Departure() +
             "|DT12:00|");
    EXPECT_EQ(pms.Next(30s), "KA|ASOK|CT发卡成功, 卡号1236|KC1|WS1|G#16400|DA151214|TI131400|");
    EXPECT_EQ(CardNoOnEncoder(), 1236);

    // The XML interface, on its own port, meanwhile: the same counter, the
    // same answer as ever.
    const TExchange xml = Exchange(Service->Port(), Framed(IssueCardRequest(StayOfToday())));
    EXPECT_EQ(xml.Received,
              Framed("<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
                     "<ResultMessage>发卡成功</ResultMessage><CardNo>1237</CardNo>"
                     "</DoorResponse>"));
    EXPECT_TRUE(xml.Closed);

    // Both keys are in the record store as the XML request's card is.
    EXPECT_EQ(
        Rows("select RegisterId, CardNo, RoomNo, IsCopy, GuestName from T_IssueCardRecord"),
        (std::vector<std::vector<std::string>>{{"16400", "1235", "002006", "0", "Smith"},
                                               {"16400", "1236", "002006", "1", "Smith"},
                                               {"R0001", "1237", "001101", "0", "Test Guest"}}));
    // Every record in and out is logged, around the encoder's own lines.
    const auto log = Log();
    EXPECT_TRUE(Contains(log, "钥匙链路收到: LS|DA151214|TI131253|"));
    EXPECT_TRUE(Contains(log, "钥匙链路发送: " + setUp[1]));
    EXPECT_TRUE(Contains(log, "钥匙链路收到: LA|DA151214|TI131300|"));
    EXPECT_TRUE(Contains(log, "写卡成功,卡号为:1235"));
    EXPECT_TRUE(Contains(
        log, "钥匙链路发送: KA|ASOK|CT发卡成功, 卡号1236|KC1|WS1|G#16400|DA151214|TI131400|"));
}

TEST_F(KeyLinkService, TwoKeysInOneRequestAsTheOperatorChangesTheCard)
{
    TKeyLinkPms pms(KeyLinkPort);
    pms.StartLink();
    pms.Send("KR|K#2|KTN|RN1101|G#500|GD" + Departure() + "|DT11:00|");
    // The operator: once the first card is written and the service looks
    // for the next one, takes it off and lays on a new blank card (a serial
    // of its own), as the simulator's "new" command does.
    std::thread operatorAtTheDesk([this] {
        size_t looked = 0; // frames up to the service's first look for the next card
        for (int i = 0; i < 1000 && looked == 0; ++i) {
            const auto frames = Sim->Frames();
            const auto write = std::find_if(frames.begin(), frames.end(), [](const auto &frame) {
                return frame.size() > 2 && frame[2] == WriteCommand;
            });
            const auto look = std::find_if(write, frames.end(), [](const auto &frame) {
                return frame.size() > 2 && frame[2] == ReadWithSerialCommand;
            });
            if (write != frames.end() && look != frames.end())
                looked = static_cast<size_t>(look - frames.begin()) + 1;
            else
                std::this_thread::sleep_for(20ms);
        }
        // The service looks at the written card twice more and does not take it.
        EXPECT_TRUE(Sim->WaitForFrames(looked + 2, 10s));
        EXPECT_EQ(CardNoOnEncoder(), 1235);
        const size_t removed = Sim->Frames().size();
        Sim->RemoveCard();
        // It finds the encoder empty before the new card comes.
        EXPECT_TRUE(Sim->WaitForFrames(removed + 1, 10s));
        Sim->PutNewBlankCard();
    });
    const std::optional<std::string> answer = pms.Next(40s);
    operatorAtTheDesk.join();
    EXPECT_EQ(answer, "KA|ASOK|CT发卡成功2张, 卡号1235,1236|G#500|");
    EXPECT_EQ(CardNoOnEncoder(), 1236);
    EXPECT_EQ(FramesOf(WriteCommand), 2u);
    EXPECT_EQ(
        Rows("select CardNo, RoomNo, IsCopy from T_IssueCardRecord"),
        (std::vector<std::vector<std::string>>{{"1235", "011001", "0"}, {"1236", "011001", "1"}}));
    EXPECT_TRUE(Contains(Log(), "钥匙链路: 请换上第2张卡(共2张)"));
}

} // namespace
