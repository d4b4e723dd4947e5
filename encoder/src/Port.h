// The library's only way to the operating system: one open encoder port and
// a clock. The exports wrap a real port (a serial device, or a serial server
// on the network) and the system clock; tests hand in a scripted fake port
// and a manual clock, so every wait is virtual.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "EN24_C1.h"

namespace en24 {

// The encoder's time-outs: a read returns about 10 ms after it starts with
// whatever arrived; a frame that cannot be handed over within 400 ms is a
// failed write.
inline constexpr std::chrono::milliseconds kReadTimeout{10};
inline constexpr std::chrono::milliseconds kWriteTimeout{400};

class Port {
public:
    virtual ~Port() = default;

    // One write call of the whole buffer. False when the call itself failed
    // or the bytes could not all be handed over within the write time-out.
    virtual bool Write(const uint8_t *data, size_t count) = 0;

    // One read call: returns as soon as count bytes arrived, else about 10 ms
    // after the call started (one deadline for the whole call, not per byte)
    // with whatever arrived, possibly nothing. Returns the number of bytes
    // read (0 to count), or -1 when the call itself failed; a device that hung
    // up is a failed call, never "nothing yet".
    virtual int Read(uint8_t *buffer, size_t count) = 0;

    // Drop what is waiting to go out / what has come in.
    virtual void PurgeOutput() = 0;
    virtual void PurgeInput() = 0;

    // Read and reset the port's error state so that I/O can go on.
    virtual void ClearErrors() = 0;
};

// A port this library opened and hands out by its handle. Only Close gives it
// up; the object itself closes nothing when it goes.
class OwnedPort : public Port {
public:
    // 1, or -82 when the system reports a failure.
    virtual int32_t Close() noexcept = 0;
};

// Gives port the object of DevicePort over a handle the platform has just
// opened, and returns the handle; a result code (handle not above 0) is
// returned as it is. Without memory for the object the device is closed and
// the result is -80.
template <typename DevicePort>
int32_t AdoptDevice(int32_t handle, std::unique_ptr<OwnedPort> &port) noexcept
{
    if (handle <= 0)
        return handle;
    port.reset(new (std::nothrow) DevicePort(handle));
    if (!port) {
        (void)DevicePort(handle).Close();
        return EN24_ERR_OPEN;
    }
    return handle;
}

class Clock {
public:
    virtual ~Clock() = default;
    virtual void SleepMs(uint32_t milliseconds) = 0;
};

} // namespace en24
