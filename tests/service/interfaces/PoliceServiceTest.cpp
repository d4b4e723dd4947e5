// The police interface over TCP: the service with the example plug-in
// (guests waiting as files in PoliceGuests), and with the scripted plug-in
// for a guest the example would not report.
#include <gtest/gtest.h>

#include <filesystem>

#include "InterfaceFixture.h"
#include "InterfaceModeUnit.h"

namespace fs = std::filesystem;

namespace {

// Aliases to the shared example guest, in both its file form and its answer form.
const std::string &ExampleGuestFile = ExampleGuestLines;
const std::string &ExampleAnswer = ExamplePoliceAnswer;
// The answer when the plug-in has no guest to report.
const std::string NoGuest = "<PoliceResponse></PoliceResponse>";

// The service runs in police mode with the example plug-in. Register drops a guest file into
// PoliceGuests under the service's folder, where the plug-in looks for guests.
class ExamplePoliceTest : public InterfaceFixture {
protected:
    void SetUp() override { StartService(PoliceInterfaceMode, POLICE_EXAMPLE); }
    void Register(const std::string &file, const std::string &content) const
    {
        WriteWholeFile(Dir.Path() + "PoliceGuests/" + file, content);
    }
};

TEST_F(ExamplePoliceTest, ReportsTheGuestAsTheExampleShows)
{
    // The only thing shown at start is the message that the listener is up.
    EXPECT_EQ(Shown, std::vector<std::string>{"公安接口监听服务器已经启动..."});
    Register("20080620-1430-101.txt", ExampleGuestFile);
    const TExchange exchange = Send("<PoliceRequest/>");
    // The service sends the answer with its 0x00 and then closes the connection.
    EXPECT_EQ(exchange.Received, Framed(ExampleAnswer));
    EXPECT_TRUE(exchange.Closed);
    const std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "返回结果: ");
    EXPECT_EQ(log.back(), ExampleAnswer);
    // Reported once: the file has moved, the next request finds no guest.
    EXPECT_TRUE(fs::exists(Dir.Path() + "PoliceGuests/reported/20080620-1430-101.txt"));
    EXPECT_EQ(Send("<PoliceRequest/>").Received, Framed(NoGuest));
}

TEST_F(ExamplePoliceTest, AnEmptyRequestIsAnsweredLikeAnyOther)
{
    Register("1.txt", ExampleGuestFile);
    Register("2.txt", ExampleGuestFile);
    // A request made of a single 0x00 byte, sent raw, is an empty message. Each request takes one
    // guest: 1.txt, then 2.txt, then nothing is left.
    EXPECT_EQ(Exchange(Service->ListeningPort(), std::string(1, '\0')).Received,
              Framed(ExampleAnswer));
    EXPECT_EQ(Send("not xml at all").Received, Framed(ExampleAnswer));
    EXPECT_EQ(Exchange(Service->ListeningPort(), std::string(1, '\0')).Received, Framed(NoGuest));
}

// Guests are reported in file-name order (a, b, c). A missing field is sent as an empty element,
// and the salutation is the gender plus one.
TEST_F(ExamplePoliceTest, GuestsInNameOrderWithTheirSalutation)
{
    Register("b.txt", "Name=B\nGenderID=-1\n");
    Register("a.txt", "Name=A&B <x>\nGenderID=2\n");
    Register("c.txt", "GenderID=0\n");
    Register("ignored.tmp", "GenderID=0\n"); // not complete yet
    const auto guest = [](const std::string &name, const char *gender, const char *salutation) {
        return Framed("<PoliceResponse><Guest><RoomNo></RoomNo><EnterTime></EnterTime>"
                      "<IdCardTypeID>11</IdCardTypeID><IdCardNo></IdCardNo><Name>" +
                      name + "</Name><Nationality></Nationality><GenderID>" + gender +
                      "</GenderID><SalutationID>" + salutation +
                      "</SalutationID><CountryCode></CountryCode><ProvinceCode></ProvinceCode>"
                      "<Address></Address><Birthday></Birthday></Guest></PoliceResponse>");
    };
    // a.txt's name is sent with its "&", "<" and ">" escaped.
    EXPECT_EQ(Send("x").Received, guest("A&amp;B &lt;x&gt;", "2", "3"));
    EXPECT_EQ(Send("x").Received, guest("B", "-1", "0"));
    EXPECT_EQ(Send("x").Received, guest("", "0", "1"));
    EXPECT_EQ(Send("x").Received, Framed(NoGuest));
}

TEST_F(ExamplePoliceTest, AGuestWithoutAGenderNumberIsSetAside)
{
    // a.txt cannot be reported because "male" is no number. It is moved to rejected, and the same
    // request goes on to report b.txt.
    Register("a.txt", "Name=A\nGenderID=male\n");
    Register("b.txt", "Name=B\nGenderID=1\n");
    EXPECT_NE(Send("x").Received.find("<Name>B</Name>"), std::string::npos);
    EXPECT_TRUE(fs::exists(Dir.Path() + "PoliceGuests/rejected/a.txt"));
}

// The scripted plug-in answers whatever the test writes in scripted-device.txt, read afresh at
// every call.
class ScriptedPoliceTest : public InterfaceFixture {
protected:
    void SetUp() override { StartService(PoliceInterfaceMode, SCRIPTED_PLUGIN); }
};

TEST_F(ScriptedPoliceTest, AGenderThatIsNoIntegerGetsNoAnswer)
{
    // A guest whose gender is no integer makes the service close the connection without sending a
    // byte or logging a result. The next request, with no guest, is served as usual.
    Script({"Guest=1", "Name=X", "GenderID=x"});
    const TExchange exchange = Send("x");
    EXPECT_EQ(exchange.Received, "");
    EXPECT_TRUE(exchange.Closed);
    EXPECT_FALSE(Contains(Log(), "返回结果: "));
    Script({"Guest=0"});
    EXPECT_EQ(Send("x").Received, Framed(NoGuest));
}

} // namespace
