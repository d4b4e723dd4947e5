// What NorvikDoorLockd tells systemd when the unit starts it as
// Type=notify: READY=1 once every listener listens, a one-line STATUS= (the
// ports, the day's cards and the last failure), WATCHDOG=1 while every
// listener's I/O loop turns, STOPPING=1 when it is told to stop, and the
// reason a start failed. Without NOTIFY_SOCKET in the environment it sends
// nothing and asks for no beats.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class TSystemdNotifier {
public:
    // One message of the notify protocol, "READY=1\nSTATUS=...".
    using TSend = std::function<void(const std::string &message)>;

    // From the environment, through libsystemd: NOTIFY_SOCKET, and the
    // watchdog's WATCHDOG_USEC when WATCHDOG_PID is unset or this process.
    TSystemdNotifier();
    // As systemd would set it up: notifying or not, the watchdog's interval
    // (0: no watchdog), and how messages are sent.
    TSystemdNotifier(bool notifying, std::chrono::microseconds watchdog, TSend send);
    TSystemdNotifier(const TSystemdNotifier &) = delete;
    TSystemdNotifier &operator=(const TSystemdNotifier &) = delete;

    // The day's cards for the status line (TCardTally::Summary); unset or
    // empty: the line names the ports only. Set before Ready.
    std::function<std::string()> Summary;

    // How often each I/O loop is to beat: half the watchdog's interval, so
    // that a beat may come late without systemd seeing a hang; without a
    // watchdog once a minute, so that the status line's day turns at
    // midnight without a card. 0 when not notifying: no beats.
    std::chrono::milliseconds BeatPeriod() const;
    // The beat of one more I/O loop, to be called on that loop every
    // BeatPeriod. WATCHDOG=1 goes out once every loop has beaten since the
    // last one, so one hung loop stops it; the status line is sent again then
    // when it has changed.
    std::function<void()> LoopBeat();

    // READY=1 with the first status line; listening: its start, e.g.
    // "listening on 8886".
    void Ready(const std::string &listening);
    // After a card operation: STATUS= when the line differs from the last.
    void StatusChanged();
    void Stopping();
    // A start that failed: STATUS= with the reason, and no READY=1.
    void Failed(const std::string &reason);

private:
    void Beat(size_t loop);
    // Sends the status line when it changed since the last; under Lock_.
    void SendStatus();
    std::string StatusLine() const;

    const bool Notifying_;
    const std::chrono::microseconds Watchdog_;
    const TSend Send_;
    std::mutex Lock_;
    std::vector<bool> Beaten_; // by loop, since the last WATCHDOG=1
    bool Ready_ = false;
    std::string Listening_;
    std::string SentStatus_;
};
