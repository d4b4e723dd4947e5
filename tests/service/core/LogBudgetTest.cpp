// The listener's budget of lines about clients it turns away: a few a minute
// are written, the rest counted in one summary line a minute, however many
// addresses a flood comes from.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "LogBudgetUnit.h"
#include "ServiceTestSupport.h"
#include "XmlListenerUnit.h"

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Dereferences the parse result without checking it, so only valid address literals may be passed.
TNetAddress Address(const std::string &text) { return *TNetAddress::Parse(text); }

// The lines a listener logged, for a test thread to wait on.
class TLogLines {
public:
    void Add(const std::string &line)
    {
        std::lock_guard<std::mutex> hold(Lock_);
        Lines_.push_back(line);
        // Notifies while holding the lock, so a waiter in WaitFor rechecks with the new line
        // already in Lines_.
        Changed_.notify_all();
    }
    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> hold(Lock_);
        return Lines_;
    }
    // Waits until a line begins with prefix; false when wait passed first.
    bool WaitFor(const std::string &prefix, std::chrono::milliseconds wait = 10s)
    {
        std::unique_lock<std::mutex> hold(Lock_);
        // The predicate is checked first, again on each notification and again on spurious
        // wakeups. It returns false only when the wait ends with no matching line.
        return Changed_.wait_for(hold, wait, [&] {
            return std::any_of(Lines_.begin(), Lines_.end(),
                               [&](const std::string &line) { return line.starts_with(prefix); });
        });
    }

private:
    // Mutable so that the const Lines() can lock it.
    mutable std::mutex Lock_;
    std::condition_variable Changed_;
    std::vector<std::string> Lines_;
};

size_t CountBeginning(const std::vector<std::string> &lines, const std::string &prefix)
{
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string &line) { return line.starts_with(prefix); });
}

} // namespace

TEST(LogBudget, WritesAFewLinesAMinuteThenCountsAndSumsUp)
{
    std::vector<std::string> log;
    // Three lines a minute may be written. Summaries go to the sink as they happen; due lines are
    // left to the caller to write.
    TLogBudget budget(3, [&log](const std::string &line) { log.push_back(line); });
    const TClock::time_point start{};
    using TKind = TLogBudget::TKind;
    struct {
        const char *what;
        TKind kind;
        const char *client;
        std::chrono::seconds at; // after start
        bool due;                // the line may be written
    } steps[] = {
        {"first client", TKind::Connection, "10.0.0.1", 0s, true},
        {"the same client again: once a minute", TKind::Connection, "10.0.0.1", 1s, false},
        {"the same client asking: still once a minute", TKind::Request, "10.0.0.1", 2s, false},
        {"second client", TKind::Connection, "10.0.0.2", 3s, true},
        {"third client, the last line of the budget", TKind::Request, "10.0.0.3", 4s, true},
        {"fourth client: counted", TKind::Connection, "10.0.0.4", 5s, false},
        {"fourth client again: counted again", TKind::Connection, "10.0.0.4", 6s, false},
        {"the first client again: counted", TKind::Connection, "10.0.0.1", 7s, false},
        {"a request of a fifth client: counted apart", TKind::Request, "10.0.0.5", 8s, false},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(budget.Due(step.kind, Address(step.client), start + step.at), step.due);
    }
    // Due itself writes nothing while the minute lasts; the only lines in the sink are summaries.
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(budget.Counting());
    // The minute is measured from the first Due at start, so 59 s is still inside it and 60 s ends
    // it.
    budget.Tick(start + 59s);
    EXPECT_TRUE(log.empty()) << "the minute is not over";
    budget.Tick(start + 60s);
    EXPECT_EQ(log, (std::vector<std::string>{"拒绝连接: 1分钟内来自2个地址的3个连接未逐一记录",
                                             "拒绝请求: 1分钟内来自1个地址的1个请求未逐一记录"}));
    EXPECT_FALSE(budget.Counting());
    // A new minute, a new budget: the client last logged 60 s ago is due again.
    EXPECT_TRUE(budget.Due(TKind::Connection, Address("10.0.0.1"), start + 61s));
    // Flush writes a summary only when something was counted since the last one.
    budget.Flush();
    EXPECT_EQ(log.size(), 2u) << "nothing counted, no summary";
}

TEST(LogBudget, ASummaryComesWithTheFirstTurnAwayAfterTheMinute)
{
    std::vector<std::string> log;
    TLogBudget budget(1, [&log](const std::string &line) { log.push_back(line); });
    const TClock::time_point start{};
    using TKind = TLogBudget::TKind;
    EXPECT_TRUE(budget.Due(TKind::Connection, Address("10.0.0.1"), start));
    EXPECT_FALSE(budget.Due(TKind::Connection, Address("10.0.0.2"), start + 1s));
    // Without any Tick, a Due at 70 s first writes the previous minute's summary and then opens a
    // new budget, in which this client is due.
    EXPECT_TRUE(budget.Due(TKind::Connection, Address("10.0.0.3"), start + 70s));
    EXPECT_EQ(log, (std::vector<std::string>{"拒绝连接: 1分钟内来自1个地址的1个连接未逐一记录"}));
}

TEST(LogBudget, AddressesBeyondTheCountedAreSaidAsMore)
{
    std::vector<std::string> log;
    // A budget of zero: every turn-away is counted and none is due.
    TLogBudget budget(0, [&log](const std::string &line) { log.push_back(line); });
    const TClock::time_point start{};
    const size_t addresses = TLogBudget::MaxCountedAddresses + 5;
    for (size_t i = 0; i < addresses; ++i) {
        // Spreads i over the last three octets, so every address is distinct. For example, i = 300
        // gives 10.0.1.44.
        const std::string text = "10." + std::to_string(i >> 16) + "." +
                                 std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255);
        ASSERT_FALSE(budget.Due(TLogBudget::TKind::Connection, Address(text), start));
    }
    budget.Flush();
    // Distinct addresses stop being counted at MaxCountedAddresses and are reported as that many
    // or more, while the connection count stays exact.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "拒绝连接: 1分钟内来自" + std::to_string(TLogBudget::MaxCountedAddresses) +
                       "个以上地址的" + std::to_string(addresses) + "个连接未逐一记录"}));
}

// 2000 addresses knock on a listener that allows one: the log holds the
// budget's lines and, once the minute is over, one summary with the rest.
TEST(LogBudget, AFloodFromTwoThousandAddressesLeavesABoundedLog)
{
    TLogLines lines;
    // Atomic because the listener's thread reads the clock while the test thread moves it.
    std::atomic<int64_t> secondsOn{0};
    const TClock::time_point start = TClock::now();
    TListenerSettings settings;
    settings.AllowedClients = ParseAddressRanges("127.0.0.1");
    settings.Log = [&lines](const std::string &line) { lines.Add(line); };
    settings.LogLinesPerMinute = 20;
    settings.Clock = [&] { return start + std::chrono::seconds(secondsOn.load()); };
    TXmlListener listener([](const std::string &, TRequestContext &) -> std::optional<std::string> {
        return std::nullopt;
    });
    listener.Start(0, settings);

    const int floodAddresses = 2000;
    for (int i = 0; i < floodAddresses; ++i) {
        const std::string from =
            "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
        TClientSocket client(listener.Port(), from);
        ASSERT_TRUE(client.Connected()) << from;
        // Each turned-away client sees its connection closed by the listener.
        ASSERT_TRUE(client.Finish(10s).Closed) << from;
    }
    const std::vector<std::string> during = lines.Lines();
    // Twenty clients are logged one by one, and the other 1980 are counted for the summary.
    EXPECT_EQ(CountBeginning(during, "拒绝连接: 127.0."), 20u);
    EXPECT_EQ(during.size(), 20u);
    EXPECT_EQ(during.front(), "拒绝连接: 127.0.1.1不在AllowedClients之内");

    secondsOn = 60;
    // No client arrives after the clock moves, so the summary appears only when the listener
    // itself notices the minute is over; the test waits for it.
    ASSERT_TRUE(lines.WaitFor("拒绝连接: 1分钟内"));
    const std::vector<std::string> after = lines.Lines();
    EXPECT_EQ(after.size(), 21u);
    EXPECT_EQ(after.back(), "拒绝连接: 1分钟内来自1980个地址的1980个连接未逐一记录");

    // The next minute's budget: a client turned away is logged again.
    TClientSocket again(listener.Port(), "127.0.1.1");
    ASSERT_TRUE(again.Finish(10s).Closed);
    listener.Stop();
    const std::vector<std::string> last = lines.Lines();
    ASSERT_EQ(last.size(), 22u);
    EXPECT_EQ(last.back(), "拒绝连接: 127.0.1.1不在AllowedClients之内");
}

// What is counted when the listener stops before the minute is over is
// summed up then, not lost.
TEST(LogBudget, StoppingWritesTheSummaryOfTheMinuteSoFar)
{
    TLogLines lines;
    TListenerSettings settings;
    settings.AllowedClients = ParseAddressRanges("127.0.0.1");
    settings.Log = [&lines](const std::string &line) { lines.Add(line); };
    settings.LogLinesPerMinute = 1;
    TXmlListener listener([](const std::string &, TRequestContext &) -> std::optional<std::string> {
        return std::nullopt;
    });
    listener.Start(0, settings);
    for (const char *from : {"127.0.0.2", "127.0.0.3", "127.0.0.3", "127.0.0.4"}) {
        TClientSocket client(listener.Port(), from);
        ASSERT_TRUE(client.Finish(10s).Closed) << from;
    }
    // Stop writes the summary of the unfinished minute.
    listener.Stop();
    EXPECT_EQ(lines.Lines(), (std::vector<std::string>{
                                 "拒绝连接: 127.0.0.2不在AllowedClients之内",
                                 "拒绝连接: 1分钟内来自2个地址的3个连接未逐一记录"}));
}
