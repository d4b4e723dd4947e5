// A key request the PMS sends again after its link dropped, end to end
// against NorvikDoorLockd on the simulated encoder: with KeyLinkResendMinutes
// it is answered with the first KA and no second card is written, also when
// the link dropped while the first was being written; without the key every
// request is written, as before.
#include "KeyLinkServiceFixture.h"

namespace {

using namespace std::chrono_literals;

class KeyLinkResend : public KeyLinkService {
protected:
    std::map<std::string, std::vector<std::string>> Options() const override
    {
        auto options = KeyLinkService::Options();
        options["SysOption"].push_back("KeyLinkResendMinutes=10");
        return options;
    }
};

std::string NewKey(const std::string &keys, const std::string &time)
{
    return "KR|K#" + keys + "|KTN|RN206|G#16400|GNSmith|GD" + Departure() + "|DA151214|TI" + time +
           "|";
}

TEST_F(KeyLinkResend, AKeySentAgainOnANewLinkGetsTheFirstAnswerAndNoSecondCard)
{
    TKeyLinkPms first(KeyLinkPort);
    first.StartLink();
    first.Send(NewKey("1", "131253"));
    EXPECT_EQ(first.Next(30s), "KA|ASOK|CT发卡成功, 卡号1235|G#16400|DA151214|TI131253|");

    // The PMS lost the link, connects again and sends the request again.
    TKeyLinkPms second(KeyLinkPort);
    EXPECT_TRUE(first.ClosedBy(5s));
    second.Send(NewKey("1", "131300"));
    EXPECT_EQ(second.Next(30s), "KA|ASOK|CT发卡成功, 卡号1235|G#16400|DA151214|TI131300|");
    EXPECT_EQ(FramesOf(WriteCommand), 1u);
    EXPECT_EQ(CardNoOnEncoder(), 1235);
    EXPECT_EQ(IniValue(Service->Dir(), "CurrentCardNo"), "1235");
    EXPECT_EQ(Rows("select CardNo from T_IssueCardRecord"),
              (std::vector<std::vector<std::string>>{{"1235"}}));
    EXPECT_TRUE(Contains(
        Log(), "钥匙链路: 重发的钥匙请求, 第一次已写卡号1235, 不再写卡, 以第一次的回答作答"));

    // Another request for the same guest is written.
    second.Send("KR|K#1|KTD|RN206|G#16400|GNSmith|GD" + Departure() + "|");
    EXPECT_EQ(second.Next(30s), "KA|ASOK|CT发卡成功, 卡号1236|G#16400|");
}

TEST_F(KeyLinkResend, AKeyBeingWrittenWhenTheLinkDropsIsFinishedAndTheResendGetsItsAnswer)
{
    TKeyLinkPms first(KeyLinkPort);
    first.StartLink();
    first.Send(NewKey("2", "131253"));
    // The first key is written and the operator asked for the next card when
    // the link drops.
    ASSERT_TRUE(LooksForTheNextCard(Sim.Encoder()));
    TKeyLinkPms second(KeyLinkPort);
    EXPECT_TRUE(first.ClosedBy(5s));
    second.Send(NewKey("2", "131253"));
    Sim->PutNewBlankCard();
    EXPECT_EQ(second.Next(30s), "KA|ASOK|CT发卡成功2张, 卡号1235,1236|G#16400|DA151214|TI131253|");
    EXPECT_EQ(FramesOf(WriteCommand), 2u);
    EXPECT_EQ(IniValue(Service->Dir(), "CurrentCardNo"), "1236");
    const auto log = Log();
    EXPECT_TRUE(Contains(log, "钥匙链路: 连接已关闭, 回答未发送: KA|ASOK|CT发卡成功2张, "
                              "卡号1235,1236|G#16400|DA151214|TI131253|"));
    EXPECT_TRUE(Contains(
        log, "钥匙链路: 重发的钥匙请求, 第一次已写卡号1235,1236, 不再写卡, 以第一次的回答作答"));
}

// The PMS connecting again from another address, which [Workstations] gives
// another encoder: the request sent again waits for the first on its encoder.
class KeyLinkResendElsewhere : public KeyLinkResend {
protected:
    std::map<std::string, std::vector<std::string>> Options() const override
    {
        auto options = KeyLinkResend::Options();
        options["Encoders"] = {"Front=COM1", "Back=COM2"};
        options["Workstations"] = {"127.0.0.2=Back"};
        return options;
    }
    void SetUp() override
    {
        Back->PutCard(ErasedCard);
        KeyLinkResend::SetUp();
    }
    void TearDown() override { Service.reset(); } // before Back goes

    // Whether the log says, within 30 s, that a request waits for an equal one.
    bool ARequestWaits() const
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (; std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms))
            if (Contains(Log(), "钥匙链路: 同样的钥匙请求正在写卡, 等它写完"))
                return true;
        return false;
    }

    en24sim::SimulatedComPort Back{2};
};

TEST_F(KeyLinkResendElsewhere, ARequestSentAgainForAnotherEncoderWaitsForTheFirst)
{
    TKeyLinkPms first(KeyLinkPort);
    first.StartLink();
    first.Send(NewKey("2", "131253"));
    ASSERT_TRUE(LooksForTheNextCard(Sim.Encoder()));
    TKeyLinkPms second(KeyLinkPort, "127.0.0.2");
    EXPECT_TRUE(first.ClosedBy(5s));
    second.Send(NewKey("2", "131300"));
    ASSERT_TRUE(ARequestWaits());
    Sim->PutNewBlankCard();
    EXPECT_EQ(second.Next(30s), "KA|ASOK|CT发卡成功2张, 卡号1235,1236|G#16400|DA151214|TI131300|");
    EXPECT_EQ(WritesOn(Sim.Encoder()), 2u);
    EXPECT_EQ(WritesOn(Back.Encoder()), 0u);
    EXPECT_EQ(IniValue(Service->Dir(), "CurrentCardNo"), "1236");
}

TEST_F(KeyLinkService, WithoutKeyLinkResendMinutesARequestSentAgainIsWrittenAgain)
{
    TKeyLinkPms first(KeyLinkPort);
    first.StartLink();
    first.Send(NewKey("1", "131253"));
    EXPECT_EQ(first.Next(30s), "KA|ASOK|CT发卡成功, 卡号1235|G#16400|DA151214|TI131253|");
    TKeyLinkPms second(KeyLinkPort);
    EXPECT_TRUE(first.ClosedBy(5s));
    second.Send(NewKey("1", "131253"));
    EXPECT_EQ(second.Next(30s), "KA|ASOK|CT发卡成功, 卡号1236|G#16400|DA151214|TI131253|");
    EXPECT_EQ(FramesOf(WriteCommand), 2u);
    EXPECT_EQ(IniValue(Service->Dir(), "CurrentCardNo"), "1236");
}

} // namespace
