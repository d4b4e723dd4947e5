// The encoder's line settings on a Linux serial device: raw 8N1 at any speed
// the driver takes. Rates without a speed code of their own (250000, 31250
// ...) go through the kernel's custom-speed interface (termios2, BOTHER).
#pragma once

#include <cstdint>

namespace en24 {

// Reads the device's settings, makes them raw 8N1 at baudRate with the
// handshake lines and special characters left as the driver had them, and
// applies them. EN24_OK; -84 when the settings cannot be read (not a serial
// device); -83 when baudRate is not above 0, the driver refuses the settings,
// or it runs at a speed off the one asked for by more than a UART takes.
int32_t ApplyEncoderLineSettings(int fd, int32_t baudRate) noexcept;

} // namespace en24
