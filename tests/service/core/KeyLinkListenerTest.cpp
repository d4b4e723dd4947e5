// The key link's listener with handlers of its own, over TCP: records in
// pieces, the link answered while a key record is handled, a new connection
// replacing the old, the allowed clients, a record left unfinished, a PMS
// that never reads, stopping with a key record in progress, and key records
// in two lanes side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "KeyLinkListenerUnit.h"
#include "KeyLinkPms.h"
#include "ServiceTestSupport.h"

namespace {

using namespace std::chrono_literals;

class KeyLinkListenerTest : public ::testing::Test {
protected:
    KeyLinkListenerTest()
        : Listener([](const TKeyLinkRecord &record) { return record.Type == "KR"; },
                   [this](const TKeyLinkRecord &record) { return LinkRecord(record); },
                   [this](const TKeyLinkRecord &record, TKeyLinkWork &work) {
                       return KeyRecord(record, work);
                   })
    {
    }

    void Start(TKeyLinkListenerSettings settings = {})
    {
        settings.Log = [this](const std::string &line) {
            std::lock_guard<std::mutex> hold(LogLock);
            Logged.push_back(line);
        };
        Listener.Start(0, settings);
    }

    TKeyLinkReply LinkRecord(const TKeyLinkRecord &record)
    {
        if (record.Type == "XX")
            throw std::runtime_error("handler failed");
        if (record.Type == "LE")
            return {{TKeyLinkRecord{"LE", {}}}, true, {}};
        if (record.Type == "BG") // a big answer
            return {{TKeyLinkRecord{"BG", {}}.Add("CT", std::string(10000, 'x'))}, false, {}};
        if (record.Type == "LA" || record.Type == "LS")
            return {{TKeyLinkRecord{"LA", {}}}, false, {}};
        return {{}, false, "不处理"};
    }

    TKeyLinkReply KeyRecord(const TKeyLinkRecord &record, TKeyLinkWork &work)
    {
        if (!work.Begin())
            return {};
        ++Begun;
        if (record.Field("WT")) {
            Entered.set_value();
            Released.wait();
        }
        return {
            {TKeyLinkRecord{"KA", {}}.Add("AS", "OK").Add("RN", record.Field("RN").value_or(""))},
            false,
            {}};
    }

    // RN1 is being handled (until Release) and RN2 waits behind it.
    void HoldKeyRecords(TKeyLinkPms &pms)
    {
        pms.Send("KR|RN1|WT1|");
        pms.Send("KR|RN2|");
        Entered.get_future().wait();
    }

    bool LogHas(const std::string &line)
    {
        std::lock_guard<std::mutex> hold(LogLock);
        return Contains(Logged, line);
    }
    bool LogHasPrefix(const std::string &prefix)
    {
        std::lock_guard<std::mutex> hold(LogLock);
        for (const std::string &line : Logged)
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    std::mutex LogLock;
    std::vector<std::string> Logged;
    std::atomic<int> Begun{0};
    std::promise<void> Entered, Release;
    std::shared_future<void> Released = Release.get_future().share();
    TKeyLinkListener Listener;
};

TEST_F(KeyLinkListenerTest, RecordsInPiecesAnsweredAndLoggedAndLEEndsTheLink)
{
    Start();
    TKeyLinkPms pms(Listener.Port());
    ASSERT_TRUE(pms.Connected());
    // One record in three pieces, then two records and a bad one in one piece.
    pms.SendBytes("\x02"
                  "LS|DA15");
    std::this_thread::sleep_for(50ms);
    pms.SendBytes("1214|TI1");
    std::this_thread::sleep_for(50ms);
    pms.SendBytes("31253|\x03");
    EXPECT_EQ(pms.Next(), "LA|");
    pms.SendBytes("\x02KR|RN206|\x03\x02XX|\x03\x02??|\x03\x02GI|RN1|\x03\x02LA|\x03");
    // The link's own records are answered at once, key records in their turn.
    EXPECT_EQ(pms.Next(), "LA|");
    EXPECT_EQ(pms.Next(), "KA|ASOK|RN206|");
    pms.Send("LE|");
    EXPECT_EQ(pms.Next(), "LE|");
    EXPECT_TRUE(pms.ClosedBy(5s));
    EXPECT_TRUE(Listener.Active());

    EXPECT_TRUE(LogHas("钥匙链路: 127.0.0.1已连接"));
    EXPECT_TRUE(LogHas("钥匙链路收到: LS|DA151214|TI131253|"));
    EXPECT_TRUE(LogHas("钥匙链路发送: LA|"));
    EXPECT_TRUE(LogHas("钥匙链路收到: KR|RN206|"));
    EXPECT_TRUE(LogHas("钥匙链路发送: KA|ASOK|RN206|"));
    EXPECT_TRUE(LogHas("钥匙链路跳过: handler failed: XX|"));
    EXPECT_TRUE(LogHas("钥匙链路跳过: 记录类型不是两个大写字母或数字: ??|"));
    EXPECT_TRUE(LogHas("钥匙链路跳过: 不处理: GI|RN1|"));
    EXPECT_TRUE(LogHas("钥匙链路: 127.0.0.1的连接已关闭(链路结束)"))
        << ::testing::PrintToString(Logged);

    // The next PMS connection is served as the first was.
    TKeyLinkPms again(Listener.Port());
    again.Send("LA|");
    EXPECT_EQ(again.Next(), "LA|");
}

TEST_F(KeyLinkListenerTest, TheLinkIsAnsweredWhileAKeyRecordIsHandled)
{
    Start();
    TKeyLinkPms pms(Listener.Port());
    HoldKeyRecords(pms);
    pms.Send("LA|");
    EXPECT_EQ(pms.Next(), "LA|");
    Release.set_value();
    // Key records are answered in the order they came.
    EXPECT_EQ(pms.Next(), "KA|ASOK|RN1|");
    EXPECT_EQ(pms.Next(), "KA|ASOK|RN2|");
}

TEST_F(KeyLinkListenerTest, ANewConnectionReplacesTheOldAndTheOldOnesRecordsAreDropped)
{
    Start();
    TKeyLinkPms first(Listener.Port());
    HoldKeyRecords(first);

    TKeyLinkPms second(Listener.Port());
    EXPECT_TRUE(first.ClosedBy(5s));
    second.Send("LA|");
    EXPECT_EQ(second.Next(), "LA|");
    Release.set_value();
    second.Send("KR|RN3|");
    // The old link's answer has nowhere to go, its waiting record does not
    // begin: only the new link's record is answered on the new link.
    EXPECT_EQ(second.Next(), "KA|ASOK|RN3|");
    EXPECT_EQ(Begun.load(), 2);
    EXPECT_TRUE(LogHasPrefix("钥匙链路: 127.0.0.1的连接已关闭(由127.0.0.1的新连接取代)"));
    EXPECT_TRUE(LogHas("钥匙链路: 连接已关闭, 回答未发送: KA|ASOK|RN1|"));
    EXPECT_TRUE(LogHas("钥匙链路跳过: 连接已关闭, 不再处理: KR|RN2|"));
}

TEST_F(KeyLinkListenerTest, ClientsOutsideAllowedClientsAreClosedUnreadAndReplaceNothing)
{
    TKeyLinkListenerSettings settings;
    settings.AllowedClients = ParseAddressRanges("127.0.0.1");
    Start(settings);
    TKeyLinkPms pms(Listener.Port(), "127.0.0.1");
    pms.Send("LA|");
    EXPECT_EQ(pms.Next(), "LA|");

    TKeyLinkPms stranger(Listener.Port(), "127.0.0.2");
    ASSERT_TRUE(stranger.Connected());
    stranger.Send("LA|");
    EXPECT_TRUE(stranger.ClosedBy(5s));
    EXPECT_FALSE(stranger.Next(100ms));
    EXPECT_TRUE(LogHas("拒绝连接: 127.0.0.2不在AllowedClients之内"));
    // The PMS keeps its link.
    pms.Send("LA|");
    EXPECT_EQ(pms.Next(), "LA|");
}

TEST_F(KeyLinkListenerTest, ARecordLeftUnfinishedIsGivenUpAndTheLinkStays)
{
    TKeyLinkListenerSettings settings;
    settings.RecordIdleTime = 1s;
    Start(settings);
    TKeyLinkPms pms(Listener.Port());
    pms.SendBytes("\x02KR|RN20");
    for (int i = 0; i < 50 && !LogHas("钥匙链路跳过: 记录未完(缺ETX), 链路已空闲: KR|RN20"); ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(LogHas("钥匙链路跳过: 记录未完(缺ETX), 链路已空闲: KR|RN20"));
    pms.Send("LA|");
    EXPECT_EQ(pms.Next(), "LA|");
    EXPECT_EQ(Begun.load(), 0);
}

TEST_F(KeyLinkListenerTest, RecordsBeyondTheMinutesShareAreSkippedWithOneLogLine)
{
    TKeyLinkListenerSettings settings;
    settings.MaxRecordsPerMinute = 3;
    Start(settings);
    TKeyLinkPms pms(Listener.Port());
    std::string records;
    for (int i = 0; i < 10; ++i)
        records += "\x02LA|\x03";
    pms.SendBytes(records + "\x02KR|RN1|\x03");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(pms.Next(), "LA|");
    EXPECT_FALSE(pms.Next(300ms));
    std::lock_guard<std::mutex> hold(LogLock);
    EXPECT_EQ(std::count(Logged.begin(), Logged.end(), "钥匙链路收到: LA|"), 3);
    EXPECT_EQ(
        std::count(
            Logged.begin(), Logged.end(),
            "钥匙链路跳过: 本分钟已有3个记录(MaxClientRequestsPerMinute), 其余的不处理也不记录"),
        1);
    EXPECT_EQ(Begun.load(), 0);
}

TEST_F(KeyLinkListenerTest, APmsThatNeverReadsLosesItsLink)
{
    TKeyLinkListenerSettings settings;
    settings.MaxLinkRecordsPerMinute = SIZE_MAX; // its thousands of records are allowed here
    Start(settings);
    TKeyLinkPms pms(Listener.Port());
    // Ten thousand answers of 10 kB each: far more than the socket buffers
    // and the service keep for a PMS that does not read.
    std::string requests;
    for (int i = 0; i < 1000; ++i)
        requests += "\x02"
                    "BG|\x03";
    for (int i = 0; i < 10 && !LogHasPrefix("钥匙链路: 127.0.0.1的连接已关闭(对方不接收回答)");
         ++i) {
        pms.SendBytes(requests);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(LogHasPrefix("钥匙链路: 127.0.0.1的连接已关闭(对方不接收回答)"));
    TKeyLinkPms next(Listener.Port());
    next.Send("LA|");
    EXPECT_EQ(next.Next(), "LA|");
}

// Key records in the lanes a router gives them (field LN): a record of one
// lane is answered while a record of another is in progress, and a lane's
// records begin one after another in the order they came.
TEST(KeyLinkListenerLanes, RecordsOfTwoLanesOverlapAndOneLaneKeepsItsOrder)
{
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex lock;
    std::vector<std::string> begun; // RN of each record as it begins
    TKeyLinkListener listener(
        [](const TKeyLinkRecord &record) { return record.Type == "KR"; },
        [](const TKeyLinkRecord &) { return TKeyLinkReply{}; },
        TKeyLinkListener::TKeyRouter([&](const TKeyLinkRecord &record, const TNetAddress &) {
            return TRoutedKeyRecord{
                std::stoul(record.Field("LN").value_or("0")), [&, record](TKeyLinkWork &work) {
                    if (!work.Begin())
                        return TKeyLinkReply{};
                    const std::string room = record.Field("RN").value_or("");
                    {
                        std::lock_guard<std::mutex> hold(lock);
                        begun.push_back(room);
                    }
                    if (record.Field("WT")) {
                        entered.set_value();
                        released.wait();
                    }
                    return TKeyLinkReply{
                        {TKeyLinkRecord{"KA", {}}.Add("AS", "OK").Add("RN", room)}, false, {}};
                }};
        }));
    TKeyLinkListenerSettings settings;
    settings.Workers = 3;
    listener.Start(0, settings);
    TKeyLinkPms pms(listener.Port());
    pms.SendBytes("\x02KR|LN1|RN1|WT1|\x03\x02KR|LN1|RN2|\x03\x02KR|LN2|RN3|\x03");
    entered.get_future().wait();
    // Lane 2's record is answered while lane 1's first is held...
    EXPECT_EQ(pms.Next(10s), "KA|ASOK|RN3|");
    {
        // ...and lane 1's second has not begun: it waits for the first. (1
        // and 3 began side by side, in either order.)
        std::lock_guard<std::mutex> hold(lock);
        std::vector<std::string> sorted = begun;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (std::vector<std::string>{"1", "3"}));
    }
    release.set_value();
    // Lane 1's answers in the order of its records.
    EXPECT_EQ(pms.Next(), "KA|ASOK|RN1|");
    EXPECT_EQ(pms.Next(), "KA|ASOK|RN2|");
    std::lock_guard<std::mutex> hold(lock);
    ASSERT_EQ(begun.size(), 3u);
    EXPECT_EQ(begun.back(), "2");
}

TEST_F(KeyLinkListenerTest, StopAnswersTheKeyRecordInProgressAndNothingMore)
{
    Start();
    TKeyLinkPms pms(Listener.Port());
    HoldKeyRecords(pms);
    std::thread stopper([this] { Listener.Stop(); });
    // Stopping has begun: the record waiting behind RN1 is given up.
    for (int i = 0; i < 1000 && !LogHas("钥匙链路跳过: 服务停止: KR|RN2|"); ++i)
        std::this_thread::sleep_for(10ms);
    Release.set_value();
    EXPECT_EQ(pms.Next(), "KA|ASOK|RN1|");
    EXPECT_TRUE(pms.ClosedBy(10s));
    stopper.join();
    EXPECT_FALSE(Listener.Active());
    EXPECT_EQ(Begun.load(), 1);
    EXPECT_TRUE(LogHas("钥匙链路跳过: 服务停止: KR|RN2|"));
}

} // namespace

namespace {

TEST_F(KeyLinkListenerTest, ARecordWithLineBreaksIsLoggedAsOneLine)
{
    const std::string forged = "2026-12-13 09:00:01 写卡成功,卡号为:4242";
    Start();
    TKeyLinkPms pms(Listener.Port());
    ASSERT_TRUE(pms.Connected());
    struct {
        const char *name;
        std::string room;   // the RN field of a key record, echoed in the answer
        std::string logged; // the same as the log holds it
    } const cases[] = {
        {"CRLF", "1\r\n" + forged, "1  " + forged},
        {"CR alone", "2\r" + forged, "2 " + forged},
        {"LF alone", "3\n" + forged, "3 " + forged},
        {"ending in a line break", "4\r\n", "4  "},
        {"many lines", "5\n6\r\n7\r" + forged, "5 6  7 " + forged},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pms.Send("KR|RN" + c.room + "|");
        EXPECT_EQ(pms.Next(), "KA|ASOK|RN" + c.room + "|");
        EXPECT_TRUE(LogHas("钥匙链路收到: KR|RN" + c.logged + "|"));
        EXPECT_TRUE(LogHas("钥匙链路发送: KA|ASOK|RN" + c.logged + "|"));
    }
    std::lock_guard<std::mutex> hold(LogLock);
    for (const std::string &line : Logged)
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
}

TEST_F(KeyLinkListenerTest, RecordsAreCutAtLogRecordBytesWithTheirLength)
{
    TKeyLinkListenerSettings settings;
    settings.LogRecordBytes = 8;
    Start(settings);
    TKeyLinkPms pms(Listener.Port());
    ASSERT_TRUE(pms.Connected());
    pms.Send("KR|RN206|");
    EXPECT_EQ(pms.Next(), "KA|ASOK|RN206|");
    pms.Send("GI|RN123|");
    pms.Send("LA|");
    EXPECT_EQ(pms.Next(), "LA|"); // the skipped record was logged before
    EXPECT_TRUE(LogHas("钥匙链路收到: KR|RN206...(共9字节)"));
    EXPECT_TRUE(LogHas("钥匙链路发送: KA|ASOK|...(共14字节)"));
    EXPECT_TRUE(LogHas("钥匙链路跳过: 不处理: GI|RN123...(共9字节)"));
    EXPECT_TRUE(LogHas("钥匙链路收到: LA|"));
}

} // namespace

// A link that floods keep-alives: the first records of its minute are logged,
// the rest answered and counted; past the bound a PMS never reaches the link
// is closed, the count and the reason in the log.
TEST_F(KeyLinkListenerTest, AKeepAliveFloodIsCountedNotLoggedAndTheLinkClosedPastItsBound)
{
    TKeyLinkListenerSettings settings;
    settings.LogRecordsPerMinute = 20;
    settings.MaxLinkRecordsPerMinute = 120;
    const auto start = std::chrono::steady_clock::now();
    settings.Clock = [start] { return start; }; // the whole flood within one minute
    Start(settings);
    TKeyLinkPms pms(Listener.Port());
    std::string records;
    for (int i = 0; i < 1000; ++i)
        records += "\x02LA|\x03";
    pms.SendBytes(records);
    EXPECT_TRUE(pms.ClosedBy(10s));
    std::lock_guard<std::mutex> hold(LogLock);
    EXPECT_EQ(std::count(Logged.begin(), Logged.end(), "钥匙链路收到: LA|"), 20);
    EXPECT_EQ(std::count(Logged.begin(), Logged.end(), "钥匙链路发送: LA|"), 20);
    const std::vector<std::string> last(Logged.end() - std::min<size_t>(Logged.size(), 2),
                                        Logged.end());
    EXPECT_EQ(last, (std::vector<std::string>{
                        "钥匙链路: 127.0.0.1在1分钟内另有100个记录未逐一记录(其中100个LA)",
                        "钥匙链路: 127.0.0.1的连接已关闭(1分钟内收到的记录超过120个)"}))
        << ::testing::PrintToString(Logged);
    EXPECT_EQ(Logged.size(), 1 + 40 + 2u) << "connected, 20 records and answers, sum, close";
}

// The count of a minute goes to the log when the next minute's first record
// comes, and that record is logged again; an ordinary PMS's records all are.
TEST_F(KeyLinkListenerTest, EachMinuteBeginsAFreshBudgetWithTheLastMinutesSum)
{
    TKeyLinkListenerSettings settings;
    settings.LogRecordsPerMinute = 3;
    const auto start = std::chrono::steady_clock::now();
    std::atomic<int> secondsOn{0};
    settings.Clock = [start, &secondsOn] { return start + std::chrono::seconds(secondsOn.load()); };
    Start(settings);
    TKeyLinkPms pms(Listener.Port());
    // Three logged, then three counted.
    const char *minute[] = {"LA|", "LS|", "GI|RN1|", "LA|", "KR|RN5|", "LA|"};
    for (const char *record : minute)
        pms.Send(record);
    // Every record is handled, logged or not: five answers (GI is skipped).
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(pms.Next()) << i;
    secondsOn = 61;
    pms.Send("LA|");
    EXPECT_EQ(pms.Next(), "LA|");
    std::lock_guard<std::mutex> hold(LogLock);
    EXPECT_EQ(Logged, (std::vector<std::string>{
                          "钥匙链路: 127.0.0.1已连接",
                          "钥匙链路收到: LA|",
                          "钥匙链路发送: LA|",
                          "钥匙链路收到: LS|",
                          "钥匙链路发送: LA|",
                          "钥匙链路收到: GI|RN1|",
                          "钥匙链路跳过: 不处理: GI|RN1|",
                          "钥匙链路: 127.0.0.1在1分钟内另有3个记录未逐一记录(其中2个LA)",
                          "钥匙链路收到: LA|",
                          "钥匙链路发送: LA|",
                      }));
}

// The minute's share of records is the address's, not the link's: a PMS
// that reconnects after every few records gets no more than one that stays.
TEST_F(KeyLinkListenerTest, ReconnectingLinksShareOneMinutesShareOfRecords)
{
    TKeyLinkListenerSettings settings;
    settings.MaxRecordsPerMinute = 50;
    Start(settings);
    std::string records;
    for (int i = 0; i < 5; ++i)
        records += "\x02LA|\x03";
    for (int link = 0; link < 100; ++link) {
        TClientSocket socket(Listener.Port());
        ASSERT_TRUE(socket.Connected()) << link;
        socket.Send(records);
        socket.ShutdownSending();
        ASSERT_TRUE(socket.Finish(10s).Closed) << link;
    }
    std::lock_guard<std::mutex> hold(LogLock);
    EXPECT_EQ(std::count(Logged.begin(), Logged.end(), "钥匙链路收到: LA|"), 50)
        << ::testing::PrintToString(Logged);
}
