// An installation with one encoder answers and logs exactly as it always has:
// with no [Encoders] (PortName), and with [Encoders] naming that one port,
// for requests of the form the hotel's system sends today.
#include "ServiceFixture.h"

namespace {

struct TStep {
    std::string from; // the client's address ("" for 127.0.0.1)
    std::string request;
    std::string answer;
    std::vector<std::string> log; // the request's lines
};

// The steps in order against the encoder with a blank card: issue, read,
// erase, from this machine and from another one, and requests that get no
// answer.
std::vector<TStep> TodaysRequests()
{
    const std::string issue = IssueCardRequest();
    const std::string read = R"(<DoorRequest type="ReadCard"/>)";
    const std::string erase = R"(<DoorRequest type="EraseCard"/>)";
    return {
        {"",
         issue,
         DoorResponse("200", "发卡成功", 1235),
         {"收到消息: ", issue, "执行操作->", "串口COM1打开成功", "写卡成功,卡号为:1235",
          "房间(101)发卡成功", "完成一次操作"}},
        {"127.0.0.2",
         read,
         DoorResponse("200", "读卡成功", 1235),
         {"收到消息: ", read, "执行操作->", "串口COM1打开成功", "读卡成功,卡号为:1235",
          "读卡成功，卡号为：1235", "完成一次操作"}},
        {"127.0.0.3",
         erase,
         DoorResponse("200", "注销卡成功 ", 0),
         {"收到消息: ", erase, "执行操作->", "串口COM1打开成功", "注销卡片成功", "注销卡成功",
          "完成一次操作"}},
        {"",
         "<DoorRequest type=\"ReadCard\">",
         "",
         {"收到消息: ", "<DoorRequest type=\"ReadCard\">"}},
        {"",
         R"(<DoorRequest type="Frob"/>)",
         "",
         {"收到消息: ", R"(<DoorRequest type="Frob"/>)", "执行操作->", "完成一次操作"}},
    };
}

// Runs the steps against a service whose Option.ini has these sections
// besides HotelID and the port; each step's answer and log lines.
std::vector<std::pair<std::string, std::vector<std::string>>>
RunSteps(en24sim::SimulatedComPort &sim, const std::vector<TStep> &steps,
         const std::map<std::string, std::vector<std::string>> &sections)
{
    TTempDir dir;
    auto options = sections;
    options["DoorlockOption"] = {"HotelID=1343", "CurrentCardNo=1234"};
    options["SysOption"] = {"DoorlockPortNo=0"};
    WriteOptionIni(dir.Path(), options);
    CreateClientMdb(dir.Path() + "Client.mdb");
    sim->PutCard(ErasedCard);
    TDoorlockService service(dir.Path());
    service.StartListener([](const std::string &) {});
    std::vector<std::pair<std::string, std::vector<std::string>>> seen;
    for (const TStep &step : steps) {
        const size_t logBefore = LogMessages(dir.Path()).size();
        const TExchange exchange = Exchange(service.ListeningPort(), Framed(step.request),
                                            std::chrono::seconds(20), false, step.from);
        const auto log = LogMessages(dir.Path());
        seen.emplace_back(
            exchange.Received,
            std::vector<std::string>(log.begin() + static_cast<long>(logBefore), log.end()));
    }
    return seen;
}

} // namespace

TEST(OneEncoder, AnswersAndLogLinesAreTheSameWithOrWithoutOneEncoderLine)
{
    en24sim::SimulatedComPort sim(1);
    const std::vector<TStep> steps = TodaysRequests();
    const auto withoutEncoders = RunSteps(sim, steps, {});
    ASSERT_EQ(withoutEncoders.size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i].request);
        EXPECT_EQ(withoutEncoders[i].first, steps[i].answer);
        EXPECT_EQ(withoutEncoders[i].second, steps[i].log);
    }
    // One [Encoders] line for the same port: the same bytes, the same lines.
    EXPECT_EQ(RunSteps(sim, steps, {{"Encoders", {"Front=COM1"}}}), withoutEncoders);
    EXPECT_EQ(sim->OverlapCount(), 0);
}

TEST(OneEncoder, WithoutEncodersAnExtraChildIsNotReadAsAnEncoder)
{
    // A twelfth child of IssueCard or a child of ReadCard was never read;
    // without [Encoders] it still is not.
    en24sim::SimulatedComPort sim(1);
    std::string issue = IssueCardRequest();
    issue.insert(issue.rfind("</DoorRequest>"), "<Extra>Desk9</Extra>");
    const std::string read =
        R"(<DoorRequest type="ReadCard"><RequestID>5</RequestID></DoorRequest>)";
    const auto seen = RunSteps(sim, {{"", issue, "", {}}, {"", read, "", {}}}, {});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, DoorResponse("200", "发卡成功", 1235));
    EXPECT_EQ(seen[1].first, DoorResponse("200", "读卡成功", 1235));
    EXPECT_TRUE(Contains(seen[1].second, "读卡成功,卡号为:1235"));
}
