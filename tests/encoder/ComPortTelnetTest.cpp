// Telnet with the COM port option, byte for byte: escaping, the commands a
// client sends, the decoder fed whole and byte by byte, the option
// negotiation, and the network paths of COMn.
#include "EN24_Telnet.h"
#include "NetworkPort.h"

#include "FakePort.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using en24::testing::Hex;
namespace telnet = en24::telnet;

// Only 0xFF is escaped in line data: each one, alone or in a run, is sent twice, and every other
// byte, command codes included, passes unchanged.
TEST(ComPortTelnet, LineDataDoublesEvery0xFF)
{
    const struct {
        Bytes data;
        const char *sent;
    } cases[] = {
        {{}, ""},
        {{0xAA, 0x01, 0xE4, 0x4F}, "AA01E44F"},     // a read frame, nothing to double
        {{0xFF}, "FFFF"},                           // alone
        {{0xFF, 0xFF}, "FFFFFFFF"},                 // twice running
        {{0x55, 0xFF, 0xFE, 0xFF}, "55FFFFFEFFFF"}, // IAC only, not DONT (0xFE)
        {{0xAA, 0x0D, 0xEC, 0xFF, 0xF0, 0xFA},
         "AA0DECFFFFF0FA"}, // SE and SB as data pass as they are
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(Hex(c.data));
        Bytes out;
        telnet::AppendEscaped(out, c.data.data(), c.data.size());
        EXPECT_EQ(Hex(out), c.sent);
    }
}

// A COM port command is framed as 0xFF 0xFA, option 0x2C, the command byte, its value with any
// 0xFF doubled, then 0xFF 0xF0. The 65535 case shows the value's bytes doubled while the framing
// bytes stay single.
TEST(ComPortTelnet, CommandsOfTheComPortOption)
{
    const struct {
        uint8_t command;
        Bytes value;
        const char *sent;
    } cases[] = {
        {telnet::kSetBaudRate, {0x00, 0x00, 0x25, 0x80}, "FFFA2C0100002580FFF0"}, // 9600
        {telnet::kSetBaudRate, {0x00, 0x00, 0x04, 0xB0}, "FFFA2C01000004B0FFF0"}, // 1200
        {telnet::kSetBaudRate,
         {0x00, 0x00, 0xFF, 0xFF},
         "FFFA2C010000FFFFFFFFFFF0"}, // 65535: 0xFF doubled
        {telnet::kSetDataSize, {8}, "FFFA2C0208FFF0"},
        {telnet::kSetParity, {telnet::kParityNone}, "FFFA2C0301FFF0"},
        {telnet::kSetStopSize, {telnet::kStopBitsOne}, "FFFA2C0401FFF0"},
        {telnet::kPurgeData, {telnet::kPurgeFromDevice}, "FFFA2C0C01FFF0"},
        {telnet::kPurgeData, {telnet::kPurgeToDevice}, "FFFA2C0C02FFF0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sent);
        Bytes out;
        telnet::AppendComPortCommand(out, c.command, c.value.data(), c.value.size());
        EXPECT_EQ(Hex(out), c.sent);
    }
    // Baud rates are four bytes, most significant first: 921600 is 0x000E1000.
    EXPECT_EQ(Hex(telnet::BaudRateValue(9600)), "00002580");
    EXPECT_EQ(Hex(telnet::BaudRateValue(921600)), "000E1000");
    // BaudRateFrom reads the four bytes back, so every rate round-trips, up to 0xFFFFFFFF.
    for (uint32_t rate : {1200u, 9600u, 115200u, 0xFFFFFFFFu})
        EXPECT_EQ(telnet::BaudRateFrom(telnet::BaudRateValue(rate).data()), rate);
}

// What the decoder reported, as text: data in hex, each command in brackets.
class Recorder : public telnet::Listener {
public:
    // WILL, WONT, DO and DONT are consecutive codes, 0xFB to 0xFE in the decoder cases, so verb
    // minus kWill indexes kVerbs from 0 to 3.
    void OnNegotiation(uint8_t verb, uint8_t option) override
    {
        static const char *kVerbs[] = {"WILL", "WONT", "DO", "DONT"};
        events +=
            "[" + std::string(kVerbs[verb - telnet::kWill]) + " " + std::to_string(option) + "]";
    }
    // The payload starts with the command byte and has its doubled 0xFF already undone, as the
    // decoder cases expect.
    void OnSubnegotiation(uint8_t option, const uint8_t *payload, size_t count) override
    {
        events += "[SB " + std::to_string(option) + " " + Hex({payload, count}) + "]";
    }
    std::string events;
};

// Each case is fed once in a single read and once a byte at a time. Getting the same data and
// events both ways shows the decoder keeps its state, mid-command or mid-subnegotiation, across
// Feed calls.
TEST(ComPortTelnet, DecoderSplitsDataFromCommandsWhereverTheReadsEnd)
{
    const struct {
        const char *what;
        Bytes received;
        const char *data;   // line data, in hex
        const char *events; // commands, in order
    } cases[] = {
        {"plain reply", {0x55, 0xE4, 0x01, 0x03}, "55E40103", ""},
        {"doubled 0xFF is one data byte", {0x55, 0xFF, 0xFF, 0x73}, "55FF73", ""},
        {"negotiation between data", {0x55, 0xFF, 0xFD, 0x2C, 0xE4}, "55E4", "[DO 44]"},
        {"every verb",
         {0xFF, 0xFB, 0x00, 0xFF, 0xFC, 0x01, 0xFF, 0xFD, 0x03, 0xFF, 0xFE, 0x2C},
         "",
         "[WILL 0][WONT 1][DO 3][DONT 44]"},
        {"baud rate answer",
         {0xFF, 0xFA, 0x2C, 0x65, 0x00, 0x00, 0x25, 0x80, 0xFF, 0xF0, 0x55},
         "55",
         "[SB 44 6500002580]"},
        {"0xFF doubled inside a subnegotiation",
         {0xFF, 0xFA, 0x2C, 0x65, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xF0},
         "",
         "[SB 44 650000FF]"},
        {"modem state notification",
         {0xFF, 0xFA, 0x2C, 0x6B, 0x30, 0xFF, 0xF0, 0x01},
         "01",
         "[SB 44 6B30]"},
        {"commands without an option are dropped",
         {0x01, 0xFF, 0xF1, 0xFF, 0xF9, 0xFF, 0xF3, 0x02},
         "0102",
         ""},
        {"SE outside a subnegotiation is dropped", {0xFF, 0xF0, 0x03}, "03", ""},
        {"empty subnegotiation", {0xFF, 0xFA, 0x2C, 0xFF, 0xF0}, "", "[SB 44 ]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool byteByByte : {false, true}) {
            SCOPED_TRACE(byteByByte ? "byte by byte" : "in one read");
            telnet::Decoder decoder;
            Recorder recorder;
            Bytes data;
            if (byteByByte) {
                // One byte per call splits every 0xFF from what follows it, the hardest place for
                // a read to end.
                for (const uint8_t b : c.received)
                    decoder.Feed(&b, 1, data, recorder);
            } else {
                decoder.Feed(c.received.data(), c.received.size(), data, recorder);
            }
            EXPECT_EQ(Hex(data), c.data);
            EXPECT_EQ(recorder.events, c.events);
        }
    }
}

// A subnegotiation one byte longer than kMaxSubnegotiation is dropped whole, up to its closing
// 0xFF 0xF0, and nothing of it reaches data or the listener. The data byte and the DO 0 after it
// still decode, so the decoder is back in step.
TEST(ComPortTelnet, OverlongSubnegotiationIsDroppedAndDecodingGoesOn)
{
    Bytes received{0xFF, 0xFA, 0x2C};
    received.insert(received.end(), telnet::Decoder::kMaxSubnegotiation + 1, 0x41);
    received.insert(received.end(), {0xFF, 0xF0, 0x55, 0xFF, 0xFD, 0x00});
    telnet::Decoder decoder;
    Recorder recorder;
    Bytes data;
    decoder.Feed(received.data(), received.size(), data, recorder);
    EXPECT_EQ(Hex(data), "55");
    EXPECT_EQ(recorder.events, "[DO 0]");
}

// The client answers only requests that would change an option's state, which keeps the two sides
// from answering each other's answers forever. Options it does not support are refused with WONT
// or DONT, and switching off an option that is on is confirmed. The COM port option counts as
// agreed once the server says DO to our WILL.
TEST(ComPortTelnet, ClientAsksForWhatItNeedsAndAnswersTheServerWithoutLooping)
{
    telnet::Negotiator options;
    Bytes opening;
    options.AppendOpening(opening);
    // WILL BINARY, DO BINARY, WILL SGA, DO SGA, WILL COM-PORT-OPTION.
    EXPECT_EQ(Hex(opening), "FFFB00FFFD00FFFB03FFFD03FFFB2C");
    EXPECT_FALSE(options.ComPortAgreed());

    const struct {
        uint8_t verb;
        uint8_t option;
        const char *answer; // what the client sends back
        bool comPortAgreed; // afterwards
    } script[] = {
        {telnet::kDo, telnet::kOptionBinary, "", false},   // the answer to our WILL: nothing back
        {telnet::kWill, telnet::kOptionBinary, "", false}, // the answer to our DO
        {telnet::kDo, 1, "FFFC01", false},                 // DO ECHO: refused
        {telnet::kWill, 1, "FFFE01", false},               // WILL ECHO: refused
        {telnet::kWill, 24, "FFFE18", false},              // WILL TERMINAL-TYPE: refused
        {telnet::kDo, telnet::kOptionComPort, "", true},   // the server takes the COM port option
        {telnet::kDo, telnet::kOptionComPort, "", true},   // said again: already on, no answer
        {telnet::kDo, telnet::kOptionBinary, "", true},    // likewise
        {telnet::kDont, telnet::kOptionSuppressGoAhead, "",
         true}, // the answer to our WILL SGA: off, no answer
        {telnet::kDont, telnet::kOptionBinary, "FFFC00", true}, // binary was on: confirmed off
        {telnet::kDo, telnet::kOptionBinary, "FFFB00", true},   // asked anew: agreed
        {telnet::kWont, 1, "", true},                           // never on: nothing to confirm
        {telnet::kWill, telnet::kOptionComPort, "FFFD2C",
         true}, // the server's own COM port option (notifications)
    };
    for (const auto &step : script) {
        SCOPED_TRACE(std::to_string(step.verb) + " " + std::to_string(step.option));
        Bytes answer;
        // Each step starts with an empty answer, so the check sees only the bytes for this one
        // request.
        options.Answer(step.verb, step.option, answer);
        EXPECT_EQ(Hex(answer), step.answer);
        EXPECT_EQ(options.ComPortAgreed(), step.comPortAgreed);
        EXPECT_FALSE(options.ComPortRefused());
    }
}

// A DONT for the COM port option after our WILL marks it refused; as the reply to our own request,
// it needs no answer.
TEST(ComPortTelnet, ServerRefusingTheComPortOptionIsSeen)
{
    telnet::Negotiator options;
    Bytes bytes;
    options.AppendOpening(bytes);
    bytes.clear();
    options.Answer(telnet::kDont, telnet::kOptionComPort, bytes);
    EXPECT_EQ(Hex(bytes), ""); // the answer to our WILL: nothing back
    EXPECT_TRUE(options.ComPortRefused());
    EXPECT_FALSE(options.ComPortAgreed());
}

TEST(NetworkPath, SchemesHostsAndPorts)
{
    using en24::NetworkProtocol;
    const struct {
        const char *path;
        bool network; // never opened as a device file
        bool valid;   // names a server
        // Invalid rows leave these three at their defaults, which are never compared.
        NetworkProtocol protocol = NetworkProtocol::RawTcp;
        const char *host = "";
        const char *port = "";
    } cases[] = {
        {"tcp://10.0.0.7:4001", true, true, NetworkProtocol::RawTcp, "10.0.0.7", "4001"},
        {"rfc2217://10.0.0.7:4001", true, true, NetworkProtocol::Rfc2217, "10.0.0.7", "4001"},
        {"TCP://encoder-desk2.hotel.lan:23", true, true, NetworkProtocol::RawTcp,
         "encoder-desk2.hotel.lan", "23"},
        {"RFC2217://127.0.0.1:65535", true, true, NetworkProtocol::Rfc2217, "127.0.0.1", "65535"},
        {"tcp://[::1]:4001", true, true, NetworkProtocol::RawTcp, "::1", "4001"},
        {"tcp://[fe80::1]:00023", true, true, NetworkProtocol::RawTcp, "fe80::1", "23"},
        {"tcp://10.0.0.7", true, false}, // no port
        {"tcp://10.0.0.7:", true, false},
        {"tcp://:4001", true, false}, // no host
        {"tcp://10.0.0.7:0", true, false},
        {"tcp://10.0.0.7:65536", true, false},
        {"tcp://10.0.0.7:40a1", true, false},
        {"tcp://10.0.0.7:-1", true, false},
        {"tcp://::1:4001", true, false}, // IPv6 without brackets
        {"tcp://[::1:4001", true, false},
        {"tcp://10.0.0.7:4001/", true, false},
        {"tcp://user@10.0.0.7:4001", true, false},
        {"tcp://", true, false},
        {"rfc2217:/10.0.0.7:4001", false, false},
        {"telnet://10.0.0.7:4001", false, false},
        {"/dev/ttyUSB0", false, false},
        {"tcp:10.0.0.7:4001", false, false},
        {"", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(en24::IsNetworkPath(c.path), c.network);
        const auto address = en24::ParseNetworkPath(c.path);
        // ASSERT ends the test on a mismatch, so address is never read when it holds no value.
        ASSERT_EQ(address.has_value(), c.valid);
        if (!c.valid)
            continue;
        EXPECT_EQ(address->protocol, c.protocol);
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
    }
    // A null path is answered false.
    EXPECT_FALSE(en24::IsNetworkPath(nullptr));
}

} // namespace
