// The member card interface over TCP: the service with the example plug-in
// (cards in MemberCards.txt, the card on the reader in MemberReader.txt), and
// with the scripted plug-in where the device must answer something
// particular.
#include <gtest/gtest.h>

#include "InterfaceFixture.h"
#include "InterfaceModeUnit.h"

namespace {

// An example write on channel 11. The expected answer's empty RequestID shows that the request's
// ID is not echoed back.
const std::string WriteExample =
    "<MemberRequest type=\"WriteMemberCard\"><RequestID>9</RequestID><CardNo>880012</CardNo>"
    "<Text2>a</Text2><Text3>b</Text3><Text4>c</Text4><Channel>11</Channel></MemberRequest>";
const std::string ReadExample = "<MemberRequest type=\"ReadMemberCard\"><RequestID>10</RequestID>"
                                "<ReadFlag>1</ReadFlag></MemberRequest>";

// Text2, Text3 and Text4 carry a password, an expiry date and a name. channel is a whole sixth
// element or "".
std::string Write(const std::string &cardNo, const std::string &channel = "",
                  const std::string &name = "c")
{
    return "<MemberRequest type=\"WriteMemberCard\"><RequestID>1</RequestID><CardNo>" + cardNo +
           "</CardNo><Text2>pw</Text2><Text3>2030-12-31</Text3><Text4>" + name + "</Text4>" +
           channel + "</MemberRequest>";
}

std::string Read(const std::string &children)
{
    return "<MemberRequest type=\"ReadMemberCard\"><RequestID>1</RequestID>" + children +
           "</MemberRequest>";
}

// Starts the service with the example plug-in. PutOnReader writes the card currently on the reader
// into MemberReader.txt in the service's folder.
class ExampleMemberTest : public InterfaceFixture {
protected:
    void SetUp() override { StartService(MemberInterfaceMode, MEMBER_EXAMPLE); }
    void PutOnReader(const std::string &card) const
    {
        WriteWholeFile(Dir.Path() + "MemberReader.txt", card);
    }
};

TEST_F(ExampleMemberTest, WritesAndReadsAsTheExamplesShow)
{
    EXPECT_EQ(Shown, std::vector<std::string>{"会员卡接口监听服务器已经启动..."});
    // An empty MemberReader.txt counts as a blank card on the reader.
    PutOnReader(""); // a blank card
    TExchange write = Send(WriteExample);
    EXPECT_EQ(write.Received,
              Framed("<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
                     "<ResultMessage>写卡成功</ResultMessage><CardNo>880012</CardNo>"
                     "<ExpireDate></ExpireDate><GuestName></GuestName><Score></Score>"
                     "<Password></Password></DoorResponse>"));
    EXPECT_TRUE(write.Closed);

    // The second example: the device gives the card number " 8800-12".
    PutOnReader("");
    // The write answer echoes the requested card number uncleaned; the read that follows answers
    // the cleaned "880012".
    EXPECT_EQ(Send(Write(" 8800-12", "", "王小明")).Received,
              MemberAnswer("200", "写卡成功", " 8800-12"));
    EXPECT_EQ(Send(ReadExample).Received,
              MemberAnswer("200", "读卡成功", "880012", "2030-12-31", "王小明", "0", "pw"));
    EXPECT_EQ(Log().back(), "读卡成功，卡号为：880012");

    // The card written for channel 11 is not read as a hotel card.
    PutOnReader("880012");
    // With "880012" on the reader, a read without a channel (-1) finds no card. The read on
    // channel 11 returns the WriteExample record, texts a, b and c.
    EXPECT_EQ(Send(ReadExample).Received, MemberAnswer("500", "读卡失败", ""));
    EXPECT_EQ(Send(Read("<ReadFlag>0</ReadFlag><Channel>11</Channel>")).Received,
              MemberAnswer("200", "读卡成功", "880012", "b", "c", "0", "a"));
}

TEST_F(ExampleMemberTest, NoCardOnTheReaderFails)
{
    // Nothing has been put on the reader in this test, so both calls fail and the write still
    // echoes its card number.
    EXPECT_EQ(Send(Write("1")).Received, MemberAnswer("500", "写卡失败", "1"));
    EXPECT_EQ(Send(Read("<ReadFlag>1</ReadFlag>")).Received, MemberAnswer("500", "读卡失败", ""));
    EXPECT_TRUE(Contains(Log(), "会员卡: 写卡失败, 读卡器上没有卡"));
}

TEST_F(ExampleMemberTest, ValuesAreEscapedAndChineseArrivesAsUtf8)
{
    PutOnReader("");
    // Text4 arrives with entities, is stored resolved, and comes back escaped in the answer in the
    // same form.
    ASSERT_EQ(Send(Write("7", "", "张&lt;三&gt; &amp; Co")).Received,
              MemberAnswer("200", "写卡成功", "7"));
    const TExchange read = Send(Read("<ReadFlag>1</ReadFlag>"));
    EXPECT_EQ(read.Received, MemberAnswer("200", "读卡成功", "7", "2030-12-31",
                                          "张&lt;三&gt; &amp; Co", "0", "pw"));
    // The UTF-8 bytes of 张.
    EXPECT_NE(read.Received.find("\xE5\xBC\xA0"), std::string::npos);
}

// The scripted plug-in answers as Script says and records each call as a "|"-joined line read
// through Calls(). Every test here starts from Result=1.
class ScriptedMemberTest : public InterfaceFixture {
protected:
    void SetUp() override
    {
        StartService(MemberInterfaceMode, SCRIPTED_PLUGIN);
        Script({"Result=1"});
    }
};

TEST_F(ScriptedMemberTest, TheChannelOfAWrite)
{
    struct Case {
        const char *sixth;
        const char *channel;
    };
    for (const Case &c : {Case{"", "-1"}, Case{"<Channel>11</Channel>", "11"},
                          Case{"<Channel>x</Channel>", "-1"}}) {
        SCOPED_TRACE(c.sixth);
        EXPECT_EQ(Send(Write("880012", c.sixth)).Received,
                  MemberAnswer("200", "写卡成功", "880012"));
        // The call line lists the write's arguments in order with the channel last: -1 when absent
        // or not an integer.
        EXPECT_EQ(Calls().back(),
                  std::string("WriteMemberCard|880012|pw|2030-12-31|c|") + c.channel);
    }
}

TEST_F(ScriptedMemberTest, AFailedWriteStillEchoesTheCardNumber)
{
    Script({"Result=0"});
    EXPECT_EQ(Send(Write("880012")).Received, MemberAnswer("500", "写卡失败", "880012"));
    EXPECT_TRUE(Contains(Log(), "写卡失败,卡号为:880012"));
}

TEST_F(ScriptedMemberTest, ReadFlag)
{
    Script({"Result=1", "CardNo=5"});
    struct Case {
        const char *flag;
        const char *call; // "" for no call and no answer
    };
    // The device receives the flag as 1 or 0. "yes" produces neither a call nor an answer, yet the
    // connection still closes.
    for (const Case &c : {Case{"1", "ReadMemberCard|1|-1"}, Case{"0", "ReadMemberCard|0|-1"},
                          Case{"2", "ReadMemberCard|0|-1"}, Case{"yes", ""}}) {
        SCOPED_TRACE(c.flag);
        const size_t calls = Calls().size();
        const TExchange exchange = Send(Read(std::string("<ReadFlag>") + c.flag + "</ReadFlag>"));
        EXPECT_TRUE(exchange.Closed);
        if (*c.call == '\0') {
            EXPECT_EQ(exchange.Received, "");
            EXPECT_EQ(Calls().size(), calls);
        } else {
            // Fields the script does not set come back empty.
            EXPECT_EQ(exchange.Received, MemberAnswer("200", "读卡成功", "5"));
            EXPECT_EQ(Calls().back(), c.call);
        }
    }
}

TEST_F(ScriptedMemberTest, TheCardNumberIsCleaned)
{
    Script({"Result=1", "CardNo=A-1 2", "GuestName=Li"});
    // The scripted device gives "A-1 2" and the answer carries "A12", so the cleaning happens in
    // the service.
    EXPECT_EQ(Send(Read("<ReadFlag>1</ReadFlag>")).Received,
              MemberAnswer("200", "读卡成功", "A12", "", "Li"));
    EXPECT_EQ(Log().back(), "读卡成功，卡号为：A12");
    Script({"Result=1", "CardNo=-./"});
    EXPECT_EQ(Send(Read("<ReadFlag>1</ReadFlag>")).Received, MemberAnswer("200", "读卡成功", ""));
}

TEST_F(ScriptedMemberTest, OtherTypesGetNoAnswer)
{
    // Wrong-case member types and door lock types get no answer on this port and never reach the
    // device.
    for (const std::string type : {"writemembercard", "READMEMBERCARD", "ReadCard", "IssueCard"}) {
        SCOPED_TRACE(type);
        const TExchange exchange =
            Send("<R type=\"" + type + "\"><RequestID>1</RequestID><A>1</A><B/><C/><D/></R>");
        EXPECT_EQ(exchange.Received, "");
        EXPECT_TRUE(exchange.Closed);
    }
    EXPECT_TRUE(Calls().empty());
    // Neither the door lock lines nor anything else follow the received message.
    for (const std::string &line : Log())
        EXPECT_TRUE(line.rfind("收到消息: ", 0) == 0 || line.rfind("<R type=", 0) == 0 ||
                    line == "scripted device made")
            << line;
}

// The key link is a door lock front end: a member card service with
// KeyLinkPortNo set starts none.
TEST(MemberServiceKeyLink, NotStartedOutsideTheDoorLockMode)
{
    TTempDir dir;
    WriteOptionIni(dir.Path(), {{"SysOption", {"MemberPortNo=0", "KeyLinkPortNo=0"}}});
    CreateClientMdb(dir.Path() + "Client.mdb");
    // The member card service runs with KeyLinkPortNo present in its options, yet reports key link
    // port 0 and shows no key link line on start or stop.
    TDoorlockService service(dir.Path(), MemberInterfaceMode, MEMBER_EXAMPLE);
    std::vector<std::string> shown;
    service.StartListener([&shown](const std::string &line) { shown.push_back(line); });
    EXPECT_TRUE(service.Listening());
    EXPECT_EQ(service.KeyLinkPort(), 0);
    service.StopListener([&shown](const std::string &line) { shown.push_back(line); });
    for (const std::string &line : shown)
        EXPECT_EQ(line.find("钥匙链路"), std::string::npos) << line;
}

} // namespace
