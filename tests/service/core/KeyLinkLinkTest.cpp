// What goes wrong on the key link, end to end against NorvikDoorLockd on the
// simulated encoder: an unknown room, a failed write, a record cut mid-way,
// the PMS reconnecting, and a key delete; and KC or WS choosing one of two
// encoders.
#include "KeyLinkServiceFixture.h"

namespace {

using namespace std::chrono_literals;

TEST_F(KeyLinkService, FailuresAreAnsweredWithAStatusAndAClearText)
{
    TKeyLinkPms pms(KeyLinkPort);
    pms.StartLink();

    // A room that neither [Rooms] nor a rule knows: no card, no number.
    pms.Send("KR|K#1|KTN|RN999|G#1|GD" + Departure() + "|");
    EXPECT_EQ(pms.Next(), "KA|ASUR|CT房间999没有门锁号(Option.ini的[Rooms])|G#1|");
    EXPECT_EQ(FramesOf(WriteCommand), 0u);
    EXPECT_EQ(IniValue(Service->Dir(), "CurrentCardNo"), "1234");

    // A record cut mid-way: skipped and logged, the next one answered.
    pms.SendBytes("\x02KR|K#1|KTN|RN20\x02LA|\x03");
    EXPECT_EQ(RecordType(pms.Next().value_or("")), "LA");
    EXPECT_TRUE(
        Contains(Log(), "钥匙链路跳过: 记录未完(缺ETX), 下一个记录已开始: KR|K#1|KTN|RN20"));
    EXPECT_EQ(FramesOf(WriteCommand), 0u);

    // A card that does not take the write.
    Sim->SetFault(en24sim::Fault::RefuseWrite);
    pms.Send("KR|K#1|KTN|RN206|G#2|GD" + Departure() + "|DT12:00|");
    const std::string answer = pms.Next(30s).value_or("");
    Sim->SetFault(en24sim::Fault::None);
    EXPECT_EQ(RecordField(answer, "AS"), "WF") << answer;
    EXPECT_EQ(RecordField(answer, "CT"),
              "第1张写卡失败(卡号1235), 错误代码 r=0: the library refused an argument, or the card "
              "read back differs from what was written")
        << answer;
    EXPECT_TRUE(Contains(Log(), "写卡失败, 错误代码 r=0"));
    // The attempt used its number and is recorded, as for the XML interface.
    EXPECT_EQ(Rows("select CardNo from T_IssueCardRecord"),
              (std::vector<std::vector<std::string>>{{"1235"}}));
}

TEST_F(KeyLinkService, ThePmsReconnectingReplacesTheOldLinkAndKeyDeleteErases)
{
    TKeyLinkPms first(KeyLinkPort);
    first.StartLink();
    TKeyLinkPms second(KeyLinkPort);
    EXPECT_TRUE(first.ClosedBy(5s));
    const std::vector<std::string> setUp = second.StartLink();
    ASSERT_FALSE(setUp.empty());
    EXPECT_EQ(RecordType(setUp.back()), "LA");

    // A guest's card laid on the encoder at check-out.
    Sim->PutCard({0x00, 0x04, 0xD3, 0x60, 0x05, 0x3F, 0x65, 0x04, 0x01, 0x86, 0x16, 0x60});
    second.Send("KD|KC1|WS1|RN206|G#16400|DA151216|TI120000|");
    EXPECT_EQ(second.Next(30s), "KA|ASOK|CT注销卡成功|KC1|WS1|G#16400|DA151216|TI120000|");
    EXPECT_EQ(Sim->Card(), ErasedCard);
    // None there: nothing to erase.
    Sim->RemoveCard();
    second.Send("KD|KC1|");
    EXPECT_EQ(second.Next(30s), "KA|ASOK|CT编码器上没有卡, 未注销|KC1|");

    second.Send("LE|");
    EXPECT_EQ(RecordType(second.Next().value_or("")), "LE");
    EXPECT_TRUE(second.ClosedBy(5s));
    const auto log = Log();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string &line) {
        return line.find("的新连接取代") != std::string::npos;
    }));
    EXPECT_TRUE(Contains(log, "注销卡片成功"));
}

class KeyLinkTwoEncoders : public KeyLinkService {
protected:
    std::map<std::string, std::vector<std::string>> Options() const override
    {
        auto options = KeyLinkService::Options();
        options["Encoders"] = {"Front=COM1", "Back=COM2"};
        return options;
    }
    void SetUp() override
    {
        Back->PutCard(ErasedCard);
        KeyLinkService::SetUp();
    }
    void TearDown() override { Service.reset(); } // before Back goes

    int CardNoOnBack() const { return CardNoOn(Back.Encoder()); }

    en24sim::SimulatedComPort Back{2};
};

TEST_F(KeyLinkTwoEncoders, KeysForTwoEncodersAreWrittenSideBySideAndOneEncodersKeepTheirOrder)
{
    TKeyLinkPms pms(KeyLinkPort);
    pms.StartLink();
    // Two keys on Back, which then waits for the operator's next card; behind
    // them a key for Back and one for Front, all three in one write.
    pms.SendBytes("\x02KR|K#2|KCBack|KTN|RN206|G#1|GD" + Departure() +
                  "|\x03"
                  "\x02KR|KCBack|KTD|RN206|G#2|GD" +
                  Departure() +
                  "|\x03"
                  "\x02KR|KCFront|KTN|RN1101|G#3|GD" +
                  Departure() + "|\x03");
    ASSERT_TRUE(LooksForTheNextCard(Back.Encoder()));
    // Front's key is written while Back's first record is in progress...
    const std::string front = pms.Next(30s).value_or("");
    EXPECT_EQ(RecordField(front, "G#"), "3") << front;
    EXPECT_EQ(RecordField(front, "AS"), "OK") << front;
    // ...and Back's second record waits for its first: one card on Back so far.
    EXPECT_EQ(WritesOn(Back.Encoder()), 1u);

    Back->PutNewBlankCard();
    const std::string twoKeys = pms.Next(30s).value_or("");
    EXPECT_EQ(RecordField(twoKeys, "G#"), "1") << twoKeys;
    EXPECT_EQ(RecordField(twoKeys, "CT").value_or("").rfind("发卡成功2张, ", 0), 0u) << twoKeys;
    const std::string duplicate = pms.Next(30s).value_or("");
    EXPECT_EQ(RecordField(duplicate, "G#"), "2") << duplicate;
    EXPECT_EQ(RecordField(duplicate, "AS"), "OK") << duplicate;
    EXPECT_EQ(WritesOn(Back.Encoder()), 3u);
    EXPECT_EQ(WritesOn(Sim.Encoder()), 1u);
    EXPECT_EQ(Back->OverlapCount(), 0);
    EXPECT_EQ(Sim->OverlapCount(), 0);
}

TEST_F(KeyLinkTwoEncoders, KCOrElseWSChoosesTheEncoderElseTheDefaultOne)
{
    TKeyLinkPms pms(KeyLinkPort);
    pms.StartLink();
    // KC names the encoder as [Encoders] does.
    pms.Send("KR|KCBack|WS1|KTN|RN206|GD" + Departure() + "|");
    EXPECT_EQ(pms.Next(30s), "KA|ASOK|CT发卡成功, 卡号1235|KCBack|WS1|");
    EXPECT_EQ(CardNoOnBack(), 1235);
    // Without KC, a workstation named as an encoder.
    pms.Send("KR|WSBack|KTD|RN206|GD" + Departure() + "|");
    EXPECT_EQ(pms.Next(30s), "KA|ASOK|CT发卡成功, 卡号1236|WSBack|");
    EXPECT_EQ(CardNoOnBack(), 1236);
    EXPECT_EQ(FramesOf(WriteCommand), 0u); // nothing on Front yet
    // A key coder [Encoders] does not list: no card anywhere, no number.
    pms.Send("KR|KCGarage|KTN|RN206|GD" + Departure() + "|");
    EXPECT_EQ(pms.Next(), "KA|ASNE|CT编码器Garage不在Option.ini的[Encoders]中|KCGarage|");
    // Any other workstation: the default encoder, the first listed.
    pms.Send("KR|WS7|KTD|RN206|GD" + Departure() + "|");
    EXPECT_EQ(pms.Next(30s), "KA|ASOK|CT发卡成功, 卡号1237|WS7|");
    EXPECT_EQ(CardNoOnEncoder(), 1237);
    EXPECT_EQ(IniValue(Service->Dir(), "CurrentCardNo"), "1237");
}

} // namespace
