// The encoder's serial port on Windows. The port handle the exports hand out
// is the Windows handle as a 32-bit integer (Windows keeps handle values
// within 32 bits, so 32- and 64-bit programs can pass them to each other);
// the exports use only those in the table of open handles (OpenHandles.h).
#pragma once

#include "EN24_Rules.h"
#include "Port.h"

#include <cstdint>

namespace en24 {

// PortPath (EN24_Rules.h) names the device of COM<portNo>.

// Opens COM<portNo> for the encoder without sharing: 8N1 at baudRate, binary,
// no XON/XOFF, every other line setting left as the driver had it; buffers of
// 1024 bytes; reads that return 10 ms after they start, writes given 400 ms.
// Returns the handle (> 0), or -80 (no such port, or any failure but the
// next), -81 (access denied: held by another program; also a sharing
// violation), -84 (line settings unreadable: not a serial port), -83
// (settings refused, or a speed not above 0). A handle opened before a
// failure is closed.
int32_t OpenWin32Port(int32_t portNo, int32_t baudRate) noexcept;

// 1, or -82.
int32_t CloseWin32Port(int32_t handle) noexcept;

// Port over a handle from OpenWin32Port; only Close closes it.
class Win32Port final : public OwnedPort {
public:
    explicit Win32Port(int32_t handle) : handle_(handle) {}

    // One WriteFile; a frame not all handed over within 400 ms is a failure.
    bool Write(const uint8_t *data, size_t count) override;
    // One ReadFile with the port's 10 ms time-outs.
    int Read(uint8_t *buffer, size_t count) override;
    void PurgeOutput() override;
    void PurgeInput() override;
    // ClearCommError: reads and resets the line error flags; a driver that
    // aborts on errors stops all I/O until they are cleared.
    void ClearErrors() override;
    // CloseWin32Port.
    int32_t Close() noexcept override;

private:
    int32_t handle_;
};

class SystemClock final : public Clock {
public:
    void SleepMs(uint32_t milliseconds) override;
};

} // namespace en24
