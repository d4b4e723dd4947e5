// The one place that picks the port for COMn: a serial server on the network
// when the path of COMn names one (NetworkPort.h), else the serial device.
#pragma once

#include <cstdint>
#include <memory>

#include "Port.h"

namespace en24 {

// Opens COM<portNo> (the path PortPath gives) for the encoder at baudRate.
// Returns the handle (> 0) with the open port in port, or the result code of
// OpenPort (port left empty).
int32_t OpenEncoderPort(int32_t portNo, int32_t baudRate, std::unique_ptr<OwnedPort> &port) noexcept;

} // namespace en24
