// The serial port of a POSIX system under the names the exports and tools use
// on every platform; the Windows build has win32/SystemPort.h in its place.
// The build picks the folder, so no source chooses a platform itself.
#pragma once

#include "PosixPort.h"

namespace en24 {

using SystemPort = PosixPort;

inline int32_t OpenSystemPort(int32_t portNo, int32_t baudRate) noexcept
{
    return OpenPosixPort(portNo, baudRate);
}

inline int32_t CloseSystemPort(int32_t handle) noexcept
{
    return ClosePosixPort(handle);
}

} // namespace en24
