// Telnet with the COM port control option (RFC 2217), as a serial server on
// the network speaks it: the bytes of the line travel as telnet data (0xFF
// doubled), and the line settings and purges as subnegotiations of option 44.
// Pure: bytes in, bytes and events out; the library's network port, and a
// serial server such as the encoder simulator's, do the I/O. Implemented in the
// library's own sources; C++ only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace en24::telnet {

inline constexpr uint8_t kIac = 255;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kSb = 250; // subnegotiation begins
inline constexpr uint8_t kSe = 240; // subnegotiation ends

inline constexpr uint8_t kOptionBinary = 0;
inline constexpr uint8_t kOptionSuppressGoAhead = 3;
inline constexpr uint8_t kOptionComPort = 44;

// Commands of the COM port option as the client sends them; the server
// answers (or notifies) with the same code plus kServerCode.
enum ComPortCommand : uint8_t {
    kSetBaudRate = 1, // 4 bytes, most significant first
    kSetDataSize = 2, // 5 to 8
    kSetParity = 3,   // kParityNone ...
    kSetStopSize = 4, // kStopBitsOne ...
    kSetControl = 5,
    kNotifyLineState = 6,
    kNotifyModemState = 7,
    kPurgeData = 12, // kPurgeFromDevice, kPurgeToDevice
};
inline constexpr uint8_t kServerCode = 100;
inline constexpr uint8_t kParityNone = 1;
inline constexpr uint8_t kStopBitsOne = 1;
// The server's buffers: what came from the serial device and has not reached
// the client yet, and what the client sent that has not gone out on the line.
inline constexpr uint8_t kPurgeFromDevice = 1;
inline constexpr uint8_t kPurgeToDevice = 2;

// Appends count bytes of line data with every 0xFF doubled.
void AppendEscaped(std::vector<uint8_t> &out, const uint8_t *data, size_t count);

// Appends IAC verb option.
void AppendNegotiation(std::vector<uint8_t> &out, uint8_t verb, uint8_t option);

// Appends IAC SB 44 command value IAC SE, the value escaped.
void AppendComPortCommand(std::vector<uint8_t> &out, uint8_t command, const uint8_t *value,
                          size_t count);

// A baud rate as the option carries it.
std::array<uint8_t, 4> BaudRateValue(uint32_t baudRate);
uint32_t BaudRateFrom(const uint8_t *value); // 4 bytes

// What the decoder found besides line data.
class Listener {
public:
    virtual ~Listener() = default;
    // IAC WILL/WONT/DO/DONT option.
    virtual void OnNegotiation(uint8_t verb, uint8_t option) = 0;
    // IAC SB option payload IAC SE, the payload unescaped.
    virtual void OnSubnegotiation(uint8_t option, const uint8_t *payload, size_t count) = 0;
};

// Splits what a telnet peer sends into line data and commands. Keeps its
// state between calls, so a command split over two reads is still one
// command. Other telnet commands (NOP, go-ahead, break ...) are dropped, as is
// a subnegotiation longer than kMaxSubnegotiation bytes.
class Decoder {
public:
    static constexpr size_t kMaxSubnegotiation = 64;

    // Appends the line data among count bytes to data; reports the rest to listener.
    void Feed(const uint8_t *bytes, size_t count, std::vector<uint8_t> &data, Listener &listener);

private:
    enum class State { Data, Command, Option, SubOption, Sub, SubCommand };
    State state_ = State::Data;
    uint8_t verb_ = 0;
    uint8_t subOption_ = 0;
    std::array<uint8_t, kMaxSubnegotiation> sub_{};
    size_t subLength_ = 0;
    bool subTooLong_ = false;
};

// The option negotiation of either end of a serial server's connection: binary
// transfer both ways, no go-aheads and the COM port option are agreed to,
// nothing else; an option already agreed is not answered again, so two peers
// never loop. A client asks for them first (AppendOpening); a server answers.
class Negotiator {
public:
    // What the client says first: WILL/DO binary, WILL/DO suppress-go-ahead,
    // WILL COM port.
    void AppendOpening(std::vector<uint8_t> &out);
    // The answer to the server's IAC verb option, appended to out (nothing when
    // none is due).
    void Answer(uint8_t verb, uint8_t option, std::vector<uint8_t> &out);

    // The server said DO to the COM port option / refused it with DONT.
    bool ComPortAgreed() const { return us_[kOptionComPort].enabled; }
    bool ComPortRefused() const { return comPortRefused_; }

private:
    // One side of an option: whether it is on, and whether a request of ours
    // is waiting for its answer (which is then not answered back).
    struct Side {
        bool enabled = false;
        bool asked = false;
    };
    // The options agreed to, on either side (a server may offer the COM port
    // option itself, for its notifications).
    static bool Supported(uint8_t option);
    void Ask(std::vector<uint8_t> &out, Side &side, uint8_t verb, uint8_t option);

    std::array<Side, 256> us_{};   // options of ours (WILL/WONT we send, DO/DONT we get)
    std::array<Side, 256> them_{}; // options of the server's (DO/DONT we send, WILL/WONT we get)
    bool comPortRefused_ = false;
};

} // namespace en24::telnet
