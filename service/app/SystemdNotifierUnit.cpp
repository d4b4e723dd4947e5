/*
 * Every message goes out through one send function: the default constructor wires it to sd_notify,
 * the other takes any sink. Each public call does nothing when not notifying. Beat, Ready and
 * StatusChanged share Beaten_, Ready_, Listening_ and SentStatus_ under Lock_. The status line is
 * sent again only after Ready has run, and only when it differs from the last one sent.
 */
#include "SystemdNotifierUnit.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include <systemd/sd-daemon.h>

namespace {

bool NotifySocketSet()
{
    const char *socket = std::getenv("NOTIFY_SOCKET");
    return socket != nullptr && *socket != '\0';
}

// With 0, sd_watchdog_enabled leaves the watchdog variables in the environment; a return of 0 (no
// watchdog) or a negative error both give an interval of 0.
std::chrono::microseconds WatchdogInterval()
{
    uint64_t usec = 0;
    return sd_watchdog_enabled(0, &usec) > 0 ? std::chrono::microseconds(usec)
                                             : std::chrono::microseconds(0);
}

// A status line is one line: a reason that spans several keeps its first.
std::string OneLine(const std::string &text) { return text.substr(0, text.find('\n')); }

} // namespace

TSystemdNotifier::TSystemdNotifier()
    : TSystemdNotifier(NotifySocketSet(), WatchdogInterval(),
                       [](const std::string &message) { sd_notify(0, message.c_str()); })
{
}

// Watchdog_ is forced to 0 when not notifying, so no watchdog beat is ever asked for or sent then.
TSystemdNotifier::TSystemdNotifier(bool notifying, std::chrono::microseconds watchdog, TSend send)
    : Notifying_(notifying), Watchdog_(notifying ? watchdog : std::chrono::microseconds(0)),
      Send_(std::move(send))
{
}

std::chrono::milliseconds TSystemdNotifier::BeatPeriod() const
{
    if (!Notifying_)
        return std::chrono::milliseconds(0);
    if (Watchdog_.count() == 0)
        return std::chrono::minutes(1);
    // For example, a WATCHDOG_USEC of 30000000 gives 15000 ms. Any interval under 2000 us halves
    // to under 1 ms, casts down to 0 and is raised to 1 ms.
    return std::max(std::chrono::milliseconds(1),
                    std::chrono::duration_cast<std::chrono::milliseconds>(Watchdog_ / 2));
}

std::function<void()> TSystemdNotifier::LoopBeat()
{
    std::lock_guard<std::mutex> hold(Lock_);
    // The loop's index is its place in Beaten_. A loop added later starts unbeaten, so the next
    // WATCHDOG=1 waits for it too.
    const size_t loop = Beaten_.size();
    Beaten_.push_back(false);
    // The beat captures this, so it must not be called after the notifier is gone.
    return [this, loop] { Beat(loop); };
}

void TSystemdNotifier::Beat(size_t loop)
{
    if (!Notifying_)
        return;
    std::lock_guard<std::mutex> hold(Lock_);
    Beaten_.at(loop) = true;
    // With three loops, beats from loops 0 and 2 only mark them; loop 1's beat completes the
    // round, clears all three and sends.
    if (!std::all_of(Beaten_.begin(), Beaten_.end(), [](bool beaten) { return beaten; }))
        return;
    std::fill(Beaten_.begin(), Beaten_.end(), false);
    if (Watchdog_.count() > 0)
        Send_("WATCHDOG=1");
    if (Ready_)
        SendStatus();
}

void TSystemdNotifier::Ready(const std::string &listening)
{
    if (!Notifying_)
        return;
    std::lock_guard<std::mutex> hold(Lock_);
    Ready_ = true;
    Listening_ = listening;
    // Recording the line here means a later SendStatus with the same line sends nothing.
    SentStatus_ = StatusLine();
    Send_("READY=1\nSTATUS=" + SentStatus_);
}

void TSystemdNotifier::StatusChanged()
{
    if (!Notifying_)
        return;
    std::lock_guard<std::mutex> hold(Lock_);
    if (Ready_)
        SendStatus();
}

void TSystemdNotifier::Stopping()
{
    if (Notifying_)
        Send_("STOPPING=1");
}

void TSystemdNotifier::Failed(const std::string &reason)
{
    if (Notifying_)
        Send_("STATUS=" + OneLine(reason));
}

void TSystemdNotifier::SendStatus()
{
    const std::string line = StatusLine();
    if (line == SentStatus_)
        return;
    SentStatus_ = line;
    Send_("STATUS=" + line);
}

std::string TSystemdNotifier::StatusLine() const
{
    const std::string summary = Summary ? Summary() : std::string();
    return summary.empty() ? Listening_ : Listening_ + "; " + summary;
}
