/*
 * Builds the simulator, then a server on its link, then EN24_COMn naming the server.
 */
#include "NetworkComPort.h"

namespace en24sim {

NetworkComPort::NetworkComPort(int portNo, SerialServer::Protocol protocol)
    : sim_(portNo), server_(sim_.LinkPath(), protocol), variable_(portNo, server_.Url())
{
}

} // namespace en24sim
