// The library's exports with the encoder on a serial server on the loopback:
// the simulator's own server and ser2net in front of the simulator's
// pseudo-terminal, each raw TCP and RFC 2217, at the encoder's real pace.
#include "EN24_C1.h"

#include "FreePort.h"
#include "HexBytes.h"
#include "NetworkComPort.h"
#include "Ser2net.h"
#include "SimulatedComPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

using SteadyClock = std::chrono::steady_clock;
using en24sim::EncoderSimulator;
using en24sim::SerialServer;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

const EncoderSimulator::Record kBlankCard{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

double SecondsSince(SteadyClock::time_point start)
{
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// The speed the encoder's line (the simulator's pseudo-terminal) runs at now.
speed_t LineSpeed(const std::string &devicePath)
{
    const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios settings{};
    const bool read = fd >= 0 && ::tcgetattr(fd, &settings) == 0;
    if (fd >= 0)
        ::close(fd);
    return read ? ::cfgetospeed(&settings) : B0;
}

// The lowest free descriptor number: unchanged after a failed open means the
// open closed what it had opened.
int LowestFreeDescriptor()
{
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(fd);
    return fd;
}

// Which serial server stands between the library and the encoder.
struct ServerKind {
    const char *name;
    bool ser2net; // else the simulator's own SerialServer
    bool rfc2217; // else raw TCP
};

const ServerKind kOwnRaw{"OwnRawTcp", false, false};
const ServerKind kOwnRfc2217{"OwnRfc2217", false, true};
const ServerKind kSer2netRaw{"Ser2netRawTcp", true, false};
const ServerKind kSer2netRfc2217{"Ser2netRfc2217", true, true};

std::string KindName(const ::testing::TestParamInfo<ServerKind> &info) { return info.param.name; }

// The simulated encoder as COM1 behind the server of the test's kind.
class EncoderOnNetwork : public ::testing::TestWithParam<ServerKind> {
protected:
    void SetUp() override
    {
        const ServerKind kind = GetParam();
        if (kind.ser2net) {
            const std::string missing = TSer2net::Missing();
            if (!missing.empty())
                GTEST_SKIP() << missing;
            local_ = std::make_unique<en24sim::SimulatedComPort>(1);
            ser2net_ = std::make_unique<TSer2net>(local_->Encoder().SlavePath(),
                                                  kind.rfc2217 ? TSer2net::TProtocol::Rfc2217
                                                               : TSer2net::TProtocol::RawTcp);
            url_ = ser2net_->Url();
            variable_ = std::make_unique<en24sim::ComPathVariable>(1, url_);
        } else {
            own_ = std::make_unique<en24sim::NetworkComPort>(
                1, kind.rfc2217 ? SerialServer::Protocol::Rfc2217 : SerialServer::Protocol::RawTcp);
            url_ = own_->Url();
        }
    }
    void TearDown() override
    {
        if (handle_ > 0)
            ClosePort(handle_);
    }

    EncoderSimulator &Sim() { return own_ ? own_->Encoder() : local_->Encoder(); }
    std::string DevicePath() { return Sim().SlavePath(); }

    // The connection goes: the own server closes it, ser2net is killed.
    void DropConnection()
    {
        if (own_)
            own_->Server().DropClient();
        else
            ser2net_->Kill();
    }

    int32_t Open(int32_t baudRate = 9600)
    {
        handle_ = OpenPort(1, baudRate);
        return handle_;
    }

    std::unique_ptr<en24sim::NetworkComPort> own_;
    std::unique_ptr<en24sim::SimulatedComPort> local_;
    std::unique_ptr<TSer2net> ser2net_;
    std::unique_ptr<en24sim::ComPathVariable> variable_;
    std::string url_;
    int32_t handle_ = 0;
};

// A blank card holds twelve 0xFF bytes and this guest record one, so over
// RFC 2217 the frame out and both replies carry doubled 0xFF bytes, and
// write-and-verify compares what came back with what went out.
TEST_P(EncoderOnNetwork, GuestCardIsWrittenAndVerifiedLikeOnASerialPort)
{
    Sim().PutCard(kBlankCard);
    ASSERT_GT(Open(), 0) << url_;

    char recordText[25] = {};
    ASSERT_EQ(GuestCard(handle_, 1343, 200001, "105001", "0812311459", 3, 1, recordText), EN24_OK);
    EXPECT_STREQ(recordText, "030D4168053F0115038CFF73");
    ASSERT_TRUE(Sim().Card().has_value());
    EXPECT_EQ(en24sim::ToHex(*Sim().Card()), recordText);
    ASSERT_TRUE(Sim().WaitForFrames(4, 1s)); // the beep is not awaited by the library

    std::vector<std::string> frames;
    for (const auto &frame : Sim().Frames())
        frames.push_back(en24sim::ToHex(frame));
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0], "AA01E44F");
    EXPECT_EQ(frames[1].substr(0, 30), std::string("AA0DEC") + recordText);
    EXPECT_EQ(frames[2], "AA01E44F");
    EXPECT_EQ(frames[3], "AA0280143C");
    EXPECT_EQ(Sim().BadCheckCount(), 0);
    EXPECT_EQ(Sim().OverlapCount(), 0);

    char readText[41] = {};
    ASSERT_EQ(ReadCard(handle_, readText), EN24_OK);
    EXPECT_EQ(std::string(readText).substr(6, 24), recordText);
    EXPECT_EQ(ClosePort(handle_), EN24_OK);
    EXPECT_EQ(ClosePort(handle_), EN24_ERR_CLOSE); // out of the table: closed once
    EXPECT_EQ(ReadCard(handle_, readText), EN24_ERR_READ);
    handle_ = 0;
}

TEST_P(EncoderOnNetwork, ConnectionDroppedMidCardIsAFailedReadAtOnce)
{
    Sim().PutCard(kBlankCard);
    Sim().SetReplyDelay(1500ms);
    ASSERT_GT(Open(), 0) << url_;
    std::thread drop([this] {
        if (Sim().WaitForFrames(1, 2s)) {
            std::this_thread::sleep_for(100ms);
            DropConnection();
        }
    });
    char recordText[25] = {};
    const auto start = SteadyClock::now();
    EXPECT_EQ(GuestCard(handle_, 1343, 200001, "105001", "0812311400", 0, 0, recordText),
              EN24_ERR_READ);
    drop.join();
    EXPECT_LT(SecondsSince(start), 1.0); // not the 2 s of 200 empty polls
    EXPECT_EQ(Sim().Card(), kBlankCard); // nothing was written

    // The connection stays gone: every later call fails at once.
    char readText[41] = {};
    const auto later = SteadyClock::now();
    EXPECT_EQ(ReadCard(handle_, readText), EN24_ERR_READ);
    EXPECT_EQ(WriteRFData(handle_, kBlankCard.data()), EN24_ERR_READ);
    EXPECT_EQ(Buzzer(handle_), EN24_ERR_WRITE);
    EXPECT_LT(SecondsSince(later), 0.5);
    EXPECT_EQ(ClosePort(handle_), EN24_OK);
    handle_ = 0;

    // Opening again makes a new connection to the server, if it is still there.
    Sim().SetReplyDelay(0ms);
    if (GetParam().ser2net) {
        EXPECT_EQ(Open(), EN24_ERR_OPEN); // ser2net was killed: connection refused
        handle_ = 0;
    } else {
        ASSERT_GT(Open(), 0);
        EXPECT_EQ(ReadCard(handle_, readText), EN24_OK);
    }
}

// Over RFC 2217 the encoder's line runs at the rate OpenPort asks for; a raw
// TCP server keeps the rate it was set up with (ser2net 9600, the simulator's
// server the line's own).
TEST_P(EncoderOnNetwork, LineSettingsReachTheLineOnlyOverRfc2217)
{
    const bool rfc2217 = GetParam().rfc2217;
    ASSERT_GT(Open(1200), 0) << url_;
    EXPECT_EQ(LineSpeed(DevicePath()) == B1200, rfc2217);
    if (own_) {
        const auto settings = own_->Server().Settings();
        EXPECT_EQ(settings ? settings->Text() : "none", rfc2217 ? "1200 8N1" : "none");
    }
    EXPECT_EQ(ClosePort(handle_), EN24_OK);
    handle_ = 0;

    ASSERT_GT(Open(9600), 0);
    if (rfc2217) {
        EXPECT_EQ(LineSpeed(DevicePath()), B9600);
    }
    Sim().PutCard(kBlankCard);
    char readText[41] = {};
    ASSERT_EQ(ReadCard(handle_, readText), EN24_OK);
    if (own_) { // each exchange purges the server's buffers, over RFC 2217 only
        EXPECT_EQ(own_->Server().PurgeCount() > 0, rfc2217);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, EncoderOnNetwork,
                         ::testing::Values(kOwnRaw, kOwnRfc2217, kSer2netRaw, kSer2netRfc2217),
                         KindName);

// What does not depend on the server: the encoder falls silent.
class OwnServer : public EncoderOnNetwork {};

TEST_P(OwnServer, SilentEncoderIsMinus99AfterAboutTwoSeconds)
{
    Sim().SetFault(en24sim::Fault::Silence);
    ASSERT_GT(Open(), 0);
    char text[41] = "untouched";
    const auto start = SteadyClock::now();
    EXPECT_EQ(ReadCard(handle_, text), EN24_ERR_NO_REPLY);
    const double seconds = SecondsSince(start);
    EXPECT_GE(seconds, 1.95);
    EXPECT_LT(seconds, 3.0);
    EXPECT_STREQ(text, "untouched");
}

// A reply that came too late waits in the connection; the next exchange drops
// it first. Its card holds sync bytes, which would be taken for the next
// reply's start. (Raw TCP only: the connection is drained the same way over
// RFC 2217, which also has the server purge.)
TEST(OwnRawServer, LateReplyIsDroppedBeforeTheNextExchange)
{
    const EncoderSimulator::Record syncBytes{0x55, 0x55, 0x55, 0x55, 0x55, 0x55,
                                             0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
    en24sim::NetworkComPort sim(1, SerialServer::Protocol::RawTcp);
    sim->PutCard(syncBytes);
    sim->SetReplyDelay(3000ms); // well after the 2 s of polls, even on a busy machine
    const int32_t handle = OpenPort(1, 9600);
    ASSERT_GT(handle, 0);
    char text[41] = {};
    const auto asked = SteadyClock::now();
    EXPECT_EQ(ReadCard(handle, text), EN24_ERR_NO_REPLY);
    std::this_thread::sleep_until(asked + 3300ms); // the late reply arrives meanwhile

    sim->PutCard(kBlankCard);
    sim->SetReplyDelay(0ms);
    EXPECT_EQ(ReadCard(handle, text), EN24_OK);
    EXPECT_EQ(std::string(text).substr(0, 30), "55E401FFFFFFFFFFFFFFFFFFFFFFFF");
    EXPECT_EQ(ClosePort(handle), EN24_OK);
}

INSTANTIATE_TEST_SUITE_P(Servers, OwnServer, ::testing::Values(kOwnRaw, kOwnRfc2217), KindName);

TEST(NetworkPortOpen, NoServerThereIsMinus80AndLeavesNothingOpen)
{
    const std::string closedPort = std::to_string(FreePort());
    const struct {
        std::string path;
        const char *what;
    } cases[] = {
        {"tcp://127.0.0.1:" + closedPort, "connection refused"},
        {"rfc2217://127.0.0.1:" + closedPort, "connection refused"},
        {"tcp://[::1]:" + closedPort, "connection refused (IPv6)"},
        {"tcp://encoder.invalid:4001", "unknown host"},
        {"rfc2217://encoder.invalid:4001", "unknown host"},
        {"tcp://127.0.0.1", "no port"},
        {"tcp://127.0.0.1:0", "port 0"},
        {"tcp://", "nothing"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path + ": " + c.what);
        const en24sim::ComPathVariable com2(2, c.path);
        const int lowest = LowestFreeDescriptor();
        EXPECT_EQ(OpenPort(2, 9600), EN24_ERR_OPEN);
        EXPECT_EQ(LowestFreeDescriptor(), lowest);
    }
}

TEST(NetworkPortOpen, ServerThatAcceptsNoConnectionIsMinus80AfterTheConnectTimeOut)
{
    // A listener whose queue is full: the system takes no further connection
    // and leaves the client waiting.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);

    const en24sim::ComPathVariable com2(2, "tcp://127.0.0.1:" +
                                               std::to_string(ntohs(address.sin_port)));
    const auto start = SteadyClock::now();
    EXPECT_EQ(OpenPort(2, 9600), EN24_ERR_OPEN);
    const double seconds = SecondsSince(start);
    EXPECT_GE(seconds, 2.9);
    EXPECT_LT(seconds, 4.0);
    ::close(filler);
    ::close(listener);
}

// A server of the test's own that answers the client's first, second ...
// burst of bytes with the scripted replies, then keeps the connection until
// the client goes (or closes it, when told to).
class ScriptedServer {
public:
    ScriptedServer(std::vector<Bytes> replies, bool closeAfterReplies)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, replies = std::move(replies), closeAfterReplies] {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0)
                return;
            uint8_t buffer[256];
            const auto receive = [&] {
                pollfd entry{client, POLLIN, 0};
                return ::poll(&entry, 1, 5000) == 1 && ::recv(client, buffer, sizeof buffer, 0) > 0;
            };
            for (const Bytes &reply : replies) {
                if (!receive())
                    break;
                // The client's burst may come in pieces: let it all arrive.
                std::this_thread::sleep_for(20ms);
                ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
                ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
            if (!closeAfterReplies) {
                while (receive()) {
                }
            }
            ::close(client);
        });
    }
    ~ScriptedServer()
    {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

private:
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

TEST(NetworkPortOpen, Rfc2217ServerMustTakeTheOptionAndConfirm8N1AtTheRate)
{
    const Bytes doComPort{0xFF, 0xFD, 0x2C};
    // The server's answers to the four line settings, the baud rate given.
    const auto answers = [](uint8_t rateHigh, uint8_t rateLow, uint8_t parity) {
        return Bytes{0xFF,    0xFA, 0x2C, 0x65, 0x00,   0x00, rateHigh,
                     rateLow, 0xFF, 0xF0,                            // 101: baud rate
                     0xFF,    0xFA, 0x2C, 0x66, 0x08,   0xFF, 0xF0,  // 102: 8 data bits
                     0xFF,    0xFA, 0x2C, 0x67, parity, 0xFF, 0xF0,  // 103: parity
                     0xFF,    0xFA, 0x2C, 0x68, 0x01,   0xFF, 0xF0}; // 104: 1 stop bit
    };
    const struct {
        const char *what;
        std::vector<Bytes> replies;
        bool closeAfterReplies;
        int32_t result; // > 0: a handle
    } cases[] = {
        {"confirms 9600 8N1", {doComPort, answers(0x25, 0x80, 1)}, false, 1},
        {"confirms 9650, within 2 %", {doComPort, answers(0x25, 0xB2, 1)}, false, 1},
        {"refuses the COM port option", {{0xFF, 0xFE, 0x2C}}, false, EN24_ERR_GET_STATE},
        {"runs at 4800", {doComPort, answers(0x12, 0xC0, 1)}, false, EN24_ERR_SET_STATE},
        {"keeps even parity", {doComPort, answers(0x25, 0x80, 3)}, false, EN24_ERR_SET_STATE},
        {"hangs up after taking the option", {doComPort}, true, EN24_ERR_OPEN},
        {"hangs up at once", {}, true, EN24_ERR_OPEN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int lowest = LowestFreeDescriptor();
        {
            const ScriptedServer server(c.replies, c.closeAfterReplies);
            const en24sim::ComPathVariable com2(2, server.Url());
            const int32_t result = OpenPort(2, 9600);
            if (c.result > 0) {
                EXPECT_GT(result, 0);
                EXPECT_EQ(ClosePort(result), EN24_OK);
            } else {
                EXPECT_EQ(result, c.result);
            }
        }
        // Counted once the server's thread has closed its end of the
        // connection: what is still open then is the library's.
        EXPECT_EQ(LowestFreeDescriptor(), lowest);
    }
}

TEST(NetworkPortOpen, Rfc2217ToARawServerIsMinus84AndRawToNoDeviceFailsTheFirstRead)
{
    // The raw server passes the telnet negotiation on to the encoder as
    // bytes and never answers it.
    en24sim::NetworkComPort raw(1, SerialServer::Protocol::RawTcp);
    std::string url = raw.Url();
    url.replace(0, 3, "rfc2217");
    const en24sim::ComPathVariable com1(1, url);
    EXPECT_EQ(OpenPort(1, 9600), EN24_ERR_GET_STATE);

    // A server that cannot open its device closes each connection at once:
    // over RFC 2217 opening sees it; over raw TCP the first exchange does.
    for (const auto protocol : {SerialServer::Protocol::Rfc2217, SerialServer::Protocol::RawTcp}) {
        const SerialServer noDevice("/nonexistent/encoder", protocol);
        const en24sim::ComPathVariable com2(2, noDevice.Url());
        const int32_t handle = OpenPort(2, 9600);
        if (protocol == SerialServer::Protocol::Rfc2217) {
            EXPECT_EQ(handle, EN24_ERR_OPEN);
            continue;
        }
        ASSERT_GT(handle, 0);
        char text[41];
        EXPECT_EQ(ReadCard(handle, text), EN24_ERR_READ);
        EXPECT_EQ(ClosePort(handle), EN24_OK);
    }
}

TEST(NetworkPortOpen, BaudRateNotAboveZeroIsMinus83)
{
    for (const auto protocol : {SerialServer::Protocol::RawTcp, SerialServer::Protocol::Rfc2217}) {
        en24sim::NetworkComPort sim(1, protocol);
        SCOPED_TRACE(sim.Url());
        EXPECT_EQ(OpenPort(1, 0), EN24_ERR_SET_STATE);
        EXPECT_EQ(OpenPort(1, -9600), EN24_ERR_SET_STATE);
    }
}

} // namespace
