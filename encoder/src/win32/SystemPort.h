// The serial port of Windows under the names the exports and tools use on
// every platform; POSIX builds have posix/SystemPort.h in its place.
#pragma once

#include "Win32Port.h"

namespace en24 {

using SystemPort = Win32Port;

inline int32_t OpenSystemPort(int32_t portNo, int32_t baudRate) noexcept
{
    return OpenWin32Port(portNo, baudRate);
}

inline int32_t CloseSystemPort(int32_t handle) noexcept
{
    return CloseWin32Port(handle);
}

} // namespace en24
