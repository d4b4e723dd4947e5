// The example clients and the key link's sample session of
// docs/pms-protocol.md, taken from the document as it stands, run against the
// service on the simulated encoder.
#include <gtest/gtest.h>

#include <sstream>

#include "DocumentBlock.h"
#include "KeyLinkPms.h"
#include "ServiceFixture.h"
#include "ShellCommand.h"

namespace {

// The fenced block after the line "<!-- example client: NAME -->".
std::string ExampleClient(const std::string &name)
{
    // FencedBlock gives an empty string when the marker is missing, so each test first checks the
    // source for a line of its language before running it.
    return FencedBlock(PMS_PROTOCOL_DOCUMENT, "example client: " + name);
}

// Every test starts with an erased card on COM1 and a service whose CurrentCardNo is 1234, so the
// card the example clients issue is expected as 1235.
class ExampleClients : public ServiceFixture {
protected:
    void SetUp() override
    {
        Sim->PutCard(ErasedCard);
        StartService({"HotelID=1343", "CurrentCardNo=1234", "CardYears=rolling"});
    }
    // The leading blank lets this be appended straight to a command line; host and port go to the
    // client as two arguments.
    std::string HostAndPort() const { return " 127.0.0.1 " + std::to_string(Port()); }
};

TEST_F(ExampleClients, PythonIssuesAndReadsACard)
{
    const std::string source = ExampleClient("python");
    ASSERT_NE(source.find("def main():"), std::string::npos) << source;
    WriteWholeFile(Dir / "doorlock_example.py", source);
    // Standard output and standard error come back together, so a traceback from the script also
    // shows in the failure message.
    const TRun run = Shell("python3 " + Dir / "doorlock_example.py" + HostAndPort());
    EXPECT_EQ(run.ExitCode, 0) << run.Out;
    EXPECT_NE(
        run.Out.find(
            "IssueCard: {'ResultCode': '200', 'ResultMessage': '发卡成功', 'CardNo': '1235'}"),
        std::string::npos)
        << run.Out;
    EXPECT_NE(run.Out.find(
                  "ReadCard: {'ResultCode': '200', 'ResultMessage': '读卡成功', 'CardNo': '1235'}"),
              std::string::npos)
        << run.Out;
}

TEST_F(ExampleClients, CIssuesAndReadsACard)
{
    const std::string source = ExampleClient("c");
    ASSERT_NE(source.find("int main("), std::string::npos) << source;
    WriteWholeFile(Dir / "doorlock_example.c", source);
    // -Wall -Werror makes any compiler warning in the document's C source fail the test, not only
    // a build error.
    const TRun built =
        Shell("cc -Wall -Werror -o " + Dir / "doorlock_example " + Dir / "doorlock_example.c");
    ASSERT_EQ(built.ExitCode, 0) << built.Out;
    const TRun run = Shell(Dir / "doorlock_example" + HostAndPort());
    EXPECT_EQ(run.ExitCode, 0) << run.Out;
    // Compared whole, so an extra line or a changed message in the C client's output fails.
    EXPECT_EQ(run.Out, "200 发卡成功 CardNo 1235\n200 读卡成功 CardNo 1235\n");
}

// The service's date, time and version in its own link records, which no
// document can hold, as "*".
std::string WithoutClock(std::string record)
{
    // Only records of type LD, LA or LE are masked; any other record is compared as it stands.
    const std::string type = record.substr(0, 2);
    if (type != "LD" && type != "LA" && type != "LE")
        return record;
    for (const char *id : {"|DA", "|TI", "|V#"})
        if (const size_t at = record.find(id); at != std::string::npos)
            record.replace(at + 3, record.find('|', at + 1) - at - 3, "*");
    return record;
}

class KeyLinkSample : public ServiceFixture {
protected:
    void SetUp() override
    {
        Sim->PutCard(ErasedCard);
        // KeyLinkPortNo=0 lets the system pick the key link's port, which the test reads back
        // through KeyLinkPort().
        StartService({"HotelID=1343", "CurrentCardNo=1234", "CardYears=rolling"},
                     {"KeyLinkPortNo=0"}, {{"Rooms", {"206=0,02,006"}}});
    }
};

TEST_F(KeyLinkSample, SessionAsTheDocumentShowsIt)
{
    const std::string session = FencedBlock(PMS_PROTOCOL_DOCUMENT, "key link session");
    // Guards against an empty or misplaced block, which would otherwise send nothing and fail only
    // on the count.
    ASSERT_NE(session.find("→ LS|"), std::string::npos) << session;
    TKeyLinkPms pms(Service->KeyLinkPort());
    ASSERT_TRUE(pms.Connected());
    std::istringstream lines(session);
    int received = 0;
    for (std::string line; std::getline(lines, line);) {
        SCOPED_TRACE(line);
        // The record is everything after the first blank, that is, after the arrow that marks its
        // direction.
        const std::string record = line.substr(line.find(' ') + 1);
        if (line.rfind("→ ", 0) == 0) {
            pms.Send(record);
        } else {
            ASSERT_EQ(line.rfind("← ", 0), 0u);
            // A missing answer becomes an empty string, so the check fails and the session goes on
            // rather than stopping at the first gap.
            EXPECT_EQ(WithoutClock(pms.Next(std::chrono::seconds(30)).value_or("")),
                      WithoutClock(record));
            ++received;
        }
    }
    // The document's session shows ten answers; changing the session means changing this count.
    EXPECT_EQ(received, 10);
    EXPECT_TRUE(pms.ClosedBy(std::chrono::seconds(5)));
}

} // namespace
