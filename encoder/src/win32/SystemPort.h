// The serial port of Windows under the names the exports and tools use on
// every platform; POSIX builds have posix/SystemPort.h in its place. (Serial
// servers on the network are reached from POSIX builds only: on Windows a
// tcp:// or rfc2217:// path is no device, and opening it gives -80.)
#pragma once

#include <cstdint>
#include <memory>

#include "Win32Port.h"

namespace en24 {

using SystemPort = Win32Port;

// Opens COM<portNo> for the encoder at baudRate. Returns the handle (> 0)
// with the open port in port, or the result code of OpenPort (port empty).
inline int32_t OpenSystemPort(int32_t portNo, int32_t baudRate,
                              std::unique_ptr<OwnedPort> &port) noexcept
{
    return AdoptDevice<Win32Port>(OpenWin32Port(portNo, baudRate), port);
}

} // namespace en24
