// Which COM port a port number means, and the device the environment names
// for it: the same on every platform, whose serial port supplies only the
// device names of its own (/dev/ttyS0, \\.\COM1).
#pragma once

#include <cstdint>
#include <cstdlib>

namespace en24 {

// The n of COM<n>: only the low 16 bits of portNo count, as a signed number;
// a number outside 1..8 means COM1.
inline int ComNumber(int32_t portNo) noexcept
{
    const int n = static_cast<int16_t>(static_cast<uint16_t>(portNo & 0xFFFF));
    return n >= 1 && n <= 8 ? n : 1;
}

// The device named by the environment variable EN24_COM<n> (n from 1 to 8),
// or null when it is not set or empty.
inline const char *DeviceFromEnvironment(int n) noexcept
{
    static constexpr const char *kVariables[] = {"EN24_COM1", "EN24_COM2", "EN24_COM3",
                                                 "EN24_COM4", "EN24_COM5", "EN24_COM6",
                                                 "EN24_COM7", "EN24_COM8"};
    const char *device = std::getenv(kVariables[n - 1]);
    return device != nullptr && *device != '\0' ? device : nullptr;
}

} // namespace en24
