// The encoder behind a serial server on the network, driven like one on a
// local serial port: the same frames, waits and result codes. The path of
// COMn names the server:
//
//   tcp://HOST:PORT       raw TCP: the server passes the line's bytes both
//                         ways and keeps the line settings it was set up with
//   rfc2217://HOST:PORT   telnet with the COM port option (RFC 2217): 8N1 at
//                         the baud rate asked for is sent on opening, purges
//                         are passed on, the server's notifications ignored
//
// (EN24_NetworkPath.h has the forms.) The port handle is the socket's descriptor.
// Who may use the server's line at a time is the server's business (a second
// client is refused or replaces the first): opening never gives -81.
#pragma once

#include "Port.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "EN24_Telnet.h"
#include "Descriptors.h"
#include "EN24_NetworkPath.h"

namespace en24 {

// Opening waits at most this long for the name look-up and the connection
// together, then at most kNegotiationTimeout for an RFC 2217 server's answers.
inline constexpr std::chrono::milliseconds kConnectTimeout{3000};
inline constexpr std::chrono::milliseconds kNegotiationTimeout{2000};

// Connects to the serial server path names. Returns the handle (> 0) with
// the open port in port, or:
//   -80  a malformed path, a host name that does not resolve, a connection
//        refused or not made within kConnectTimeout, a server that closes
//        the connection while the line is being set up;
//   -84  an RFC 2217 server that refuses the COM port option or does not
//        take it up within kNegotiationTimeout (a raw TCP server, say);
//   -83  a baud rate not above 0; an RFC 2217 server that does not confirm
//        8N1 at the baud rate (within 2 %) within kNegotiationTimeout.
// A raw TCP server is not told the baud rate: it must be set up for the rate
// the caller opens at (the encoder 9600, the record download 1200).
int32_t OpenNetworkPort(const char *path, int32_t baudRate,
                        std::unique_ptr<OwnedPort> &port) noexcept;

// The connection to the server. A dropped connection (end of stream, reset)
// fails every read and write from then on, at once; the caller closes the
// handle and opens again.
class NetworkPort final : public OwnedPort, private telnet::Listener {
public:
    NetworkPort(int fd, NetworkProtocol protocol) : fd_(fd), protocol_(protocol) {}

    // The frame in one send, 0xFF doubled over RFC 2217; false when the
    // connection is gone or the bytes could not all be sent within 400 ms.
    bool Write(const uint8_t *data, size_t count) override;
    // Deadline 10 ms after the call starts, as on a serial port; the line's
    // bytes only, telnet commands taken out.
    int Read(uint8_t *buffer, size_t count) override;
    // RFC 2217: asks the server to drop what it has not yet sent on the line.
    void PurgeOutput() override;
    // Drops what has arrived; RFC 2217: also asks the server to drop what it
    // received from the line and has not yet sent.
    void PurgeInput() override;
    // Nothing is latched on a connection.
    void ClearErrors() override {}
    int32_t Close() noexcept override;

    // RFC 2217: the telnet negotiation and the line settings, answered within
    // the deadline. EN24_OK, or the code OpenNetworkPort gives.
    int32_t Negotiate(uint32_t baudRate, SteadyClock::time_point deadline);

private:
    // Takes in what the socket has now. Returns the number of bytes taken in
    // (0 when nothing was waiting), or -1 when the connection is gone.
    int Receive();
    // Moves up to count line bytes already received into buffer.
    size_t TakeReceived(uint8_t *buffer, size_t count);
    // Sends the whole buffer within the write time-out.
    bool Send(const std::vector<uint8_t> &bytes);
    // Waits until done() holds, the connection goes or the deadline passes.
    template <typename Done>
    bool ReceiveUntil(Done done, SteadyClock::time_point deadline);

    void OnNegotiation(uint8_t verb, uint8_t option) override;
    void OnSubnegotiation(uint8_t option, const uint8_t *payload, size_t count) override;

    int fd_;
    NetworkProtocol protocol_;
    bool gone_ = false;
    std::vector<uint8_t> received_; // line bytes not yet read
    size_t taken_ = 0;              // of received_, already handed out
    telnet::Decoder decoder_;
    telnet::Negotiator options_;
    // The server's answers to the line settings, by command (1 to 4).
    std::optional<uint32_t> answers_[5];
};

} // namespace en24
