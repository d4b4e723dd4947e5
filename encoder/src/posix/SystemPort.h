// The port of a POSIX system under the names the exports and tools use on
// every platform; the Windows build has win32/SystemPort.h in its place.
// The build picks the folder, so no source chooses a platform itself.
#pragma once

#include <cstdint>
#include <memory>

#include "NetworkPort.h"
#include "PosixPort.h"

namespace en24 {

using SystemPort = PosixPort;

// Opens COM<portNo> for the encoder at baudRate: the serial server its path
// names (tcp://, rfc2217://), else the serial device. Returns the handle (> 0)
// with the open port in port, or the result code of OpenPort (port empty).
inline int32_t OpenSystemPort(int32_t portNo, int32_t baudRate,
                              std::unique_ptr<OwnedPort> &port) noexcept
{
    const char *path = PortPath(portNo);
    if (IsNetworkPath(path))
        return OpenNetworkPort(path, baudRate, port);
    return AdoptDevice<PosixPort>(OpenPosixPort(portNo, baudRate), port);
}

} // namespace en24
