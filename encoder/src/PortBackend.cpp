/*
 * Opens a COM port over the network when its path names a serial server, else as a POSIX device.
 */
#include "PortBackend.h"

#include <new>

#include "EN24_C1.h"
#include "NetworkPort.h"
#include "PosixPort.h"

namespace en24 {

int32_t OpenEncoderPort(int32_t portNo, int32_t baudRate, std::unique_ptr<OwnedPort> &port) noexcept
{
    const char *path = PortPath(portNo);
    if (IsNetworkPath(path))
        return OpenNetworkPort(path, baudRate, port);

    const int32_t fd = OpenPosixPort(portNo, baudRate);
    if (fd <= 0)
        return fd;
    port.reset(new (std::nothrow) PosixPort(fd));
    // No memory for the object: the descriptor is closed so no device stays open.
    if (!port) {
        (void)ClosePosixPort(fd);
        return EN24_ERR_OPEN;
    }
    return fd;
}

} // namespace en24
