// doorlock-client: the requests it builds, and its answers and exit codes
// against a running service on the simulated encoder.
#include <gtest/gtest.h>

#include <sstream>

#include "DoorlockClient.h"
#include "NorvikVersion.h"
#include "ServiceFixture.h"

namespace {

using namespace doorlockclient;

struct TClientRun {
    int exitCode;
    std::string out;
    std::string err;
};

TClientRun Client(const std::vector<std::string> &args, const std::string &input = "")
{
    std::istringstream in(input);
    std::ostringstream out, err;
    const int code = RunDoorlockClient(args, in, out, err, false);
    return {code, out.str(), err.str()};
}

TEST(DoorlockClientRequest, IssueCardCarriesTheElevenFieldsInOrderEscaped)
{
    TIssueCard card;
    card.RequestId = "9";
    card.RegisterId = "R<1>";
    card.BuildingCode = "0";
    card.FloorCode = "01";
    card.RoomNo = "101";
    card.GuestName = "Li & \"Wang\"";
    card.CheckIn = "2008-06-20 14:30";
    card.CheckOut = "2008-06-22 12:00:30";
    card.IsCopy = true;
    EXPECT_EQ(IssueCardRequest(card),
              "<DoorRequest type=\"IssueCard\"><RequestID>9</RequestID><RegisterId>R&lt;1&gt;</RegisterId>"
              "<RoomBuildingCode>0</RoomBuildingCode><RoomFloorCode>01</RoomFloorCode><RoomNo>101</RoomNo>"
              "<GuestName>Li &amp; &quot;Wang&quot;</GuestName><CheckInDate>2008-06-20</CheckInDate>"
              "<CheckInTime>14:30</CheckInTime><CheckOutDate>2008-06-22</CheckOutDate>"
              "<CheckOutTime>12:00:30</CheckOutTime><IsCopy>True</IsCopy></DoorRequest>");
}

TEST(DoorlockClientRequest, AnswersAreReadOnlyFromADoorResponse)
{
    const auto answer = ParseAnswer("<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
                                    "<ResultMessage>发卡成功</ResultMessage><CardNo>1235</CardNo></DoorResponse>");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ResultCode, "200");
    EXPECT_EQ(answer->ResultMessage, "发卡成功");
    EXPECT_EQ(answer->CardNo, "1235");
    EXPECT_FALSE(ParseAnswer("<PoliceResponse/>"));
    EXPECT_FALSE(ParseAnswer("<DoorResponse>"));
}

TEST(DoorlockClientRequest, BadCommandLinesExitWith64)
{
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    const Case cases[] = {
        {{}, "usage: doorlock-client"},
        {{"frob"}, "unknown command \"frob\""},
        {{"issue", "--floor", "01", "--room", "101", "--checkout", "2015-06-22 12:00"}, "--building is missing"},
        {{"issue", "--building", "0", "--floor", "01", "--room", "101", "--checkout", "22.06.2015 12:00"},
         "--checkout must read"},
        {{"issue", "--building", "0", "--floor", "01", "--room", "101", "--checkout", "2015-06-22"},
         "--checkout must read"},
        {{"read", "--card", "1"}, "takes no --card"},
        {{"read", "--port"}, "--port needs a value"},
        {{"read", "--timeout", "0"}, "--timeout must be"},
        {{"erase", "--host", "a", "--host", "b"}, "given twice"},
        {{"raw"}, "raw needs a file"},
        {{"raw", "/nonexistent/request.xml"}, "cannot read /nonexistent/request.xml"},
    };
    for (const Case &c : cases) {
        std::string joined;
        for (const auto &a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        const TClientRun run = Client(c.args);
        EXPECT_EQ(run.exitCode, kExitUsage);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    EXPECT_EQ(Client({"--version"}).out, "doorlock-client " NORVIK_VERSION "\n");
}

class DoorlockClientAgainstService : public ServiceFixture {
protected:
    void SetUp() override
    {
        Sim->PutCard(ErasedCard);
        StartService();
    }
    std::vector<std::string> At(std::vector<std::string> args) const
    {
        args.insert(args.end(), {"--host", "127.0.0.1", "--port", std::to_string(Port())});
        return args;
    }
};

TEST_F(DoorlockClientAgainstService, EachAnswerGivesItsExitCodeAndMeaning)
{
    struct Case {
        std::vector<std::string> args;
        std::string input; // for raw -
        int exitCode;
        const char *out; // in the output
        const char *err; // in the error output ("" for none expected)
    };
    const Case cases[] = {
        {{"issue", "--building", "0", "--floor", "01", "--room", "101", "--checkout", "2015-06-22 12:00",
          "--guest", "Li & Wang"},
         "", kExitDone, "200 发卡成功: card written, card number 1235", ""},
        {{"read"}, "", kExitDone, "200 读卡成功: card read, card number 1235", ""},
        {{"issue", "--building", "0", "--floor", "01", "--room", "101", "--checkout", "2016-01-02 12:00"},
         "", kExitFailed, "500 发卡失败: no card written", "check-out years 2000 to 2015 only"},
        {{"erase"}, "", kExitDone, "200 注销卡成功 : card erased", ""},
        {{"raw", "-"}, "<DoorRequest type=\"ReadCard\"/>", kExitDone, "card number 16777215", ""},
        {{"raw", "-"}, "<DoorRequest type=\"Beep\"/>", kExitNoAnswer, "", "no answer"},
        {{"raw", "-"}, std::string("<DoorRequest type=\"ReadCard\"/>") + '\0' , kExitDone, "200 读卡成功", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.input);
        const TClientRun run = Client(At(c.args), c.input);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        if (*c.err != '\0') {
            EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        }
    }
}

TEST_F(DoorlockClientAgainstService, NoServiceOnThePortExitsWithThree)
{
    const uint16_t port = Port();
    Service.reset();
    const TClientRun run = Client({"read", "--port", std::to_string(port)});
    EXPECT_EQ(run.exitCode, kExitNoConnection);
    EXPECT_NE(run.err.find("cannot connect to 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << run.err;
}

} // namespace
