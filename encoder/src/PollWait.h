// Waiting on a descriptor until a deadline: one deadline for a whole call, so
// a slow trickle of bytes cannot stretch a wait beyond it.
#pragma once

#include <chrono>

namespace en24 {

using SteadyClock = std::chrono::steady_clock;

// Waits for events on fd until deadline. Returns the revents (0 at the
// deadline), or -1 when poll itself failed.
int WaitUntil(int fd, short events, SteadyClock::time_point deadline) noexcept;

} // namespace en24
