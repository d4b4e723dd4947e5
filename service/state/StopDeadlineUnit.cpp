/*
 * Keeps the stop deadline as one atomic tick count, where the clock's largest duration means no
 * stop has begun. Begin sets it once, and Stopping, Passed, Bound and NextLook only read it, so
 * none of them needs a lock.
 */
#include "StopDeadlineUnit.h"

#include <algorithm>

void TStopDeadline::Begin(std::chrono::milliseconds within)
{
    const TClock::rep deadline = (TClock::now() + within).time_since_epoch().count();
    TClock::rep unset = TClock::duration::max().count();
    Deadline_.compare_exchange_strong(unset, deadline);
}

bool TStopDeadline::Stopping() const
{
    return Deadline_.load() != TClock::duration::max().count();
}

// Before a stop, Bound returns time_point::max, which now never reaches, so Passed is false.
bool TStopDeadline::Passed() const { return TClock::now() >= Bound(TClock::time_point::max()); }

TStopDeadline::TClock::time_point TStopDeadline::Bound(TClock::time_point end) const
{
    return std::min(end, TClock::time_point(TClock::duration(Deadline_.load())));
}

TStopDeadline::TClock::time_point TStopDeadline::NextLook(TClock::time_point end) const
{
    return std::min(Bound(end), TClock::now() + LookPeriod);
}
