// The port handles this library handed out and has not yet taken back, for
// the whole process. Only these are ever used as a port: a handle the library
// did not open (standard input, output and error, another component's
// descriptor) or has closed already is answered as a port that was never
// opened, without touching it. Every port backend registers here the handle
// it hands out with its port, so the exports check one table and find the
// port whatever the backend (a serial device, a serial server on the network).
#pragma once

#include <cstdint>
#include <memory>

#include "Port.h"

namespace en24 {

// Records a handle that OpenPort is about to hand out, with its port; false
// when it could not be recorded (out of memory), and the port is then closed,
// not handed out. These calls are safe from any thread.
bool AddOpenHandle(int32_t handle, std::shared_ptr<OwnedPort> port) noexcept;

// The port of a handle that AddOpenHandle recorded and TakeOpenHandle has not
// taken back; null for any other handle.
std::shared_ptr<OwnedPort> FindOpenHandle(int32_t handle) noexcept;

// Takes the handle back before its port is closed; null when it was not open,
// so of two closes of one handle only one goes through.
std::shared_ptr<OwnedPort> TakeOpenHandle(int32_t handle) noexcept;

// What a handle that is not open is served with: every read and write call
// fails at once and nothing waits, so each export gives the code it gives for
// a port that was never opened (-85 for a frame, -86 for a read) and returns
// at once.
class UnopenedPort final : public Port {
public:
    bool Write(const uint8_t *, size_t) override { return false; }
    int Read(uint8_t *, size_t) override { return -1; }
    void PurgeOutput() override {}
    void PurgeInput() override {}
    void ClearErrors() override {}
};

class NoWaitClock final : public Clock {
public:
    void SleepMs(uint32_t) override {}
};

} // namespace en24
