// doorlock-client: the requests it builds, and its answers and exit codes
// against a running service on the simulated encoder.
#include <gtest/gtest.h>

#include <ctime>
#include <sstream>

#include "DoorlockClient.h"
#include "InterfaceFixture.h"
#include "InterfaceModeUnit.h"
#include "NorvikVersion.h"
#include "ServiceFixture.h"

namespace {

using namespace doorlockclient;

// Result of one in-process run of the client: its exit code and everything it wrote to each
// stream.
struct TClientRun {
    int exitCode;
    std::string out;
    std::string err;
};

TClientRun Client(const std::vector<std::string> &args, const std::string &input = "")
{
    std::istringstream in(input);
    std::ostringstream out, err;
    // Runs the client in this process over string streams, so no program is started; input feeds
    // commands such as raw - that read standard input.
    const int code = RunDoorlockClient(args, in, out, err, false);
    return {code, out.str(), err.str()};
}

TEST(DoorlockClientRequest, IssueCardCarriesTheElevenFieldsInOrderEscaped)
{
    TIssueCard card;
    card.RequestId = "9";
    // RegisterId and GuestName show the escaping of <, >, & and the double quote.
    card.RegisterId = "R<1>";
    card.BuildingCode = "0";
    card.FloorCode = "01";
    card.RoomNo = "101";
    card.GuestName = "Li & \"Wang\"";
    // CheckIn and CheckOut are each split at the blank into a date element and a time element;
    // seconds, as in 12:00:30, pass through unchanged.
    card.CheckIn = "2008-06-20 14:30";
    card.CheckOut = "2008-06-22 12:00:30";
    // IsCopy appears as True in the request.
    card.IsCopy = true;
    EXPECT_EQ(
        IssueCardRequest(card),
        "<DoorRequest "
        "type=\"IssueCard\"><RequestID>9</RequestID><RegisterId>R&lt;1&gt;</RegisterId>"
        "<RoomBuildingCode>0</RoomBuildingCode><RoomFloorCode>01</RoomFloorCode><RoomNo>101</"
        "RoomNo>"
        "<GuestName>Li &amp; &quot;Wang&quot;</GuestName><CheckInDate>2008-06-20</CheckInDate>"
        "<CheckInTime>14:30</CheckInTime><CheckOutDate>2008-06-22</CheckOutDate>"
        "<CheckOutTime>12:00:30</CheckOutTime><IsCopy>True</IsCopy></DoorRequest>");
}

TEST(DoorlockClientRequest, AnswersAreReadOnlyFromADoorResponse)
{
    // An empty RequestID is accepted, and the non-ASCII ResultMessage comes back byte for byte.
    const auto answer =
        ParseAnswer("<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
                    "<ResultMessage>发卡成功</ResultMessage><CardNo>1235</CardNo></DoorResponse>");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ResultCode, "200");
    EXPECT_EQ(answer->ResultMessage, "发卡成功");
    EXPECT_EQ(answer->CardNo, "1235");
    // Another root element, or a DoorResponse that is never closed, gives no answer at all rather
    // than empty fields.
    EXPECT_FALSE(ParseAnswer("<PoliceResponse/>"));
    EXPECT_FALSE(ParseAnswer("<DoorResponse>"));
}

TEST(DoorlockClientRequest, MemberCardRequestsCarryTheirFieldsEscaped)
{
    TMemberCardWrite card;
    card.CardNo = "88&12";
    card.Text2 = "<pw>";
    // Text3 and Text4 appear as empty elements even when unset, while Channel appears only once it
    // is set.
    EXPECT_EQ(
        WriteMemberCardRequest(card),
        "<MemberRequest type=\"WriteMemberCard\"><RequestID></RequestID><CardNo>88&amp;12</CardNo>"
        "<Text2>&lt;pw&gt;</Text2><Text3></Text3><Text4></Text4></MemberRequest>");
    card.Channel = "11";
    EXPECT_NE(
        WriteMemberCardRequest(card).find("<Text4></Text4><Channel>11</Channel></MemberRequest>"),
        std::string::npos);
    // With an empty channel the Channel element is left out; the third argument, when given, fills
    // RequestID.
    EXPECT_EQ(ReadMemberCardRequest("1", ""),
              "<MemberRequest type=\"ReadMemberCard\"><RequestID></RequestID><ReadFlag>1</ReadFlag>"
              "</MemberRequest>");
    EXPECT_EQ(
        ReadMemberCardRequest("0", "-1", "7"),
        "<MemberRequest type=\"ReadMemberCard\"><RequestID>7</RequestID><ReadFlag>0</ReadFlag>"
        "<Channel>-1</Channel></MemberRequest>");
}

TEST(DoorlockClientRequest, PoliceAnswersGiveTheGuestsFields)
{
    const auto guest =
        ParsePoliceAnswer("<PoliceResponse><Guest><RoomNo>101</RoomNo><Name>A&amp;B</Name>"
                          "</Guest></PoliceResponse>");
    ASSERT_TRUE(guest);
    // Entities in the values are decoded, and the fields keep the order they have in the Guest
    // element.
    EXPECT_EQ(*guest, (TGuestFields{{"RoomNo", "101"}, {"Name", "A&B"}}));
    // An answer without a Guest is a valid empty set, unlike an answer of the wrong kind.
    const auto none = ParsePoliceAnswer("<PoliceResponse></PoliceResponse>");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(ParsePoliceAnswer("<DoorResponse/>"));
}

TEST(DoorlockClientRequest, BadCommandLinesExitWith64)
{
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    // Each case pairs a command line with a fragment that its error output must contain; the exit
    // code must be the usage code in every case.
    const Case cases[] = {
        {{}, "usage: doorlock-client"},
        {{"frob"}, "unknown command \"frob\""},
        {{"issue", "--floor", "01", "--room", "101", "--checkout", "2015-06-22 12:00"},
         "--building is missing"},
        {{"issue", "--building", "0", "--floor", "01", "--room", "101", "--checkout",
          "22.06.2015 12:00"},
         "--checkout must read"},
        {{"issue", "--building", "0", "--floor", "01", "--room", "101", "--checkout", "2015-06-22"},
         "--checkout must read"},
        {{"read", "--card", "1"}, "takes no --card"},
        {{"read", "--port"}, "--port needs a value"},
        {{"read", "--timeout", "0"}, "--timeout must be"},
        {{"erase", "--host", "a", "--host", "b"}, "given twice"},
        {{"raw"}, "raw needs a file"},
        {{"raw", "/nonexistent/request.xml"}, "cannot read /nonexistent/request.xml"},
        {{"write-member", "--text2", "a"}, "--card-no is missing"},
        {{"read-member", "--card-no", "1"}, "takes no --card-no"},
        {{"police", "--channel", "11"}, "takes no --channel"},
        // A value after an equals sign is read as one after a blank.
        {{"read", "--port="}, "--port needs a value"},
        {{"read", "--card=1"}, "this command takes no --card"},
        {{"read", "--timeout=0"}, "--timeout must be"},
        {{"erase", "--host=a", "--host", "b"}, "--host is given twice"},
        {{"issue", "--building=0", "--floor=01", "--room=101", "--checkout=22.06.2015 12:00"},
         "--checkout must read"},
        {{"issue", "--copy", "--copy"}, "--copy is given twice"},
        {{"--port", "8886"}, "a command is missing"},
    };
    for (const Case &c : cases) {
        std::string joined;
        for (const auto &a : c.args)
            joined += a + " ";
        // The joined arguments label any failure, since all cases run within one test.
        SCOPED_TRACE(joined);
        const TClientRun run = Client(c.args);
        EXPECT_EQ(run.exitCode, kExitUsage);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // The code --help documents, the same for every program.
    EXPECT_EQ(Client({"frob"}).exitCode, 64);
}

TEST(DoorlockClientRequest, HelpAndVersionAfterAnyCommand)
{
    // The usage text from --help is the yardstick for every other help request below.
    const std::string usage = Client({"--help"}).out;
    // rfind with position 0 checks only for a prefix: the usage must start with this line.
    EXPECT_EQ(usage.rfind("usage: doorlock-client COMMAND [OPTIONS]\n", 0), 0u) << usage;
    struct Case {
        std::vector<std::string> args;
        std::string out; // the whole of standard output
    };
    // Help and version win wherever they stand after the command, even after raw -, which then
    // reads no input; standard output must equal the text exactly.
    const Case cases[] = {
        {{"-h"}, usage},
        {{"read", "--help"}, usage},
        {{"raw", "-", "-h"}, usage},
        {{"--version"}, "doorlock-client " NORVIK_VERSION "\n"},
        {{"police", "--port", "8885", "--version"}, "doorlock-client " NORVIK_VERSION "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const TClientRun run = Client(c.args);
        EXPECT_EQ(run.exitCode, kExitDone);
        EXPECT_EQ(run.out, c.out);
        // Nothing may go to the error output in these cases.
        EXPECT_EQ(run.err, "");
    }
}

class DoorlockClientAgainstService : public ServiceFixture {
protected:
    void SetUp() override
    {
        // The card is erased before the service comes up, so each test starts from the same card.
        Sim->PutCard(ErasedCard);
        StartService();
    }
    std::vector<std::string> At(std::vector<std::string> args) const
    {
        // Host and port are appended last, so the cases list only the command and its own options.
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
    // The cases run in order against the one simulated card: read finds the card the first issue
    // wrote, and the raw ReadCard after erase reads the erased card.
    const Case cases[] = {
        {{"issue", "--building", "0", "--floor", "01", "--room", "101", "--checkout",
          "2015-06-22 12:00", "--checkin", "2015-06-20 14:00", "--guest", "Li & Wang"},
         "",
         kExitDone,
         "200 发卡成功: card written, card number 1235",
         ""},
        {{"read"}, "", kExitDone, "200 读卡成功: card read, card number 1235", ""},
        // The service's rule (CardYears) decides; the client explains a refusal.
        {{"issue", "--building", "0", "--floor", "01", "--room", "101", "--checkout",
          "2016-01-02 12:00", "--checkin", "2015-12-30 14:00"},
         "",
         kExitFailed,
         "500 发卡失败: no card written",
         "the check-out is in 2016: a service with CardYears=2000-2015 (the default) refuses "
         "check-outs after "
         "2015, one with CardYears=rolling takes them; the client cannot tell which the service "
         "uses"},
        {{"issue", "--building", "0", "--floor", "01", "--room", "101", "--checkout",
          "1999-12-31 12:00", "--checkin", "1999-12-30 14:00"},
         "",
         kExitFailed,
         "500 发卡失败: no card written",
         "no card holds a year before 2000"},
        {{"erase"}, "", kExitDone, "200 注销卡成功 : card erased", ""},
        {{"raw", "-"}, "<DoorRequest type=\"ReadCard\"/>", kExitDone, "card number 16777215", ""},
        {{"raw", "-"}, "<DoorRequest type=\"Beep\"/>", kExitNoAnswer, "", "no answer"},
        {{"raw", "-"},
         std::string("<DoorRequest type=\"ReadCard\"/>") + '\0',
         kExitDone,
         "200 读卡成功",
         ""},
    };
    for (const Case &c : cases) {
        // A case is named by its command and its input, since several cases share the command raw.
        SCOPED_TRACE(c.args[0] + " " + c.input);
        const TClientRun run = Client(At(c.args), c.input);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        // An empty err means the error output is not checked for that case.
        if (*c.err != '\0') {
            EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        }
    }
}

TEST_F(DoorlockClientAgainstService, OptionsTakeTheirValuesAfterAnEqualsSign)
{
    // Every option, --host and --port included, is given as NAME=VALUE, one of them with a blank
    // in its value.
    const TClientRun run =
        Client({"issue", "--building=0", "--floor=01", "--room=101", "--checkout=2015-06-22 12:00",
                "--checkin=2015-06-20 14:00", "--guest=Li", "--host=127.0.0.1",
                "--port=" + std::to_string(Port()), "--timeout=30"});
    EXPECT_EQ(run.exitCode, kExitDone) << run.out << run.err;
    EXPECT_NE(run.out.find("200 发卡成功: card written, card number 1235"), std::string::npos)
        << run.out;
    // The simulated card is no longer the erased one, which shows that the service really wrote
    // it.
    EXPECT_NE(Sim->Card(), ErasedCard);
}

// A check-out days from now, as "YYYY-MM-DD hh:mm".
std::string DaysFromNow(int days)
{
    // days * 86400 steps whole days in seconds; the format then fixes the time of day at noon.
    const std::time_t then = std::time(nullptr) + days * 86400;
    std::tm local{};
    localtime_r(&then, &local);
    char text[20];
    // "YYYY-MM-DD 12:00" is 16 characters, so the 20-byte buffer holds it with its terminator.
    std::strftime(text, sizeof text, "%Y-%m-%d 12:00", &local);
    return text;
}

// The service with CardYears=rolling.
class DoorlockClientAgainstRollingService : public DoorlockClientAgainstService {
protected:
    void SetUp() override
    {
        Sim->PutCard(ErasedCard);
        // Replaces the parent's setup: the card is erased the same way, but the service gets its
        // options spelled out, CardYears=rolling among them.
        StartService({"HotelID=1343", "CurrentCardNo=1234", "CardYears=rolling"});
    }
};

// The client sends a check-out whatever its year and says nothing before the
// answer: the service's CardYears decides whether a stay of today is written.
TEST_F(DoorlockClientAgainstService, StayOfTodayRefusedUnderTheDefaultIsExplained)
{
    // A check-out two days ahead lies past the end of the default CardYears range of 2015, so the
    // default service refuses it.
    const TClientRun run = Client(At({"issue", "--building", "0", "--floor", "01", "--room", "101",
                                      "--checkout", DaysFromNow(2)}));
    EXPECT_EQ(run.exitCode, kExitFailed) << run.out << run.err;
    EXPECT_NE(run.out.find("500 发卡失败: no card written"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("CardYears=rolling takes them"), std::string::npos) << run.err;
    // A refusal leaves the card as it was.
    EXPECT_EQ(Sim->Card(), ErasedCard);
}

TEST_F(DoorlockClientAgainstRollingService, StayOfTodayIsWrittenWithoutAWord)
{
    const TClientRun run = Client(At({"issue", "--building", "0", "--floor", "01", "--room", "101",
                                      "--checkout", DaysFromNow(2)}));
    EXPECT_EQ(run.exitCode, kExitDone) << run.out << run.err;
    EXPECT_NE(run.out.find("200 发卡成功: card written, card number 1235"), std::string::npos)
        << run.out;
    // Under rolling nothing is written to the error output.
    EXPECT_EQ(run.err, "");
    EXPECT_NE(Sim->Card(), ErasedCard);
}

TEST_F(DoorlockClientAgainstService, NoServiceOnThePortExitsWithThree)
{
    const uint16_t port = Port();
    // Stopping the service frees the port, so nothing listens on that number any more.
    Service.reset();
    // No --host is given: the message shows the client's default host, 127.0.0.1.
    const TClientRun run = Client({"read", "--port", std::to_string(port)});
    EXPECT_EQ(run.exitCode, kExitNoConnection);
    EXPECT_NE(run.err.find("cannot connect to 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << run.err;
}

class DoorlockClientAgainstMemberService : public InterfaceFixture {
protected:
    // The member interface service, with its example configuration.
    void SetUp() override { StartService(MemberInterfaceMode, MEMBER_EXAMPLE); }
    std::vector<std::string> At(std::vector<std::string> args) const
    {
        // Only --port is added; the host is left at its default.
        args.insert(args.end(), {"--port", std::to_string(Service->ListeningPort())});
        return args;
    }
};

TEST_F(DoorlockClientAgainstMemberService, WritesAndReadsMemberCards)
{
    // Before the reader file exists, the write fails and the card number appears in the message.
    const TClientRun noCard = Client(At({"write-member", "--card-no", "880012"}));
    EXPECT_EQ(noCard.exitCode, kExitFailed);
    EXPECT_NE(noCard.out.find("500 写卡失败: member card 880012 not written"), std::string::npos)
        << noCard.out;

    // The empty MemberReader.txt written into the fixture's folder is what lets the next write
    // succeed.
    WriteWholeFile(Dir.Path() + "MemberReader.txt", "");
    const TClientRun write =
        Client(At({"write-member", "--card-no", "880012", "--text2", "pw", "--text3", "2030-12-31",
                   "--text4", "王", "--channel", "11"}));
    EXPECT_EQ(write.exitCode, kExitDone) << write.err;
    EXPECT_NE(write.out.find("200 写卡成功: member card written, card number 880012"),
              std::string::npos)
        << write.out;

    // Read flag 1 on channel 11 reads back the fields just written; the write never set a score,
    // and the read shows 0.
    const TClientRun read = Client(At({"read-member", "--read-flag", "1", "--channel", "11"}));
    EXPECT_EQ(read.exitCode, kExitDone) << read.err;
    EXPECT_NE(
        read.out.find("200 读卡成功: member card read, card number 880012, holder 王, expires "
                      "2030-12-31, score 0"),
        std::string::npos)
        << read.out;
    // The hotel's own channel does not read an alliance card.
    EXPECT_EQ(Client(At({"read-member"})).exitCode, kExitFailed);
    // A ReadFlag that is not a number gets no answer.
    EXPECT_EQ(Client(At({"read-member", "--read-flag", "yes"})).exitCode, kExitNoAnswer);
}

class DoorlockClientAgainstPoliceService : public InterfaceFixture {
protected:
    void SetUp() override { StartService(PoliceInterfaceMode, POLICE_EXAMPLE); }
};

TEST_F(DoorlockClientAgainstPoliceService, ReportsTheGuestOrNone)
{
    // No --host is given: the client's default loopback address reaches the fixture's service.
    const std::vector<std::string> police{"police", "--port",
                                          std::to_string(Service->ListeningPort())};
    // With no guest file the client reports none and exits as failed.
    const TClientRun none = Client(police);
    EXPECT_EQ(none.exitCode, kExitFailed);
    EXPECT_NE(none.out.find("no guest to report"), std::string::npos) << none.out;

    // One guest file with three fields; the answer must list them, indented, under "guest
    // reported".
    WriteWholeFile(Dir.Path() + "PoliceGuests/1.txt", "RoomNo=101\nName=王\nGenderID=1\n");
    const TClientRun guest = Client(police);
    EXPECT_EQ(guest.exitCode, kExitDone) << guest.err;
    EXPECT_NE(guest.out.find("guest reported:\n  RoomNo: 101\n"), std::string::npos) << guest.out;
    EXPECT_NE(guest.out.find("  Name: 王\n"), std::string::npos);
    // SalutationID is not in the file; it comes from the service's answer.
    EXPECT_NE(guest.out.find("  SalutationID: 2\n"), std::string::npos);
}

} // namespace
