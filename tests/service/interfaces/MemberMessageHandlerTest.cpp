// The member card handler with a fake device and a real log in a temporary
// folder: positions and channel rules, ReadFlag, the cleaned card number, the
// answer's elements and escaping, the log lines, requests with no answer.
#include <gtest/gtest.h>

#include <optional>

#include "BaseMemberUnit.h"
#include "LogFileUnit.h"
#include "MemberMessageHandlerUnit.h"
#include "RequestXmlUnit.h"
#include "InterfaceFixture.h"

namespace {

// Records the calls; answers as set.
class TFakeMember : public TBaseMember {
public:
    // One recorded WriteMemberCard call. It keeps the card number, the three texts and the channel
    // exactly as the handler passed them, so a test can check field positions and the channel rule
    // after Process.
    struct TWrite {
        std::string CardNo, Text2, Text3, Text4;
        int32_t Channel;
    };
    // One recorded ReadMemberCard call. Only the flag and the channel are kept, because the
    // outputs come from the fake's own fields.
    struct TRead {
        bool ReadFlag;
        int32_t Channel;
    };
    // Sets the return value of both calls. With false the handler takes its 500 path, even though
    // the read still fills every output.
    bool Succeed = true;
    // These are the values ReadMemberCard hands back. The expected read answers in these tests
    // ("880012", "2030-01-01", "Li", "12", "pw") are built from these defaults.
    std::string CardNo = "880012", Password = "pw", ExpireDate = "2030-01-01", GuestName = "Li",
                Score = "12";
    std::vector<TWrite> Writes;
    std::vector<TRead> Reads;

    // The call is appended before returning, so Writes.size() counts calls even when Succeed is
    // false.
    bool WriteMemberCard(const std::string &cardNo, const std::string &text2,
                         const std::string &text3, const std::string &text4,
                         int32_t channel) override
    {
        Writes.push_back({cardNo, text2, text3, text4, channel});
        return Succeed;
    }
    // Every output is filled on each call, failure included. So an answer of 500 with an empty
    // card number means the handler dropped the device's outputs, not that the device left them
    // blank.
    bool ReadMemberCard(bool readFlag, std::string &cardNo, std::string &password,
                        std::string &expireDate, std::string &guestName, std::string &score,
                        int32_t channel) override
    {
        Reads.push_back({readFlag, channel});
        cardNo = CardNo;
        password = Password;
        expireDate = ExpireDate;
        guestName = GuestName;
        score = Score;
        return Succeed;
    }
};

// Wraps the children in a MemberRequest root with a type attribute. The type is inserted verbatim,
// so tests can pass the wrong letter case or padded values.
std::string WriteRequest(const std::string &children, const std::string &type = "WriteMemberCard")
{
    return "<MemberRequest type=\"" + type + "\">" + children + "</MemberRequest>";
}

// RequestID, CardNo, Text2, Text3 and Text4 in that order. The handler takes write fields by
// position, and four children get no answer (see RequestsThatGetNoAnswer).
const std::string FiveChildren = "<RequestID>9</RequestID><CardNo>880012</CardNo><Text2>a</Text2>"
                                 "<Text3>b</Text3><Text4>c</Text4>";

// Installs Device as the current member device before each test and clears it afterwards, so a
// test that removes the device does not affect the next one.
class MemberHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { SetCurrentMember(&Device); }
    void TearDown() override { SetCurrentMember(nullptr); }

    // Builds a fresh handler on the fixture's log for each request. std::nullopt means no answer
    // was given; threw, when passed, reports whether an exception ended the request.
    std::optional<std::string> Process(const std::string &text, bool *threw = nullptr)
    {
        return HandlerAnswer(TMemberMessageHandler(Log), text, threw);
    }
    // Reads back the messages of the log in the temporary folder. Every Process call adds lines,
    // so tests compare counts or the last line.
    std::vector<std::string> LogLines() const { return LogMessages(Dir.Path()); }

    TTempDir Dir;
    // Dir is declared before Log, so the folder exists when Log is constructed and is destroyed
    // after it.
    TLogFile Log{Dir.Path() + "20240101.LOG"};
    TFakeMember Device;
};

TEST_F(MemberHandlerTest, WriteCallsTheDeviceWithTheTextsAndTheChannel)
{
    struct Case {
        const char *name;
        std::string sixth; // the child after Text4, "" for none
        int32_t channel;   // what the device gets
    };
    // The channel is the sixth child parsed as an integer from the raw text. Anything else falls
    // back to -1: "-7" gives -7, while " 11" with a leading blank gives -1.
    const Case cases[] = {
        {"five children", "", -1},
        {"channel 11", "<Channel>11</Channel>", 11},
        {"a letter", "<Channel>x</Channel>", -1},
        {"any integer", "<Channel>-7</Channel>", -7},
        {"blanks around it", "<Channel> 11</Channel>", -1},
        // Integers come from the raw text: an entity reference is not resolved.
        {"a character reference", "<Channel>&#49;1</Channel>", -1},
        {"an empty element", "<Channel/>", -1},
    };
    // Every case must still answer 200 and echo "880012"; only the channel handed to the device
    // differs.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Device.Writes.clear();
        EXPECT_EQ(Process(WriteRequest(FiveChildren + c.sixth)),
                  MemberAnswer("200", "写卡成功", "880012"));
        ASSERT_EQ(Device.Writes.size(), 1u);
        EXPECT_EQ(Device.Writes[0].CardNo, "880012");
        EXPECT_EQ(Device.Writes[0].Text2, "a");
        EXPECT_EQ(Device.Writes[0].Text3, "b");
        EXPECT_EQ(Device.Writes[0].Text4, "c");
        EXPECT_EQ(Device.Writes[0].Channel, c.channel);
    }
}

TEST_F(MemberHandlerTest, WriteReadsFieldsByPositionWithEntitiesResolved)
{
    // Element names are ignored: A to F are taken as RequestID, CardNo, Text2, Text3, Text4 and
    // Channel purely by position.
    const std::string request =
        WriteRequest("<A>1</A><B> 88&amp;12 </B><C>&lt;x&gt;</C><D></D><E>王</E><F>11</F>");
    // The device gets the resolved " 88&12 " with its blanks kept. The answer escapes that value
    // again, so "&amp;" reappears.
    EXPECT_EQ(Process(request), MemberAnswer("200", "写卡成功", " 88&amp;12 "));
    ASSERT_EQ(Device.Writes.size(), 1u);
    EXPECT_EQ(Device.Writes[0].CardNo, " 88&12 ");
    EXPECT_EQ(Device.Writes[0].Text2, "<x>");
    EXPECT_EQ(Device.Writes[0].Text3, "");
    EXPECT_EQ(Device.Writes[0].Text4, "王");
    EXPECT_EQ(Device.Writes[0].Channel, 11);
    // The log line holds the resolved card number, blanks included.
    EXPECT_TRUE(Contains(LogLines(), "写卡成功,卡号为: 88&12 "));
}

TEST_F(MemberHandlerTest, AFailedWriteEchoesTheCardNumber)
{
    Device.Succeed = false;
    // A failed write answers 500 but still echoes the requested card number.
    EXPECT_EQ(Process(WriteRequest(FiveChildren)), MemberAnswer("500", "写卡失败", "880012"));
    EXPECT_TRUE(Contains(LogLines(), "写卡失败,卡号为:880012"));
}

TEST_F(MemberHandlerTest, ReadFlagIsTrueOnlyForOne)
{
    struct Case {
        const char *flag;
        bool readFlag;
    };
    // "+1" also yields true, so the flag is parsed as an integer and compared with 1 rather than
    // matched as the text "1". "2" and "-1" yield false.
    for (const Case &c : {Case{"1", true}, Case{"0", false}, Case{"2", false}, Case{"-1", false},
                          Case{"+1", true}}) {
        SCOPED_TRACE(c.flag);
        Device.Reads.clear();
        EXPECT_EQ(Process(WriteRequest(std::string("<RequestID>10</RequestID><ReadFlag>") + c.flag +
                                           "</ReadFlag>",
                                       "ReadMemberCard")),
                  MemberAnswer("200", "读卡成功", "880012", "2030-01-01", "Li", "12", "pw"));
        ASSERT_EQ(Device.Reads.size(), 1u);
        EXPECT_EQ(Device.Reads[0].ReadFlag, c.readFlag);
        // With no Channel child the device gets -1.
        EXPECT_EQ(Device.Reads[0].Channel, -1);
    }
}

TEST_F(MemberHandlerTest, ReadPassesTheChannel)
{
    for (const auto &[child, channel] : std::vector<std::pair<std::string, int32_t>>{
             {"<Channel>11</Channel>", 11}, {"<Channel>x</Channel>", -1}, {"", -1}}) {
        SCOPED_TRACE(child);
        Device.Reads.clear();
        // The first child may be an empty element; the read takes ReadFlag from the second
        // position.
        ASSERT_TRUE(Process(WriteRequest("<R/><ReadFlag>0</ReadFlag>" + child, "ReadMemberCard")));
        ASSERT_EQ(Device.Reads.size(), 1u);
        EXPECT_EQ(Device.Reads[0].Channel, channel);
    }
}

TEST_F(MemberHandlerTest, TheReadCardNumberKeepsOnlyLettersAndDigits)
{
    struct Case {
        std::string fromDevice;
        std::string answered;
    };
    // Only ASCII letters and digits survive the cleaning. " 8800-12" loses its blank and dash to
    // give "880012", and the bytes of 卡 and of tab, CR and LF are all dropped.
    const Case cases[] = {
        {" 8800-12", "880012"}, {"A-1 2", "A12"},
        {"-. /", ""},         // only punctuation: an empty card number, still 200
        {"卡12\t\r\n", "12"}, // bytes of multi-byte characters and control characters go
        {"aZ09", "aZ09"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fromDevice);
        Device.CardNo = c.fromDevice;
        EXPECT_EQ(Process(WriteRequest("<R/><ReadFlag>1</ReadFlag>", "ReadMemberCard")),
                  MemberAnswer("200", "读卡成功", c.answered, "2030-01-01", "Li", "12", "pw"));
        // The read's log line uses a full-width comma and colon, unlike the ASCII ",:" of the
        // write's line.
        EXPECT_EQ(LogLines().back(), "读卡成功，卡号为：" + c.answered);
    }
}

TEST_F(MemberHandlerTest, AFailedReadAnswersNoCardFields)
{
    Device.Succeed = false;
    EXPECT_EQ(Process(WriteRequest("<R/><ReadFlag>1</ReadFlag>", "ReadMemberCard")),
              MemberAnswer("500", "读卡失败", ""));
    // The log line of a failed read carries no card number.
    EXPECT_EQ(LogLines().back(), "读卡失败");
}

TEST_F(MemberHandlerTest, WithoutADeviceBothRequestsFail)
{
    // With no device installed, both requests fail exactly as with a device returning false, and
    // the write still echoes its card number.
    SetCurrentMember(nullptr);
    EXPECT_EQ(Process(WriteRequest(FiveChildren)), MemberAnswer("500", "写卡失败", "880012"));
    EXPECT_EQ(Process(WriteRequest("<R/><ReadFlag>1</ReadFlag>", "ReadMemberCard")),
              MemberAnswer("500", "读卡失败", ""));
    const std::vector<std::string> log = LogLines();
    EXPECT_TRUE(Contains(log, "写卡失败,卡号为:880012"));
    EXPECT_TRUE(Contains(log, "读卡失败"));
}

TEST_F(MemberHandlerTest, ValuesAreEscapedInTheAnswer)
{
    Device.CardNo = "A&1";
    Device.GuestName = "Tom & <Jerry>";
    Device.Password = "\"'";
    Device.ExpireDate = "2030";
    Device.Score = "5>4";
    // Guest name, score and password are XML-escaped for &, <, >, " and '. The card number loses
    // "&" to cleaning before escaping, so "A&1" is answered as "A1".
    EXPECT_EQ(Process(WriteRequest("<R/><ReadFlag>1</ReadFlag>", "ReadMemberCard")),
              MemberAnswer("200", "读卡成功", "A1", "2030", "Tom &amp; &lt;Jerry&gt;", "5&gt;4",
                           "&quot;&apos;"));
}

TEST_F(MemberHandlerTest, TheLogHoldsTheRequestAndOneResultLine)
{
    const std::string request = WriteRequest(FiveChildren);
    ASSERT_TRUE(Process(request));
    // A request produces three lines: the label "收到消息: ", the request text itself, and one result
    // line.
    EXPECT_EQ(LogLines(),
              (std::vector<std::string>{"收到消息: ", request, "写卡成功,卡号为:880012"}));
}

TEST_F(MemberHandlerTest, RequestsThatGetNoAnswer)
{
    struct Case {
        const char *name;
        std::string text;
        bool threw; // ended by an exception (else: simply not answered)
    };
    const Case cases[] = {
        {"other letter case", WriteRequest(FiveChildren, "writemembercard"), false},
        {"a door lock type", WriteRequest(FiveChildren, "ReadCard"), false},
        {"no type", "<MemberRequest>" + FiveChildren + "</MemberRequest>", false},
        {"not XML", "WriteMemberCard", true},
        {"empty text", "", true},
        {"four children",
         WriteRequest("<RequestID>9</RequestID><CardNo>1</CardNo><T>a</T><T>b</T>"), true},
        {"read without ReadFlag", WriteRequest("<RequestID>9</RequestID>", "ReadMemberCard"), true},
        {"ReadFlag yes", WriteRequest("<R/><ReadFlag>yes</ReadFlag>", "ReadMemberCard"), true},
        {"ReadFlag empty", WriteRequest("<R/><ReadFlag/>", "ReadMemberCard"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool threw = false;
        const size_t logged = LogLines().size();
        // Every case gets no answer. threw separates quietly ignored types (wrong case, a door
        // lock type, no type) from requests ended by an exception: text that is not XML, too few
        // children, or a ReadFlag that is missing or not an integer.
        EXPECT_EQ(Process(c.text, &threw), std::nullopt);
        EXPECT_EQ(threw, c.threw);
        // Only the received message is logged (its label and its text).
        EXPECT_EQ(LogLines().size(), logged + 2);
    }
    // No rejected request reached the device, including those with well-formed children.
    EXPECT_TRUE(Device.Writes.empty());
    EXPECT_TRUE(Device.Reads.empty());
}

TEST_F(MemberHandlerTest, TheTypeIsTrimmed)
{
    // The type value is trimmed before matching, and the attribute name matches as TYPE too, while
    // the value itself stays case sensitive.
    EXPECT_TRUE(Process(WriteRequest("<R/><ReadFlag>1</ReadFlag>", " ReadMemberCard\t")));
    EXPECT_TRUE(Process("<M TYPE=\"WriteMemberCard\">" + FiveChildren + "</M>"));
    EXPECT_EQ(Device.Reads.size(), 1u);
    EXPECT_EQ(Device.Writes.size(), 1u);
}

TEST(MemberResponse, PasswordComesLast)
{
    TMemberResponse response;
    response.RequestID = "r";
    response.ResultCode = "200";
    response.ResultMessage = "m";
    response.CardNo = "c";
    response.Password = "p";
    response.ExpireDate = "e";
    response.GuestName = "g";
    response.Score = "s";
    // Password is serialized after Score whatever order the fields are set in, and the root is
    // DoorResponse even for a member answer.
    EXPECT_EQ(BuildResponseXml(response),
              "<DoorResponse><RequestID>r</RequestID><ResultCode>200</ResultCode>"
              "<ResultMessage>m</ResultMessage><CardNo>c</CardNo><ExpireDate>e</ExpireDate>"
              "<GuestName>g</GuestName><Score>s</Score><Password>p</Password></DoorResponse>");
}

} // namespace

TEST_F(MemberHandlerTest, NoCardNumberOrRequestForgesALineOfTheLog)
{
    struct {
        const char *name;
        std::string request;
        // Each case tries to plant ForgedLine as a line of its own: inside a comment of the
        // request, or after CR/LF given as character references in the card number.
        std::string resultLine; // the line of the result, stamp taken off
    } const cases[] = {
        {"a forged line in a comment of the request",
         WriteRequest(FiveChildren + "<!--\r\n" + ForgedLine + "\r\n-->"),
         "写卡成功,卡号为:880012"},
        {"a card number with a line break as entities",
         WriteRequest("<RequestID>9</RequestID><CardNo>88&#13;&#10;" + ForgedLine +
                      "</CardNo><Text2>a</Text2><Text3>b</Text3><Text4>c</Text4>"),
         "写卡成功,卡号为:88"},
        {"LF alone as an entity",
         WriteRequest("<RequestID>9</RequestID><CardNo>88&#10;" + ForgedLine +
                      "</CardNo><Text2>a</Text2><Text3>b</Text3><Text4>c</Text4>"),
         "写卡成功,卡号为:88"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder and log for each case, so the line checks see only this request.
        TTempDir dir;
        TLogFile log(dir.Path() + "20240101.LOG");
        ASSERT_TRUE(HandlerAnswer(TMemberMessageHandler(log), c.request));
        const std::vector<std::string> lines = LogFileLines(dir.Path());
        for (const std::string &line : lines)
            EXPECT_NE(line.rfind("写卡成功", 0), 0u) << line;
        // Exactly two stamped messages are written. The card number is cut at its line break, so
        // the result line shows only "88".
        EXPECT_EQ(StampedMessages(dir.Path()),
                  (std::vector<std::string>{"收到消息: ", c.resultLine}));
        // The planted text still appears, but as a continuation line prefixed "  | ".
        EXPECT_TRUE(Contains(lines, "  | " + ForgedLine));
    }
}

TEST_F(MemberHandlerTest, RequestAndCardNumbersAreCutAtLogRequestBytesWithTheirLength)
{
    const std::string longCardNo(40, '8');
    Device.CardNo = longCardNo;
    const std::string write =
        WriteRequest("<RequestID>9</RequestID><CardNo>" + longCardNo +
                     "</CardNo><Text2>a</Text2><Text3>b</Text3><Text4>c</Text4>");
    const std::string read = WriteRequest("<R/><ReadFlag>1</ReadFlag>", "ReadMemberCard");
    // The second constructor argument limits logged requests and card numbers to 16 bytes. A
    // longer value is followed by "...(共N字节)" with its full size; the 40-byte card number shows 16
    // eights then "(共40字节)".
    ASSERT_TRUE(HandlerAnswer(TMemberMessageHandler(Log, 16), write));
    ASSERT_TRUE(HandlerAnswer(TMemberMessageHandler(Log, 16), read));
    EXPECT_EQ(LogLines(),
              (std::vector<std::string>{
                  "收到消息: ",
                  write.substr(0, 16) + "...(共" + std::to_string(write.size()) + "字节)",
                  "写卡成功,卡号为:" + longCardNo.substr(0, 16) + "...(共40字节)",
                  "收到消息: ",
                  read.substr(0, 16) + "...(共" + std::to_string(read.size()) + "字节)",
                  "读卡成功，卡号为：" + longCardNo.substr(0, 16) + "...(共40字节)",
              }));
}
