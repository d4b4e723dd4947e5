// The pace of every real wait on the encoder: the sleeps between exchanges,
// the read and write time-outs of a port, the connection and negotiation
// time-outs of a serial server. The shipped library waits the encoder's own
// times. The build for tests (en24_core_fast, libEN24_C1.so in bin/fast/)
// defines EN24_TIME_SCALE, and each of those waits is divided by it, so the
// suite drives the same code at a fraction of the encoder's pace; the times
// the core asks for (Clock::SleepMs(2000)) stay the encoder's.
#pragma once

#ifndef EN24_TIME_SCALE
#define EN24_TIME_SCALE 1
#endif

namespace en24 {
// Internal linkage: the shipped and the scaled build never share a definition.
namespace {

constexpr int kTimeScale = EN24_TIME_SCALE;
static_assert(kTimeScale >= 1, "EN24_TIME_SCALE divides every wait");

// A wait (a duration, or milliseconds as a number) at the build's pace.
template <typename Wait>
constexpr Wait Paced(Wait wait)
{
    return static_cast<Wait>(wait / kTimeScale);
}

} // namespace
} // namespace en24
