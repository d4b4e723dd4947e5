// How the exports reach the port behind a handle: the serial port for a
// handle that OpenPort handed out and ClosePort has not taken back, else a
// port that was never opened, so a foreign descriptor is never read, written
// or closed. The one place that ties the exports to the platform's serial
// port (SystemPort.h, picked by the build).
#pragma once

#include <cstdint>

#include "EN24_C1.h"
#include "OpenHandles.h"
#include "SystemPort.h"

namespace en24 {

inline int32_t OpenRegisteredPort(int32_t portNo, int32_t baudRate) noexcept
{
    const int32_t handle = OpenSystemPort(portNo, baudRate);
    if (handle > 0 && !AddOpenHandle(handle)) {
        (void)CloseSystemPort(handle);
        return EN24_ERR_OPEN;
    }
    return handle;
}

// Taken out of the table before it is closed, so the descriptor number the
// system hands out next is never found in the table while another port has it.
inline int32_t CloseRegisteredPort(int32_t handle) noexcept
{
    if (!TakeOpenHandle(handle))
        return EN24_ERR_CLOSE;
    return CloseSystemPort(handle);
}

// Runs operation(Port &, Clock &) on the port behind handle.
template <typename Operation>
int32_t OnPort(int32_t handle, Operation operation)
{
    if (!IsOpenHandle(handle)) {
        UnopenedPort port;
        NoWaitClock clock;
        return operation(port, clock);
    }
    SystemPort port(handle);
    SystemClock clock;
    return operation(port, clock);
}

} // namespace en24
