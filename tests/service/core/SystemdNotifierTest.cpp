// What the service tells systemd, on a notifier whose messages the test
// keeps: the watchdog kept only while every I/O loop beats, the status line
// sent when it changes, nothing at all without a notify socket.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SystemdNotifierUnit.h"

using namespace std::chrono_literals;

namespace {

// Records every message the notifier would send to systemd, so the tests can compare them as a
// list. Notifier is declared after Sent and Summary, so both already exist when its constructor
// takes the callbacks that use them.
struct TRecordedNotifier {
    explicit TRecordedNotifier(std::chrono::microseconds watchdog, bool notifying = true)
        : Notifier(notifying, watchdog,
                   [this](const std::string &message) { Sent.push_back(message); })
    {
        // The summary is read through this hook each time, so a test changes what the notifier
        // reports just by assigning Summary between calls.
        Notifier.Summary = [this] { return Summary; };
    }
    std::vector<std::string> Sent;
    std::string Summary = "0 cards today";
    TSystemdNotifier Notifier;
};

using TMessages = std::vector<std::string>;

} // namespace

TEST(SystemdNotifier, BeatsAtHalfTheWatchdogOrOnceAMinuteForTheStatusAndNotAtAllUnasked)
{
    // With a 200000 µs watchdog, beats come at half of it: 100 ms.
    EXPECT_EQ(TRecordedNotifier(200000us).Notifier.BeatPeriod(), 100ms);
    // With no watchdog, a beat still comes once a minute, so that a changed summary reaches the
    // status line.
    EXPECT_EQ(TRecordedNotifier(0us).Notifier.BeatPeriod(), 1min);
    // When not notifying, the period is zero: no beats are asked for at all.
    EXPECT_EQ(TRecordedNotifier(200000us, false).Notifier.BeatPeriod(), 0ms);
}

TEST(SystemdNotifier, KeepsTheWatchdogOnlyWhileEveryLoopBeats)
{
    // Each LoopBeat call registers one more loop, and each loop gets its own beat function.
    TRecordedNotifier recorded(200000us);
    const std::function<void()> doorLoop = recorded.Notifier.LoopBeat();
    const std::function<void()> keyLinkLoop = recorded.Notifier.LoopBeat();
    // Three beats from one loop send nothing, because the other registered loop has not beaten
    // yet.
    doorLoop();
    doorLoop();
    doorLoop();
    // The key link's loop hangs: no ping however often the other beats.
    EXPECT_EQ(recorded.Sent, TMessages{});
    // Once both loops have beaten, one ping goes out, and the round starts again: each loop must
    // beat anew before the next ping.
    keyLinkLoop();
    EXPECT_EQ(recorded.Sent, TMessages{"WATCHDOG=1"});
    keyLinkLoop();
    doorLoop();
    EXPECT_EQ(recorded.Sent, (TMessages{"WATCHDOG=1", "WATCHDOG=1"}));
}

TEST(SystemdNotifier, SaysReadyWithItsStatusThenEachChangeOnce)
{
    TRecordedNotifier recorded(200000us);
    const std::function<void()> loop = recorded.Notifier.LoopBeat();
    // Before the service is ready its cards are not shown.
    recorded.Notifier.StatusChanged();
    loop();
    EXPECT_EQ(recorded.Sent, TMessages{"WATCHDOG=1"});
    recorded.Sent.clear();

    // Ready sends READY=1 and the first status in one message: the given text, "; ", then the
    // summary.
    recorded.Notifier.Ready("listening on 8886");
    // The summary is the same as the one last sent, so this sends nothing.
    recorded.Notifier.StatusChanged(); // nothing new
    recorded.Summary = "1 card today";
    recorded.Notifier.StatusChanged();
    // The second call sees no change from the status just sent, so it sends nothing.
    recorded.Notifier.StatusChanged();
    // A new day seen at a beat, without a card.
    recorded.Summary = "0 cards today";
    // The beat sends its ping first, then the status that changed since the last one.
    loop();
    recorded.Notifier.Stopping();
    EXPECT_EQ(recorded.Sent, (TMessages{"READY=1\nSTATUS=listening on 8886; 0 cards today",
                                        "STATUS=listening on 8886; 1 card today", "WATCHDOG=1",
                                        "STATUS=listening on 8886; 0 cards today", "STOPPING=1"}));
}

TEST(SystemdNotifier, ShowsOnlyThePortsWithoutCardsAndANewDayWithoutAWatchdog)
{
    TRecordedNotifier recorded(0us);
    // With no summary hook, the status is the Ready text alone.
    recorded.Notifier.Summary = nullptr; // police or member card mode
    const std::function<void()> loop = recorded.Notifier.LoopBeat();
    recorded.Notifier.Ready("listening on 8885");
    loop();
    EXPECT_EQ(recorded.Sent, TMessages{"READY=1\nSTATUS=listening on 8885"});

    TRecordedNotifier cards(0us);
    const std::function<void()> doorLoop = cards.Notifier.LoopBeat();
    cards.Notifier.Ready("listening on 8886, key link on 8887");
    cards.Summary = "0 cards today; last failure 2026-12-13 23:59 写卡失败 r=-86";
    // With no watchdog, a beat sends no ping but still sends a changed status.
    doorLoop();
    EXPECT_EQ(cards.Sent,
              (TMessages{"READY=1\nSTATUS=listening on 8886, key link on 8887; 0 cards today",
                         "STATUS=listening on 8886, key link on 8887; 0 cards today; last "
                         "failure 2026-12-13 23:59 写卡失败 r=-86"}));
}

TEST(SystemdNotifier, AFailedStartSaysWhyOnOneLineAndNeverReady)
{
    TRecordedNotifier recorded(200000us);
    // Only the text before the first line break becomes the status, and no READY=1 is sent.
    recorded.Notifier.Failed("Could not listen on port 8886: Address already in use\nmore");
    EXPECT_EQ(recorded.Sent,
              TMessages{"STATUS=Could not listen on port 8886: Address already in use"});
}

TEST(SystemdNotifier, SaysNothingWithoutANotifySocket)
{
    // Not notifying: every call below must send nothing.
    TRecordedNotifier recorded(200000us, false);
    const std::function<void()> loop = recorded.Notifier.LoopBeat();
    recorded.Notifier.Ready("listening on 8886");
    loop();
    recorded.Notifier.StatusChanged();
    recorded.Notifier.Stopping();
    recorded.Notifier.Failed("Could not listen on port 8886: Address already in use");
    EXPECT_EQ(recorded.Sent, TMessages{});
}
