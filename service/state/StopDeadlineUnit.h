// The one time by which the service's stop must be over. Set when the stop
// begins (a stop signal, or the windowed program's stop); everything that
// waits on someone else (the shared store's server, a device process, the
// operator changing cards, another request's turn on an encoder) waits at
// most until then, so that the service ends within 5 s of the signal
// whatever the store, a device or an encoder does.
#pragma once

#include <atomic>
#include <chrono>

// Of the 5 s within which the service ends on a stop signal, what the waits
// may take; the second left answers the request being served, closes the
// listeners and the log.
constexpr std::chrono::milliseconds ServiceStopTime{4000};

class TStopDeadline {
public:
    using TClock = std::chrono::steady_clock;

    // A wait that began before the stop looks at the deadline this often.
    static constexpr std::chrono::milliseconds LookPeriod{50};

    // The stop begins now: the deadline is within from now (a test gives a
    // shorter time). A second call keeps the first deadline.
    void Begin(std::chrono::milliseconds within = ServiceStopTime);
    bool Stopping() const;
    // Whether the deadline has come: nothing that waits on someone else
    // begins any more.
    bool Passed() const;
    // The earlier of end and the deadline (end while not stopping).
    TClock::time_point Bound(TClock::time_point end) const;
    // Until when a wait that should end at end may wait before it looks
    // again: the bound, or LookPeriod from now when that is sooner.
    TClock::time_point NextLook(TClock::time_point end) const;

private:
    // The deadline's time since the clock's epoch; the largest value while
    // not stopping.
    std::atomic<TClock::rep> Deadline_{TClock::duration::max().count()};
};
