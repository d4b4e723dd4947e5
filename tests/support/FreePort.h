// A TCP port for a server a test starts: free on every local address now, and
// below 32768, so that the kernel never hands it to a client socket meanwhile
// (32768 and above are its range for those; a test holding thousands of
// client connections takes many of them).
#pragma once

#include <cstdint>

uint16_t FreePort();
