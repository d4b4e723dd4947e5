// A serial server on the network in front of a serial device (the encoder
// simulator's pseudo-terminal), as a device server on the hotel's LAN puts an
// encoder on TCP: one client at a time, the line's bytes passed both ways.
//
// - Raw TCP: the bytes as they are.
// - RFC 2217: telnet, the line's bytes with 0xFF doubled; the server agrees to
//   binary transfer, suppress-go-ahead and the COM port option. It applies
//   the baud rate, data size, parity and stop size a client sets to the
//   device and answers with what the device then runs at (a value of 0 asks
//   for the current one), passes purges on (tcflush) and answers them, and
//   answers SET-CONTROL with the value asked for. Other commands are ignored.
//
// A new client replaces the one connected (its connection is closed). The
// device is opened when a client connects and closed when it goes; while a
// client is connected the server reads everything the device sends, so
// another program on the same device sees no replies; a client
// whose device cannot be opened is disconnected at once, and when the device
// goes away (hang-up) the client is disconnected. A client that disconnects
// at any moment, even in the middle of a telnet command, leaves the server
// ready for the next.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace en24sim {

class SerialServer {
public:
    enum class Protocol { RawTcp, Rfc2217 };

    // What a client set over RFC 2217, as the device took it.
    struct LineSettings {
        uint32_t baudRate = 0;
        int dataBits = 0;
        char parity = '?';        // N, O, E, M, S
        int stopBits = 0;         // 1 or 2
        std::string Text() const; // "9600 8N1"
    };

    // Called on the serving thread with a line for each client connected or
    // gone and each change of line settings, e.g. "line 9600 8N1".
    using EventSink = std::function<void(const std::string &)>;

    // Listens on host:port (port 0: one the system picks) and serves the
    // device at devicePath on a thread of its own. Throws std::system_error
    // when it cannot listen.
    SerialServer(std::string devicePath, Protocol protocol, const std::string &host = "127.0.0.1",
                 uint16_t port = 0, EventSink events = {});
    ~SerialServer(); // closes the client and stops listening

    SerialServer(const SerialServer &) = delete;
    SerialServer &operator=(const SerialServer &) = delete;

    uint16_t Port() const;
    // "tcp://HOST:PORT" or "rfc2217://HOST:PORT", the form the library takes.
    std::string Url() const;

    // Closes the client's connection, as a dropped network would; returns
    // when it is closed. Nothing happens without a client.
    void DropClient();
    bool HasClient() const;
    int ClientCount() const; // clients accepted so far

    std::optional<LineSettings> Settings() const; // the last a client set, if any
    int PurgeCount() const;                       // PURGE-DATA commands received

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace en24sim
