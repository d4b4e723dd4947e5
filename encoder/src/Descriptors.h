// The descriptors behind the POSIX ports (a serial device, a socket): waiting
// on them until a deadline, one deadline for a whole call so that a slow
// trickle of bytes cannot stretch a wait beyond it, and keeping them above 0.
#pragma once

#include <chrono>
#include <cstddef>

#include <poll.h>

namespace en24 {

using SteadyClock = std::chrono::steady_clock;

// A handle is > 0: a descriptor 0 (standard input was closed) is moved to the
// lowest free number above it. Returns the descriptor, or -1 when it could not
// be moved (it is closed then).
int AboveZero(int fd) noexcept;

// Waits for events on fd until deadline. Returns the revents (0 at the
// deadline), or -1 when poll itself failed.
int WaitUntil(int fd, short events, SteadyClock::time_point deadline) noexcept;

// The read loop of a port: take(got) adds what is waiting now after the got
// bytes collected so far and says how many it added (0: nothing waiting, -1:
// the port failed); between takes it waits for fd to become readable, until
// the deadline. Returns the bytes collected (fewer than count when the
// deadline passed), or -1.
template <typename Take>
int CollectUntil(int fd, SteadyClock::time_point deadline, size_t count, Take take)
{
    size_t got = 0;
    while (got < count) {
        const int added = take(got);
        if (added < 0)
            return -1;
        if (added > 0) {
            got += static_cast<size_t>(added);
            continue;
        }
        const int events = WaitUntil(fd, POLLIN, deadline);
        if (events < 0 || (events & POLLNVAL) != 0)
            return -1;
        if (events == 0)
            break;
        // POLLIN, POLLHUP or POLLERR: the next take gives the bytes or the failure.
    }
    return static_cast<int>(got);
}

} // namespace en24
