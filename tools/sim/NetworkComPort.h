// An encoder simulator the library reaches as COMn over the network, for
// tests and benchmarks: a SimulatedComPort with a SerialServer in front of its
// pseudo-terminal on the loopback, and EN24_COMn pointing at the server
// ("tcp://127.0.0.1:PORT" or "rfc2217://127.0.0.1:PORT") for as long as it
// lives. When it goes, EN24_COMn gets back the value it had before.
#pragma once

#include <string>

#include "SerialServer.h"
#include "SimulatedComPort.h"

namespace en24sim {

class NetworkComPort {
public:
    // Throws std::system_error when the simulator or the server cannot be made.
    NetworkComPort(int portNo, SerialServer::Protocol protocol);

    NetworkComPort(const NetworkComPort &) = delete;
    NetworkComPort &operator=(const NetworkComPort &) = delete;

    int PortNo() const { return sim_.PortNo(); }
    std::string Url() const { return server_.Url(); }

    EncoderSimulator &Encoder() { return sim_.Encoder(); }
    EncoderSimulator *operator->() { return &sim_.Encoder(); }
    SerialServer &Server() { return server_; }

private:
    // Undone the other way round: EN24_COMn first, then the server, then the
    // simulator with its own EN24_COMn.
    SimulatedComPort sim_;
    SerialServer server_;
    ComPathVariable variable_;
};

} // namespace en24sim
