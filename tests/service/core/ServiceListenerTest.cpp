// Who may connect and what connections may cost, over TCP against a running
// service and its encoder simulator: clients outside AllowedClients, the
// address listened on, the connection caps per client and in all, incomplete
// requests closed when idle, complete requests waiting in a bounded queue
// with no thread of their own, and a long request's log entry.
#include "ServiceFixture.h"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "DoorlockMessageHandlerUnit.h"
#include "EncoderTurnUnit.h"

namespace {

const std::string ReadRequest = R"(<DoorRequest type="ReadCard"/>)";
const std::string ReadAnswer = DoorResponse("200", "读卡成功", 16777215);

// A connection from a client that sends part of a request and waits.
std::unique_ptr<TClientSocket> Idle(uint16_t port, const std::string &from)
{
    auto client = std::make_unique<TClientSocket>(port, from);
    client->Send("<DoorRequest type=");
    return client;
}

// A connection the service closes as soon as it is taken sees the end of
// the stream (or a reset) and not a byte.
void ExpectClosedUnanswered(TClientSocket &client)
{
    const TExchange exchange = client.Finish(std::chrono::seconds(10));
    EXPECT_TRUE(exchange.Closed);
    EXPECT_EQ(exchange.Received, "");
}

// Whether the service still holds the connection open.
bool StillOpen(TClientSocket &client)
{
    return !client.Finish(std::chrono::milliseconds(200)).Closed;
}

size_t Threads()
{
    const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
    return static_cast<size_t>(std::distance(begin(tasks), end(tasks)));
}

} // namespace

TEST_F(ServiceFixture, ClientsOutsideAllowedClientsGetNoByteAndAreLoggedOncePerMinute)
{
    StartService({"HotelID=1343", "CurrentCardNo=1234"},
                 {"AllowedClients=127.0.0.2, 192.168.0.0/16"});
    Sim->PutCard(ErasedCard);
    for (const char *stranger : {"127.0.0.1", "127.0.0.3", "127.0.0.1", "::1", "127.0.0.1"}) {
        SCOPED_TRACE(stranger);
        TClientSocket client(Port(), stranger,
                             std::string(stranger) == "::1" ? "::1" : "127.0.0.1");
        ASSERT_TRUE(client.Connected());
        client.Send(Framed(IssueCardRequest()));
        ExpectClosedUnanswered(client);
    }
    TClientSocket allowed(Port(), "127.0.0.2");
    allowed.Send(Framed(ReadRequest));
    EXPECT_EQ(allowed.Finish(std::chrono::seconds(20)).Received, ReadAnswer);

    const auto log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "拒绝连接: 127.0.0.1不在AllowedClients之内"), 1);
    EXPECT_TRUE(Contains(log, "拒绝连接: 127.0.0.3不在AllowedClients之内"));
    EXPECT_TRUE(Contains(log, "拒绝连接: ::1不在AllowedClients之内"));
    // Only the allowed client's request was read.
    EXPECT_EQ(std::count(log.begin(), log.end(), "收到消息: "), 1);
    EXPECT_EQ(WriteFrames(), 0u);
    EXPECT_EQ(IniValue(Dir.Path(), "CurrentCardNo"), "1234");
}

TEST_F(ServiceFixture, ListenAddressIsTheOnlyAddressListenedOn)
{
    StartService({"HotelID=1343", "CurrentCardNo=1234"}, {"ListenAddress=127.0.0.2"});
    Sim->PutCard(ErasedCard);
    EXPECT_FALSE(TClientSocket(Port(), "", "127.0.0.1").Connected());
    EXPECT_FALSE(TClientSocket(Port(), "", "::1").Connected());
    TClientSocket client(Port(), "", "127.0.0.2");
    ASSERT_TRUE(client.Connected());
    client.Send(Framed(ReadRequest));
    EXPECT_EQ(client.Finish(std::chrono::seconds(20)).Received, ReadAnswer);
}

TEST_F(ServiceFixture, ConnectionsBeyondAClientsShareOrTheServicesLimitAreClosedAtOnce)
{
    StartService({"HotelID=1343", "CurrentCardNo=1234"},
                 {"MaxClientConnections=3", "MaxConnections=5"});
    Sim->PutCard(ErasedCard);
    // A flood from 127.0.0.1 holds its three.
    std::vector<std::unique_ptr<TClientSocket>> flood;
    for (int i = 0; i < 3; ++i)
        flood.push_back(Idle(Port(), "127.0.0.1"));
    for (int i = 0; i < 2; ++i) {
        TClientSocket more(Port(), "127.0.0.1");
        more.Send(Framed(ReadRequest));
        ExpectClosedUnanswered(more);
    }
    // Another client is still served while the flood holds its share, and
    // can hold the two connections left.
    TClientSocket pms(Port(), "127.0.0.2");
    pms.Send(Framed(ReadRequest));
    EXPECT_EQ(pms.Finish(std::chrono::seconds(20)).Received, ReadAnswer);
    std::vector<std::unique_ptr<TClientSocket>> other;
    for (int i = 0; i < 2; ++i)
        other.push_back(Idle(Port(), "127.0.0.2"));
    for (auto &client : flood)
        EXPECT_TRUE(StillOpen(*client));
    for (auto &client : other)
        EXPECT_TRUE(StillOpen(*client));
    // Five are open: a third client, holding none, is admitted in place of
    // one of the unfinished connections of the client holding most.
    TClientSocket third(Port(), "127.0.0.3");
    third.Send(Framed(ReadRequest));
    EXPECT_EQ(third.Finish(std::chrono::seconds(20)).Received, ReadAnswer);
    EXPECT_EQ(std::count_if(flood.begin(), flood.end(),
                            [](const auto &client) { return StillOpen(*client); }),
              2);
    for (auto &client : other)
        EXPECT_TRUE(StillOpen(*client));
    std::erase_if(flood, [](const auto &client) { return !StillOpen(*client); });

    // Once one of the flood's connections has gone, its client is served
    // again (the service notices the close on its own time).
    flood.pop_back();
    TExchange again;
    for (int tries = 0; tries < 100 && again.Received.empty(); ++tries) {
        TClientSocket client(Port(), "127.0.0.1");
        client.Send(Framed(ReadRequest));
        again = client.Finish(std::chrono::seconds(20));
        if (again.Received.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(again.Received, ReadAnswer);

    const auto log = Log();
    EXPECT_EQ(
        std::count(log.begin(), log.end(), "拒绝连接: 127.0.0.1已有3个连接(MaxClientConnections)"),
        1);
    EXPECT_TRUE(Contains(
        log, "腾出连接: 关闭127.0.0.1的一个未完成的连接(共3个), 接纳127.0.0.3(MaxConnections)"));
    EXPECT_EQ(std::count(log.begin(), log.end(), "收到消息: "), 3);
}

TEST_F(ServiceFixture, RequestsBeyondAClientsShareOfTheMinuteAreClosedUnread)
{
    StartService({"HotelID=1343", "CurrentCardNo=1234"}, {"MaxClientRequestsPerMinute=2"});
    Sim->PutCard(ErasedCard);
    for (int i = 0; i < 2; ++i) {
        TClientSocket client(Port(), "127.0.0.1");
        client.Send(Framed(ReadRequest));
        EXPECT_EQ(client.Finish(std::chrono::seconds(20)).Received, ReadAnswer);
    }
    for (int i = 0; i < 3; ++i) {
        TClientSocket more(Port(), "127.0.0.1");
        more.Send(Framed(ReadRequest));
        ExpectClosedUnanswered(more);
    }
    // Another client keeps its own share.
    TClientSocket pms(Port(), "127.0.0.2");
    pms.Send(Framed(ReadRequest));
    EXPECT_EQ(pms.Finish(std::chrono::seconds(20)).Received, ReadAnswer);

    const auto log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         "拒绝连接: 127.0.0.1本分钟已有2个请求(MaxClientRequestsPerMinute)"),
              1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "收到消息: "), 3);
}

TEST_F(ServiceFixture, AnIncompleteRequestWithNoByteForRequestIdleSecondsIsClosed)
{
    StartService({"HotelID=1343", "CurrentCardNo=1234"}, {"RequestIdleSeconds=2"});
    Sim->PutCard(ErasedCard);
    const auto start = std::chrono::steady_clock::now();
    auto idle = Idle(Port(), "127.0.0.1");

    // A slow client whose bytes keep coming is not cut off, though its
    // request takes longer than the idle time in all.
    TClientSocket slow(Port());
    const std::string request = Framed(ReadRequest);
    for (size_t at = 0; at < request.size(); at += 3) {
        slow.Send(request.substr(at, 3));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(slow.Finish(std::chrono::seconds(20)).Received, ReadAnswer);

    ExpectClosedUnanswered(*idle);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    // A complete request is never idle: a card written for longer than the
    // idle time is answered.
    EXPECT_EQ(Send(IssueCardRequest()).Received, DoorResponse("200", "发卡成功", 1235));
    const auto log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "收到消息: "), 2);
}

TEST_F(ServiceFixture, CompleteRequestsWaitInABoundedQueueWithNoThreadOfTheirOwn)
{
    StartService({"HotelID=1343", "CurrentCardNo=1234"},
                 {"RequestWorkers=2", "RequestQueueLength=6"});
    Sim->PutCard(ErasedCard);
    const size_t threads = Threads();
    // A card operation from a window holds the encoder: two workers wait for
    // it with a request each, six requests wait in the queue, the rest are
    // closed unanswered.
    std::unique_lock<TEncoderTurn> window(Service->CardOperationTurn());
    constexpr size_t sent = 20, workers = 2, queued = 6;
    std::vector<std::unique_ptr<TClientSocket>> clients;
    for (size_t i = 0; i < sent; ++i) {
        clients.push_back(
            std::make_unique<TClientSocket>(Port(), i % 2 ? "127.0.0.1" : "127.0.0.2"));
        clients.back()->Send(Framed(ReadRequest));
        if (i + 1 == workers) // both workers have taken theirs before the queue fills
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    std::vector<bool> closed(sent, false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::count(closed.begin(), closed.end(), true) < long{sent - workers - queued} &&
           std::chrono::steady_clock::now() < deadline)
        for (size_t i = 0; i < sent; ++i)
            if (!closed[i]) {
                const TExchange exchange = clients[i]->Finish(std::chrono::milliseconds(5));
                EXPECT_EQ(exchange.Received, "");
                closed[i] = exchange.Closed;
            }
    EXPECT_EQ(std::count(closed.begin(), closed.end(), true), long{sent - workers - queued});
    EXPECT_EQ(Threads(), threads);

    window.unlock();
    size_t answered = 0;
    for (size_t i = 0; i < sent; ++i)
        if (!closed[i])
            answered += clients[i]->Finish(std::chrono::seconds(20)).Received == ReadAnswer;
    EXPECT_EQ(answered, workers + queued);
    const auto log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "完成一次操作"), long{workers + queued});
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string &line) {
                                return line.rfind("拒绝请求: ", 0) == 0 &&
                                       line.find(", 等待处理的请求已满6个(RequestQueueLength)") !=
                                           std::string::npos;
                            }),
              2); // once for each client
}

TEST_F(ServiceFixture, ALongRequestIsLoggedUpToLogRequestBytesWithItsLength)
{
    StartService();
    Sim->PutCard(ErasedCard);
    std::string request = R"(<DoorRequest type="ReadCard"><!--)";
    request += std::string(MaxRequestBytes - request.size() - 17, '-') + "--></DoorRequest>";
    ASSERT_EQ(request.size(), MaxRequestBytes);
    EXPECT_EQ(Send(request).Received, ReadAnswer);
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         "收到消息: ", request.substr(0, 2048) + "...(共16384字节)", "执行操作->",
                         "串口COM1打开成功", "读卡成功,卡号为:16777215",
                         "读卡成功，卡号为：16777215", "完成一次操作"}));
}

// Forty clients send a card request each and close at once while the
// encoder is held: not one card is written for them, no card number is
// taken, and the PMS's request right after is served as the first.
TEST_F(ServiceFixture, RequestsOfClientsThatLeftAreDroppedBeforeACardIsWritten)
{
    StartService({"HotelID=1343", "CurrentCardNo=1234"});
    Sim->PutCard(ErasedCard);
    std::unique_lock<TEncoderTurn> window(Service->CardOperationTurn());
    constexpr int left = 40;
    for (int i = 0; i < left; ++i) {
        TClientSocket client(Port(), "127.0.0." + std::to_string(10 + i));
        client.Send(Framed(IssueCardRequest()));
    } // closed here, before any answer
    TClientSocket pms(Port(), "127.0.0.2");
    pms.Send(Framed(IssueCardRequest()));
    window.unlock();
    EXPECT_EQ(pms.Finish(std::chrono::seconds(20)).Received, DoorResponse("200", "发卡成功", 1235));
    EXPECT_EQ(WrittenCardNos(Sim.Encoder()), (std::vector<int64_t>{1235}));

    const auto log = Log();
    for (int i = 0; i < left; ++i) {
        const std::string client = "127.0.0." + std::to_string(10 + i);
        SCOPED_TRACE(client);
        EXPECT_EQ(std::count(log.begin(), log.end(), "放弃请求: " + client + "已关闭连接, 请求未处理"),
                  1);
    }
    EXPECT_EQ(std::count(log.begin(), log.end(), "收到消息: "), 1);
}
