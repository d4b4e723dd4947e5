// One service driving several encoders ([Encoders] in Option.ini), each a
// simulator of its own (on a pseudo-terminal, or behind a TCP serial server):
// requests go to the encoder they name, else to their
// workstation's, else to the default one; cards on different encoders are
// written side by side, never two at once on one encoder, with card numbers
// from the one counter.
#include "ServiceFixture.h"

#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "EncoderSetUnit.h"
#include "SerialServer.h"

namespace {

// IssueCard with a twelfth child naming the encoder.
std::string IssueCardOn(const std::string &encoder, const std::string &roomNo = "101")
{
    std::string request = IssueCardRequest({.RoomNo = roomNo});
    return request.insert(request.rfind("</DoorRequest>"), "<Encoder>" + encoder + "</Encoder>");
}

std::string ReadCardOn(const std::string &encoder)
{
    return "<DoorRequest type=\"ReadCard\"><Encoder>" + encoder + "</Encoder></DoorRequest>";
}

class EncodersTest : public ServiceFixture {
protected:
    // Desk1=COM1 (the fixture's simulator) ... DeskN=COMN, a blank card on
    // each; workstations are "address=name" lines of [Workstations].
    void StartEncoders(int count, std::vector<std::string> workstations = {},
                       std::vector<std::string> sysOption = {})
    {
        std::vector<std::string> encoders;
        for (int i = 1; i <= count; ++i) {
            if (i > 1)
                MoreSims.push_back(std::make_unique<en24sim::SimulatedComPort>(i));
            encoders.push_back("Desk" + std::to_string(i) + "=COM" + std::to_string(i));
            Encoder(i).PutCard(ErasedCard);
        }
        std::map<std::string, std::vector<std::string>> sections{{"Encoders", encoders}};
        if (!workstations.empty())
            sections["Workstations"] = workstations;
        StartService({"HotelID=1343", "CurrentCardNo=1234"}, sysOption, sections);
    }

    // The simulator of Desk<i>.
    en24sim::EncoderSimulator &Encoder(int i)
    {
        return i == 1 ? Sim.Encoder() : MoreSims.at(static_cast<size_t>(i - 2))->Encoder();
    }

    std::vector<std::unique_ptr<en24sim::SimulatedComPort>> MoreSims;
};

} // namespace

TEST_F(EncodersTest, ARequestGoesToTheEncoderItNamesElseToItsWorkstationsElseToTheDefault)
{
    StartEncoders(2, {"127.0.0.2=Desk2"});
    struct {
        const char *name;
        std::string from; // the client's address
        std::string request;
        std::string answer;
        int encoder; // the simulator that must have seen it
    } cases[] = {
        {"today's request from anywhere: the default", "127.0.0.1", IssueCardRequest(),
         DoorResponse("200", "发卡成功", 1235), 1},
        {"from a workstation: its encoder", "127.0.0.2", IssueCardRequest(),
         DoorResponse("200", "发卡成功", 1236), 2},
        {"the name beats the workstation, blanks and letter case aside", "127.0.0.2",
         ReadCardOn(" desk1 "), DoorResponse("200", "读卡成功", 1235), 1},
        {"ReadCard names it by its first child", "127.0.0.1", ReadCardOn("Desk2"),
         DoorResponse("200", "读卡成功", 1236), 2},
        {"an empty first child names none", "127.0.0.1",
         R"(<DoorRequest type="ReadCard"><RequestID></RequestID></DoorRequest>)",
         DoorResponse("200", "读卡成功", 1235), 1},
        {"EraseCard from the workstation", "127.0.0.2", R"(<DoorRequest type="EraseCard"/>)",
         DoorResponse("200", "注销卡成功 ", 0), 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t logBefore = Log().size();
        const TExchange exchange =
            Exchange(Port(), Framed(c.request), std::chrono::seconds(20), false, c.from);
        EXPECT_EQ(exchange.Received, c.answer);
        // The lock's line names the port of the encoder it went to.
        const auto log = Log();
        std::vector<std::string> portLines;
        std::copy_if(log.begin() + static_cast<long>(logBefore), log.end(),
                     std::back_inserter(portLines),
                     [](const std::string &line) { return line.rfind("串口", 0) == 0; });
        EXPECT_EQ(portLines,
                  std::vector<std::string>{"串口COM" + std::to_string(c.encoder) + "打开成功"});
    }
    EXPECT_EQ(WrittenCardNos(Encoder(1)), std::vector<int64_t>{1235});
    // The card, then the erase: a blank record.
    EXPECT_EQ(WrittenCardNos(Encoder(2)), (std::vector<int64_t>{1236, 16777215}));
    EXPECT_EQ(Encoder(2).Card(), ErasedCard);
}

TEST_F(EncodersTest, SixteenCardsOnFourEncodersAtOnce)
{
    StartEncoders(4, {"127.0.0.2=Desk2", "127.0.0.3=Desk3"});
    constexpr int count = 16;
    std::vector<TExchange> exchanges(count);
    std::vector<std::thread> clients;
    // Four for each encoder: Desk1 by default, Desk2 and Desk3 by workstation,
    // Desk4 by name. Room 101 + i tells them apart in the log.
    const auto encoderOf = [](int i) { return i % 4 + 1; };
    for (int i = 0; i < count; ++i)
        clients.emplace_back([&, i] {
            const std::string room = std::to_string(101 + i);
            const int encoder = encoderOf(i);
            const std::string request =
                encoder == 4 ? IssueCardOn("Desk4", room) : IssueCardRequest({.RoomNo = room});
            const std::string from = encoder == 2 ? "127.0.0.2" : encoder == 3 ? "127.0.0.3" : "";
            exchanges[static_cast<size_t>(i)] =
                Exchange(Port(), Framed(request), std::chrono::seconds(90), false, from);
        });
    for (auto &client : clients)
        client.join();

    std::set<int64_t> answered;
    std::vector<std::set<int64_t>> answeredOn(5);
    for (int i = 0; i < count; ++i) {
        const TExchange &exchange = exchanges[static_cast<size_t>(i)];
        EXPECT_EQ(AnswerField(exchange.Received, "ResultCode"), "200") << exchange.Received;
        const int64_t cardNo = std::stoll("0" + AnswerField(exchange.Received, "CardNo"));
        answered.insert(cardNo);
        answeredOn[static_cast<size_t>(encoderOf(i))].insert(cardNo);
    }
    std::set<int64_t> expected;
    for (int64_t cardNo = 1235; cardNo < 1235 + count; ++cardNo)
        expected.insert(cardNo);
    EXPECT_EQ(answered, expected);
    EXPECT_EQ(IniValue(Dir.Path(), "CurrentCardNo"), "1250");
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE("Desk" + std::to_string(i));
        const std::vector<int64_t> written = WrittenCardNos(Encoder(i));
        EXPECT_EQ(std::set<int64_t>(written.begin(), written.end()),
                  answeredOn[static_cast<size_t>(i)]);
        EXPECT_EQ(written.size(), 4u);
        EXPECT_EQ(Encoder(i).OverlapCount(), 0);
        EXPECT_EQ(Encoder(i).BadCheckCount(), 0);
    }
    // Each request's lines stand together, its lock's lines naming the port
    // of its room's encoder.
    const auto blocks = RequestBlocks(Log());
    ASSERT_EQ(blocks.size(), size_t{count});
    for (const auto &block : blocks) {
        const auto room = std::find_if(block.begin(), block.end(), [](const std::string &line) {
            return line.rfind("房间(", 0) == 0;
        });
        ASSERT_NE(room, block.end());
        const int i = std::stoi(room->substr(std::string("房间(").size(), 3)) - 101;
        EXPECT_TRUE(Contains(block, "串口COM" + std::to_string(encoderOf(i)) + "打开成功"))
            << *room;
    }
}

TEST_F(EncodersTest, RequestsWaitingForABusyEncoderDoNotHoldUpAnother)
{
    // Three workers for two encoders, and five requests for Desk1 while a
    // card operation from the window holds it: only one of them takes a
    // worker, so Desk2 is served meanwhile.
    StartEncoders(2, {}, {"RequestWorkers=1"});
    std::unique_lock<TEncoderTurn> window(Service->Encoders().At(0).Turn());
    std::vector<std::unique_ptr<TClientSocket>> waiting;
    for (int i = 0; i < 5; ++i) {
        waiting.push_back(std::make_unique<TClientSocket>(Port()));
        waiting.back()->Send(Framed(ReadCardOn("Desk1")));
    }
    const TExchange other = Send(ReadCardOn("Desk2"));
    EXPECT_EQ(other.Received, DoorResponse("200", "读卡成功", 16777215)); // a blank card
    EXPECT_TRUE(Encoder(1).Frames().empty());

    window.unlock();
    for (const auto &client : waiting)
        EXPECT_EQ(client->Finish(std::chrono::seconds(20)).Received,
                  DoorResponse("200", "读卡成功", 16777215));
    EXPECT_EQ(Encoder(1).OverlapCount(), 0);
}

TEST_F(EncodersTest, HoldingEveryEncoderTakesItsTurnOnEach)
{
    // The option dialog holds every encoder while it saves (LockAll): it
    // waits for its turn on each, behind a request that was waiting before
    // it, and then no card operation on any encoder begins until it lets go.
    StartEncoders(2);
    TEncoderTurn &desk1 = Service->Encoders().At(0).Turn();
    TEncoderTurn &desk2 = Service->Encoders().At(1).Turn();
    std::unique_lock<TEncoderTurn> window(desk1);
    TClientSocket first(Port());
    first.Send(Framed(ReadCardOn("Desk1")));
    ASSERT_TRUE(desk1.WaitForWaiters(1, std::chrono::seconds(10)));
    std::future<TEncoderLocks> save =
        std::async(std::launch::async, [this] { return Service->Encoders().LockAll(); });
    ASSERT_TRUE(desk1.WaitForWaiters(2, std::chrono::seconds(10)));
    window.unlock();
    EXPECT_EQ(first.Finish(std::chrono::seconds(20)).Received,
              DoorResponse("200", "读卡成功", 16777215));
    ASSERT_EQ(save.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    TEncoderLocks held = save.get();
    ASSERT_EQ(held.size(), 2u);
    EXPECT_TRUE(desk1.Busy());
    EXPECT_TRUE(desk2.Busy());
    TClientSocket second(Port());
    second.Send(Framed(ReadCardOn("Desk2")));
    ASSERT_TRUE(desk2.WaitForWaiters(1, std::chrono::seconds(10)));
    EXPECT_TRUE(Encoder(2).Frames().empty());
    held.clear();
    EXPECT_EQ(second.Finish(std::chrono::seconds(20)).Received,
              DoorResponse("200", "读卡成功", 16777215));
}

TEST_F(EncodersTest, AnUnknownEncoderIsRefusedAndUsesNoCardNumber)
{
    StartEncoders(2, {}, {"SaveDoorlockRecord=1"});
    const std::string issue = IssueCardOn("Desk9");
    struct {
        std::string request;
        std::string answer;
        std::string result; // its log line after "未知的编码器: Desk9"
    } cases[] = {
        {issue, DoorResponse("500", "发卡失败", 0), "房间(101)发卡失败"},
        {ReadCardOn("Desk9"), DoorResponse("500", "读卡失败", 0), "读卡失败"},
        {R"(<DoorRequest type="EraseCard"><Encoder>Desk9</Encoder></DoorRequest>)",
         DoorResponse("500", "注销卡失败 ", 0), "注销卡失败"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        const size_t logBefore = Log().size();
        EXPECT_EQ(Send(c.request).Received, c.answer);
        const auto log = Log();
        EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<long>(logBefore), log.end()),
                  (std::vector<std::string>{"收到消息: ", c.request, "执行操作->",
                                            "未知的编码器: Desk9", c.result, "完成一次操作"}));
    }
    EXPECT_EQ(IniValue(Dir.Path(), "CurrentCardNo"), "1234");
    EXPECT_TRUE(Rows("select CardNo from T_IssueCardRecord").empty());
    EXPECT_TRUE(Encoder(1).Frames().empty());
    EXPECT_TRUE(Encoder(2).Frames().empty());
    // The number it did not use goes to the next card.
    EXPECT_EQ(Send(IssueCardOn("Desk2")).Received, DoorResponse("200", "发卡成功", 1235));
}

TEST_F(EncodersTest, ADevicePathAndANetworkEncoderTakeComNumbersNoLineUses)
{
    // Desk1 on COM1; an encoder by its device path and one on a raw TCP
    // serial server in front of a simulator, which the service hands the
    // library as EN24_COM2 and EN24_COM3 (put back after the test).
    en24sim::ComPathVariable com2(2, Dir.Path() + "not-the-encoder");
    en24sim::ComPathVariable com3(3, Dir.Path() + "not-the-encoder");
    en24sim::EncoderSimulator usb(Dir.Path() + "ttyUSB0");
    en24sim::EncoderSimulator behindServer(Dir.Path() + "ttyS-server");
    en24sim::SerialServer server(behindServer.LinkPath(), en24sim::SerialServer::Protocol::RawTcp);
    usb.PutCard({0x00, 0x00, 0x07, 0x60, 0x05, 0x3F, 0x65, 0x04, 0x01, 0x86, 0x16, 0x60});
    behindServer.PutCard(ErasedCard);
    Sim->PutCard(ErasedCard);
    StartService({"HotelID=1343", "CurrentCardNo=1234"}, {},
                 {{"Encoders", {"Desk1=COM1", "Usb=" + usb.LinkPath(), "Net=" + server.Url()}}});
    EXPECT_STREQ(std::getenv("EN24_COM2"), usb.LinkPath().c_str());
    EXPECT_STREQ(std::getenv("EN24_COM3"), server.Url().c_str());

    EXPECT_EQ(Send(IssueCardOn("Net")).Received, DoorResponse("200", "发卡成功", 1235));
    EXPECT_EQ(WrittenCardNos(behindServer), std::vector<int64_t>{1235});
    EXPECT_EQ(behindServer.OverlapCount(), 0);
    EXPECT_EQ(Send(ReadCardOn("Usb")).Received, DoorResponse("200", "读卡成功", 7));
    EXPECT_TRUE(Sim->Frames().empty());
    const auto log = Log();
    EXPECT_TRUE(Contains(log, "串口" + server.Url() + "打开成功"));
    EXPECT_TRUE(Contains(log, "串口" + usb.LinkPath() + "打开成功"));
}

TEST_F(EncodersTest, EncodersThatCannotBeUsedStopTheStart)
{
    // Each fault of its own is read by ReadEncoderConfig's tests; here the
    // service refuses to start on one.
    EXPECT_THROW(StartService({"HotelID=1343"}, {}, {{"Encoders", {"Desk1=COM1", "Desk2=COM1"}}}),
                 EEncoderSetError);
}
