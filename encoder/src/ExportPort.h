// How the exports reach the port behind a handle: the port that OpenPort
// handed out and ClosePort has not taken back, else a port that was never
// opened, so a foreign descriptor is never read, written or closed. The port
// itself is the platform's (SystemPort.h, picked by the build): a serial
// device, or on POSIX systems also a serial server on the network.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "EN24_C1.h"
#include "OpenHandles.h"
#include "SystemPort.h"

namespace en24 {

inline int32_t OpenRegisteredPort(int32_t portNo, int32_t baudRate) noexcept
{
    std::unique_ptr<OwnedPort> port;
    const int32_t handle = OpenSystemPort(portNo, baudRate, port);
    if (handle <= 0)
        return handle;
    std::shared_ptr<OwnedPort> shared;
    try {
        shared = std::move(port);
    } catch (const std::bad_alloc &) {
        (void)port->Close(); // still owned by port: a failed conversion takes nothing
        return EN24_ERR_OPEN;
    }
    if (!AddOpenHandle(handle, shared)) {
        (void)shared->Close();
        return EN24_ERR_OPEN;
    }
    return handle;
}

// Taken out of the table before it is closed, so the descriptor number the
// system hands out next is never found in the table while another port has it.
inline int32_t CloseRegisteredPort(int32_t handle) noexcept
{
    const std::shared_ptr<OwnedPort> port = TakeOpenHandle(handle);
    if (!port)
        return EN24_ERR_CLOSE;
    return port->Close();
}

// Runs operation(Port &, Clock &) on the port behind handle.
template <typename Operation>
int32_t OnPort(int32_t handle, Operation operation)
{
    const std::shared_ptr<OwnedPort> port = FindOpenHandle(handle);
    if (!port) {
        UnopenedPort unopened;
        NoWaitClock clock;
        return operation(unopened, clock);
    }
    SystemClock clock;
    return operation(*port, clock);
}

} // namespace en24
