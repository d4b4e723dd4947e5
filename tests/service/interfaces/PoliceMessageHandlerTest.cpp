// The police handler with a fake police object and a real log: the guest
// XML, the salutation, no guest and no police object, escaping, the log
// lines, and a GenderID that is no integer.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "BasePoliceUnit.h"
#include "LogFileUnit.h"
#include "PoliceMessageHandlerUnit.h"
#include "RequestXmlUnit.h"
#include "InterfaceFixture.h"

namespace {

// A police object for the handler whose GetGuest hands back whatever Guest holds and counts each
// call in Calls, so a test can check whether, and how often, the handler asked for a guest.
class TFakePolice : public TBasePolice {
public:
    // An empty optional stands for "no guest to report", which the handler answers with an empty
    // PoliceResponse.
    std::optional<TGuest> Guest;
    int Calls = 0;
    std::optional<TGuest> GetGuest() override
    {
        ++Calls;
        return Guest;
    }
};

// Fields in TGuest's order: room, enter time, id card number, name, nationality, gender, country,
// province, address and birthday. With gender "1" and every other value plain, the handler's
// answer is exactly ExamplePoliceAnswer.
const TGuest ExampleGuest{"101",  "2008-06-20 14:30:00", "A123", "王", "汉", "1", "01", "11",
                          "北京", "1980-01-01"};

const std::string &ExampleAnswer = ExamplePoliceAnswer;

class PoliceHandlerTest : public ::testing::Test {
protected:
    // The fake is made current for each test and cleared afterwards, so the handler never keeps a
    // pointer to a fixture that has already been destroyed.
    void SetUp() override { SetCurrentPolice(&Police); }
    void TearDown() override { SetCurrentPolice(nullptr); }

    // Each call builds a fresh handler on the fixture's log. The result is nullopt when the
    // handler ends without an answer, and threw, when given, is set if it ended by throwing.
    std::optional<std::string> Process(const std::string &text, bool *threw = nullptr)
    {
        return HandlerAnswer(TPoliceMessageHandler(Log), text, threw);
    }

    // Members are built in the order they are declared, so Dir must come before Log, whose file
    // path is built from Dir.Path().
    TTempDir Dir;
    TLogFile Log{Dir.Path() + "20240101.LOG"};
    TFakePolice Police;
};

TEST_F(PoliceHandlerTest, TheGuestIsAnsweredAndLogged)
{
    Police.Guest = ExampleGuest;
    // The client gets the answer followed by one 0x00 byte, which marks where the message ends.
    EXPECT_EQ(Process("anything"), ExampleAnswer + '\0');
    // Each request leaves four log messages: the "received" label, the request, the "result" label
    // and the answer, which is logged without its 0x00.
    EXPECT_EQ(LogMessages(Dir.Path()),
              (std::vector<std::string>{"收到消息: ", "anything", "返回结果: ", ExampleAnswer}));
}

TEST_F(PoliceHandlerTest, EveryRequestAsksForTheGuest)
{
    Police.Guest = ExampleGuest;
    // The handler answers without parsing the request. An empty request, a proper one, broken XML
    // and a control byte all get the same guest.
    for (const std::string request :
         {"", "<PoliceRequest type=\"GetGuest\"/>", "<broken", "\x01"}) {
        SCOPED_TRACE(request);
        EXPECT_EQ(Process(request), ExampleAnswer + '\0');
    }
    // One GetGuest call for each of the four requests.
    EXPECT_EQ(Police.Calls, 4);
}

TEST_F(PoliceHandlerTest, NoGuestAndNoPoliceObjectGiveAnEmptyAnswer)
{
    // When there is no guest, the answer is an empty PoliceResponse element, and that empty
    // element is also what gets logged.
    EXPECT_EQ(Process("x"), std::string("<PoliceResponse></PoliceResponse>") + '\0');
    EXPECT_EQ(LogMessages(Dir.Path()).back(), "<PoliceResponse></PoliceResponse>");
    // With no police object set, the answer is still the empty element, and the fake is not asked
    // again: Calls stays at 1, from the first request.
    SetCurrentPolice(nullptr);
    EXPECT_EQ(Process("x"), std::string("<PoliceResponse></PoliceResponse>") + '\0');
    EXPECT_EQ(Police.Calls, 1);
}

// SalutationID is GenderID read as an integer plus one. "-1" gives 0 and "+4" gives 5, so a sign
// is accepted. 2147483647 gives 2147483648, so the sum is not limited to 32 bits.
TEST(GuestXml, SalutationIsGenderPlusOne)
{
    struct Case {
        std::string gender;
        std::string salutation;
    };
    const Case cases[] = {
        {"0", "1"},  {"1", "2"},  {"2", "3"},
        {"-1", "0"}, {"+4", "5"}, {"2147483647", "2147483648"}, // no overflow
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.gender);
        // A default TGuest leaves every element empty except the gender and IdCardTypeID, which is
        // 11 whatever the guest holds.
        TGuest guest;
        guest.GenderID = c.gender;
        EXPECT_EQ(BuildGuestXml(guest),
                  "<Guest><RoomNo></RoomNo><EnterTime></EnterTime><IdCardTypeID>11</IdCardTypeID>"
                  "<IdCardNo></IdCardNo><Name></Name><Nationality></Nationality><GenderID>" +
                      c.gender + "</GenderID><SalutationID>" + c.salutation +
                      "</SalutationID><CountryCode></CountryCode><ProvinceCode></ProvinceCode>"
                      "<Address></Address><Birthday></Birthday></Guest>");
    }
}

// An empty gender, letters, a decimal, a leading space and a number too large for an int are all
// refused. The handler throws and nothing is sent.
TEST_F(PoliceHandlerTest, AGenderThatIsNoIntegerEndsTheRequestUnanswered)
{
    for (const std::string gender : {"", "x", "1.0", " 1", "99999999999"}) {
        SCOPED_TRACE(gender);
        TGuest guest = ExampleGuest;
        guest.GenderID = gender;
        Police.Guest = guest;
        bool threw = false;
        // All iterations write to the same log file, so the count is taken before each request and
        // only that request's growth is checked.
        const size_t logged = LogMessages(Dir.Path()).size();
        EXPECT_EQ(Process("x", &threw), std::nullopt);
        EXPECT_TRUE(threw);
        // The two messages are the "received" label and the request. Neither the "result" label
        // nor an answer is written.
        EXPECT_EQ(LogMessages(Dir.Path()).size(), logged + 2); // the received message only
    }
}

// All five XML special characters are written as entities in element values, so a guest's data
// cannot open or close elements.
TEST_F(PoliceHandlerTest, ValuesAreEscaped)
{
    TGuest guest = ExampleGuest;
    guest.Name = "A&B";
    guest.Address = "<Road> \"7\" 'x'";
    Police.Guest = guest;
    const std::optional<std::string> answer = Process("x");
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->find("<Name>A&amp;B</Name>"), std::string::npos);
    EXPECT_NE(answer->find("<Address>&lt;Road&gt; &quot;7&quot; &apos;x&apos;</Address>"),
              std::string::npos);
}

} // namespace

// A CR, an LF or a CRLF inside the request or inside the guest's address must not start a log
// entry of its own. The line after each break is written as a continuation that begins with "  |
// ".
TEST_F(PoliceHandlerTest, NeitherRequestNorGuestForgesALineOfTheLog)
{
    struct {
        const char *name;
        std::string request;
        std::string address; // the guest's, from the plug-in
    } const cases[] = {
        {"a forged line in the request", "<PoliceRequest>\r\n" + ForgedLine + "</PoliceRequest>",
         "北京"},
        {"a forged line in the guest's address, CRLF", "x", "北京\r\n" + ForgedLine},
        {"LF alone", "x", "北京\n" + ForgedLine},
        {"CR alone", "x", "北京\r" + ForgedLine},
        {"many lines", "x", "北京\r\n1\r\n2\n" + ForgedLine + "\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder and log, so StampedMessages sees only that case's entries.
        TTempDir dir;
        TLogFile log(dir.Path() + "20240101.LOG");
        TGuest guest = ExampleGuest;
        guest.Address = c.address;
        Police.Guest = guest;
        ASSERT_TRUE(HandlerAnswer(TPoliceMessageHandler(log), c.request));
        // Only the two labels carry a stamp. The request and answer bodies, however many lines
        // they hold, stay inside those two entries.
        EXPECT_EQ(StampedMessages(dir.Path()),
                  (std::vector<std::string>{"收到消息: ", "返回结果: "}));
        const std::vector<std::string> lines = LogFileLines(dir.Path());
        // No line of the file may begin with the forged text's own wording, and at least one line
        // shows that text behind the continuation mark.
        for (const std::string &line : lines)
            EXPECT_NE(line.rfind("写卡成功", 0), 0u) << line;
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &line) {
            return line.rfind("  | " + ForgedLine, 0) == 0;
        }));
    }
}

// With LogRequestBytes 16, the 32-byte request is logged as its first 16 bytes, "<PoliceRequest
// t", followed by its full length. The answer is logged the same way, cut to the 16 bytes of
// "<PoliceResponse>".
TEST_F(PoliceHandlerTest, RequestAndAnswerAreCutAtLogRequestBytesWithTheirLength)
{
    Police.Guest = ExampleGuest;
    const std::string request = "<PoliceRequest type=\"GetGuest\"/>";
    ASSERT_TRUE(HandlerAnswer(TPoliceMessageHandler(Log, 16), request));
    EXPECT_EQ(LogMessages(Dir.Path()),
              (std::vector<std::string>{"收到消息: ", "<PoliceRequest t...(共32字节)", "返回结果: ",
                                        "<PoliceResponse>...(共" +
                                            std::to_string(ExampleAnswer.size()) + "字节)"}));
}

// A police object answering with two fields of 1 MB each: the guest goes to
// the client whole, the log keeps LogRequestBytes of the answer and its length.
TEST_F(PoliceHandlerTest, AnAnswerWithHugeFieldsIsLoggedCutWithItsLength)
{
    // Two 1 MiB fields (1 << 20 bytes each) make an answer of more than 2 MiB.
    TGuest guest = ExampleGuest;
    guest.Name = std::string(1 << 20, 'N');
    guest.Address = std::string(1 << 20, 'A');
    Police.Guest = guest;
    const std::optional<std::string> answer =
        HandlerAnswer(TPoliceMessageHandler(Log, 2048), "<PoliceRequest type=\"GetGuest\"/>");
    ASSERT_TRUE(answer);
    const std::string sent = answer->substr(0, answer->size() - 1); // the closing 0x00
    // The client receives every byte of the answer, so the cut applies to the log alone.
    EXPECT_EQ(sent, BuildPoliceResponseXml(guest));
    const std::vector<std::string> logged = LogMessages(Dir.Path());
    ASSERT_EQ(logged.size(), 4u);
    // The fourth message is the answer: its first 2048 bytes, then its full size in bytes.
    EXPECT_EQ(logged[3], sent.substr(0, 2048) + "...(共" + std::to_string(sent.size()) + "字节)");
    std::error_code error;
    // Staying under 8192 bytes shows that the megabytes never reached the file. Because the
    // error_code overload is used, a failed size query is caught by the next check rather than by
    // a throw.
    EXPECT_LT(std::filesystem::file_size(Dir.Path() + "20240101.LOG", error), 8192u);
    EXPECT_FALSE(error);
}
