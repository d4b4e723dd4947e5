// A TCP port for a test's own server.
#pragma once

#include <cstdint>

// A free TCP port on this machine at the moment of the call.
uint16_t FreePort();
