/*
 * Bridges one TCP client at a time to a serial device path, passing bytes through unchanged
 * (RawTcp) or, for RFC 2217, through telnet decoding and escaping, with COM port commands applied
 * to the device's termios. A single serving thread polls an eventfd, the listening socket, the
 * client and the device, and does all I/O. The device is opened for each client and closed with
 * it. Public methods see only the state under the mutex (client flag, counts, last settings, stop
 * and drop requests). The constructor binds and starts the thread, and the destructor stops and
 * joins it.
 */
#include "SerialServer.h"

#include "EN24_Telnet.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace en24sim {
namespace {

namespace telnet = en24::telnet;

// Reads errno when called, so build the error before any call that may change errno, as the
// constructor does before close.
std::system_error SystemError(const std::string &what)
{
    return std::system_error(errno, std::generic_category(), what);
}

// Only these rates can be set; a device speed outside the table is reported as 0.
constexpr struct {
    uint32_t rate;
    speed_t code;
} kSpeeds[] = {
    {300, B300},   {600, B600},     {1200, B1200},   {2400, B2400},   {4800, B4800},
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

// Linear lookup; any code not in kSpeeds gives 0.
uint32_t RateOf(speed_t code)
{
    for (const auto &s : kSpeeds)
        if (s.code == code)
            return s.rate;
    return 0;
}

// What the device runs at now, as the COM port option reports it.
SerialServer::LineSettings SettingsOf(const termios &tio)
{
    SerialServer::LineSettings s;
    s.baudRate = RateOf(cfgetospeed(&tio));
    // CS8 has no case of its own and, like any unexpected size, reads as 8.
    switch (tio.c_cflag & CSIZE) {
    case CS5:
        s.dataBits = 5;
        break;
    case CS6:
        s.dataBits = 6;
        break;
    case CS7:
        s.dataBits = 7;
        break;
    default:
        s.dataBits = 8;
        break;
    }
    // With CMSPAR the parity bit is fixed: PARODD set reads as mark ('M'), clear as space ('S').
    if ((tio.c_cflag & PARENB) == 0)
        s.parity = 'N';
    else if (tio.c_cflag & CMSPAR)
        s.parity = (tio.c_cflag & PARODD) ? 'M' : 'S';
    else
        s.parity = (tio.c_cflag & PARODD) ? 'O' : 'E';
    s.stopBits = (tio.c_cflag & CSTOPB) ? 2 : 1;
    return s;
}

// Inverse of the kSetParity handling below: 'O' 2, 'E' 3, 'M' 4, 'S' 5; 'N' and any other letter
// give kParityNone.
uint8_t ParityCode(char parity)
{
    switch (parity) {
    case 'O':
        return 2;
    case 'E':
        return 3;
    case 'M':
        return 4;
    case 'S':
        return 5;
    default:
        return telnet::kParityNone;
    }
}

} // namespace

// For example 1200 baud, 8 data bits, no parity and 1 stop bit give "1200 8N1".
std::string SerialServer::LineSettings::Text() const
{
    return std::to_string(baudRate) + " " + std::to_string(dataBits) + parity +
           std::to_string(stopBits);
}

// Holds all server state and is also the telnet Listener that the decoder calls back into while
// FromClient feeds it bytes.
struct SerialServer::Impl final : telnet::Listener {
    // Fixed at construction.
    std::string devicePath;
    Protocol protocol;
    std::string host;
    uint16_t port = 0;
    EventSink events;
    int listenFd = -1;
    // Eventfd whose readability interrupts poll for stop and drop requests.
    int wakeFd = -1;

    mutable std::mutex mutex;
    std::condition_variable changed;
    // Guarded by mutex.
    bool stopping = false;
    // Set by DropClient and cleared by the thread after it has closed the client; DropClient waits
    // for it to clear.
    bool dropRequested = false;
    // Mirror of clientFd >= 0 for other threads, which must not touch clientFd.
    bool hasClient = false;
    // Every accepted connection, never decremented.
    int clients = 0;
    int purges = 0;
    // Empty until the first set command; kept when a client leaves.
    std::optional<LineSettings> settings;

    // The serving thread's own.
    int clientFd = -1;
    int deviceFd = -1;
    telnet::Decoder decoder;
    telnet::Negotiator negotiator;
    std::vector<uint8_t> reply; // telnet answers due to the client
    bool settingsSet = false;   // by the bytes from the client just decoded
    std::string reported;       // the line settings last reported for this client
    std::thread thread;

    void Wake() const
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(wakeFd, &one, sizeof one);
    }
    // With no sink, reports are dropped; always called on the serving thread.
    void Report(const std::string &line) const
    {
        if (events)
            events(line);
    }

    void Run();
    void Accept();
    void CloseClient(const char *why);
    void FromClient();
    void FromDevice();
    bool SendToClient(const std::vector<uint8_t> &bytes);
    void ToDevice(const uint8_t *bytes, std::size_t count);

    // Answers collect in reply and are sent once the whole received burst is decoded.
    void OnNegotiation(uint8_t verb, uint8_t option) override
    {
        negotiator.Answer(verb, option, reply);
    }
    void OnSubnegotiation(uint8_t option, const uint8_t *payload, std::size_t count) override;
    // The answer carries the client's command code raised by kServerCode.
    void Answer(uint8_t command, const uint8_t *value, std::size_t count)
    {
        const uint8_t code = static_cast<uint8_t>(command + telnet::kServerCode);
        telnet::AppendComPortCommand(reply, code, value, count);
    }
};

// Ignores other options, an empty payload and the time when no device is open. Each set command
// reads the current termios, changes only its field, applies it and reads it back, so the answer
// and settings reflect what the device actually took.
void SerialServer::Impl::OnSubnegotiation(uint8_t option, const uint8_t *payload, std::size_t count)
{
    if (option != telnet::kOptionComPort || count < 1 || deviceFd < 0)
        return;
    const uint8_t command = payload[0];
    const uint8_t *value = payload + 1;
    const std::size_t length = count - 1;
    termios tio{};
    if (tcgetattr(deviceFd, &tio) != 0)
        return;
    bool apply = false;
    switch (command) {
    case telnet::kSetBaudRate:
        // Zero, a wrong length or a rate not in kSpeeds changes nothing, but the current rate is
        // still answered below.
        if (length == 4 && telnet::BaudRateFrom(value) != 0) {
            for (const auto &s : kSpeeds) {
                if (s.rate == telnet::BaudRateFrom(value)) {
                    cfsetspeed(&tio, s.code);
                    apply = true;
                }
            }
        }
        break;
    case telnet::kSetDataSize:
        // For example a value of 7 selects kSizes[2], CS7.
        if (length == 1 && value[0] >= 5 && value[0] <= 8) {
            static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
            tio.c_cflag = (tio.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | kSizes[value[0] - 5];
            apply = true;
        }
        break;
    case telnet::kSetParity:
        // For example 4 sets PARENB, PARODD and CMSPAR, which SettingsOf reads back as 'M'; 5 sets
        // PARENB and CMSPAR, read back as 'S'.
        if (length == 1 && value[0] >= 1 && value[0] <= 5) {
            tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
            if (value[0] != telnet::kParityNone)
                tio.c_cflag |= PARENB;
            if (value[0] == 2 || value[0] == 4)
                tio.c_cflag |= PARODD;
            if (value[0] >= 4)
                tio.c_cflag |= CMSPAR;
            apply = true;
        }
        break;
    case telnet::kSetStopSize:
        if (length == 1 && (value[0] == 1 || value[0] == 2)) {
            if (value[0] == 2)
                tio.c_cflag |= CSTOPB;
            else
                tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
            apply = true;
        }
        break;
    case telnet::kPurgeData:
        // 1 flushes the receive queue, 2 the transmit queue and 3 both. Each is counted for
        // PurgeCount and echoed. An invalid value gets no answer, and settings are left alone.
        if (length == 1 && value[0] >= 1 && value[0] <= 3) {
            static constexpr int kQueues[] = {TCIFLUSH, TCOFLUSH, TCIOFLUSH};
            (void)tcflush(deviceFd, kQueues[value[0] - 1]);
            {
                std::lock_guard lock(mutex);
                ++purges;
            }
            Answer(command, value, 1);
        }
        return;
    case telnet::kSetControl:
        // Only echoed; the device's control lines are not touched.
        if (length == 1)
            Answer(command, value, 1);
        return;
    default:
        return; // notifications, masks, flow control: nothing to do here
    }
    if (apply) {
        (void)tcsetattr(deviceFd, TCSANOW, &tio);
        (void)tcgetattr(deviceFd, &tio);
    }
    // Reached only by the four set commands, whether or not anything changed, so an invalid value
    // is answered with the current setting.
    const LineSettings now = SettingsOf(tio);
    switch (command) {
    case telnet::kSetBaudRate: {
        const auto rate = telnet::BaudRateValue(now.baudRate);
        Answer(command, rate.data(), rate.size());
        break;
    }
    case telnet::kSetDataSize: {
        const uint8_t bits = static_cast<uint8_t>(now.dataBits);
        Answer(command, &bits, 1);
        break;
    }
    case telnet::kSetParity: {
        const uint8_t parity = ParityCode(now.parity);
        Answer(command, &parity, 1);
        break;
    }
    case telnet::kSetStopSize: {
        const uint8_t stop = static_cast<uint8_t>(now.stopBits);
        Answer(command, &stop, 1);
        break;
    }
    default:
        break;
    }
    // Tells FromClient to report after the burst; settings is published under the mutex for
    // Settings().
    settingsSet = true;
    std::lock_guard lock(mutex);
    settings = now;
}

// Resets the decoder and negotiator so the next client starts a fresh telnet session, drops unsent
// answers and clears reported so the next client's first settings are reported. Settings and
// counts are kept.
void SerialServer::Impl::CloseClient(const char *why)
{
    if (clientFd >= 0)
        close(clientFd);
    if (deviceFd >= 0)
        close(deviceFd);
    clientFd = -1;
    deviceFd = -1;
    decoder = {};
    negotiator = {};
    reply.clear();
    reported.clear();
    {
        std::lock_guard lock(mutex);
        hasClient = false;
    }
    changed.notify_all();
    Report(std::string("client gone: ") + why);
}

// A new connection replaces any existing client. TCP_NODELAY keeps small replies from waiting on
// Nagle's algorithm. The client is counted before the device is opened, so a failed open still
// counts in ClientCount.
void SerialServer::Impl::Accept()
{
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    if (clientFd >= 0)
        CloseClient("replaced by a new client");
    clientFd = fd;
    const int on = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    {
        std::lock_guard lock(mutex);
        hasClient = true;
        ++clients;
    }
    Report("client connected");
    deviceFd = open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio{};
    if (deviceFd < 0 || tcgetattr(deviceFd, &tio) != 0) {
        CloseClient("the device cannot be opened");
        return;
    }
    // Raw mode so bytes pass without line discipline processing or echo.
    cfmakeraw(&tio);
    (void)tcsetattr(deviceFd, TCSANOW, &tio);
}

// Sends everything, waiting up to 1 s for writability at each stall. False on time-out or error,
// after which the caller closes the client. MSG_NOSIGNAL turns a closed peer into an error instead
// of SIGPIPE.
bool SerialServer::Impl::SendToClient(const std::vector<uint8_t> &bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(clientFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd entry{clientFd, POLLOUT, 0};
            if (poll(&entry, 1, 1000) <= 0)
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// Waits at most 100 ms per stall and then gives up silently, since a lost write must not hold up
// the serving thread.
void SerialServer::Impl::ToDevice(const uint8_t *bytes, std::size_t count)
{
    std::size_t written = 0;
    while (written < count) {
        const ssize_t n = write(deviceFd, bytes + written, count - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd entry{deviceFd, POLLOUT, 0};
            if (poll(&entry, 1, 100) <= 0)
                return; // the line is stuck: the bytes are lost, as on a cable
        } else {
            return;
        }
    }
}

void SerialServer::Impl::FromClient()
{
    uint8_t bytes[512];
    // Zero means the peer closed the connection.
    const ssize_t n = recv(clientFd, bytes, sizeof bytes, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        CloseClient("disconnected");
        return;
    }
    if (protocol == Protocol::RawTcp) {
        ToDevice(bytes, static_cast<std::size_t>(n));
        return;
    }
    std::vector<uint8_t> data;
    // Splits data from telnet commands; commands reach OnNegotiation and OnSubnegotiation during
    // this call and append to reply.
    decoder.Feed(bytes, static_cast<std::size_t>(n), data, *this);
    if (!data.empty())
        ToDevice(data.data(), data.size());
    if (!reply.empty()) {
        const bool sent = SendToClient(reply);
        reply.clear();
        if (!sent) {
            CloseClient("disconnected");
            return;
        }
    }
    // Once for what one burst of commands set, not once per command.
    if (!settingsSet)
        return;
    settingsSet = false;
    std::string text;
    {
        std::lock_guard lock(mutex);
        // Safe to dereference: settingsSet is only set after settings was assigned.
        text = settings->Text();
    }
    // For example a burst that sets the rate to 1200 again, when "1200 8N1" was already reported,
    // reports nothing.
    if (text != reported) {
        reported = text;
        Report("line " + text);
    }
}

void SerialServer::Impl::FromDevice()
{
    uint8_t bytes[512];
    const ssize_t n = read(deviceFd, bytes, sizeof bytes);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // End of file or a read error closes the client, for instance after the simulator's HangUp
    // closes the master side.
    if (n <= 0) {
        CloseClient("the device went away");
        return;
    }
    std::vector<uint8_t> out;
    if (protocol == Protocol::RawTcp)
        out.assign(bytes, bytes + n);
    else
        telnet::AppendEscaped(out, bytes, static_cast<std::size_t>(n));
    if (!SendToClient(out))
        CloseClient("disconnected");
}

// Sleeps in poll with no time-out until the wake eventfd, the listener, the client or the device
// is ready. Stopping is checked once per pass.
void SerialServer::Impl::Run()
{
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (stopping)
                break;
        }
        pollfd fds[4] = {{wakeFd, POLLIN, 0},
                         {listenFd, POLLIN, 0},
                         {clientFd, POLLIN, 0},
                         {deviceFd, POLLIN, 0}};
        if (poll(fds, 4, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = read(wakeFd, &count, sizeof count);
            bool drop = false;
            {
                std::lock_guard lock(mutex);
                drop = dropRequested;
            }
            // A drop request that finds no client still clears the flag, so DropClient always
            // returns.
            if (drop && clientFd >= 0)
                CloseClient("dropped");
            if (drop) {
                std::lock_guard lock(mutex);
                dropRequested = false;
            }
            // Lets DropClient see the cleared flag.
            changed.notify_all();
        }
        // Comparing descriptors skips stale results when the wake handling has just closed this
        // client.
        if (clientFd >= 0 && fds[2].fd == clientFd && fds[2].revents != 0)
            FromClient();
        if (deviceFd >= 0 && fds[3].fd == deviceFd && fds[3].revents != 0)
            FromDevice();
        // Accepted last, so the old client's pending data is served before it is replaced.
        if (fds[1].revents & POLLIN)
            Accept();
    }
    if (clientFd >= 0)
        CloseClient("the server stops");
}

// Only the first address getaddrinfo returns is used. Port 0 lets the system pick one, and
// getsockname reads back the real port for Port and Url.
SerialServer::SerialServer(std::string devicePath, Protocol protocol, const std::string &host,
                           uint16_t port, EventSink events)
    : impl_(std::make_unique<Impl>())
{
    Impl &s = *impl_;
    s.devicePath = std::move(devicePath);
    s.protocol = protocol;
    s.host = host;
    s.events = std::move(events);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    // getaddrinfo errors are not errno values, so EINVAL carries the gai_strerror text.
    if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
        throw std::system_error(EINVAL, std::generic_category(),
                                "listen on " + host + ": " + gai_strerror(rc));
    s.listenFd = socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                        found->ai_protocol);
    const int on = 1;
    const bool listening =
        s.listenFd >= 0 && setsockopt(s.listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
        bind(s.listenFd, found->ai_addr, found->ai_addrlen) == 0 && listen(s.listenFd, 4) == 0;
    freeaddrinfo(found);
    if (!listening) {
        // Built before close so it keeps the errno of the failing call.
        const std::system_error error = SystemError("listen on " + host + ":" + service);
        if (s.listenFd >= 0)
            close(s.listenFd);
        throw error;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(s.listenFd, reinterpret_cast<sockaddr *>(&bound), &length);
    s.port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port
                                               : reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
    s.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (s.wakeFd < 0) {
        const std::system_error error = SystemError("eventfd");
        close(s.listenFd);
        throw error;
    }
    // The thread holds a reference to Impl, which stays at one address because the unique_ptr owns
    // it.
    s.thread = std::thread([&s] { s.Run(); });
}

// The thread is joined before the descriptors it polls are closed.
SerialServer::~SerialServer()
{
    Impl &s = *impl_;
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
    }
    s.Wake();
    if (s.thread.joinable())
        s.thread.join();
    close(s.listenFd);
    close(s.wakeFd);
}

uint16_t SerialServer::Port() const { return impl_->port; }

std::string SerialServer::Url() const
{
    const bool ipv6 = impl_->host.find(':') != std::string::npos;
    return std::string(impl_->protocol == Protocol::RawTcp ? "tcp://" : "rfc2217://") +
           (ipv6 ? "[" + impl_->host + "]" : impl_->host) + ":" + std::to_string(impl_->port);
}

// Returns at once without a client, otherwise blocks until the serving thread has closed it. It
// therefore must not be called from the events sink, which runs on that thread.
void SerialServer::DropClient()
{
    Impl &s = *impl_;
    std::unique_lock lock(s.mutex);
    if (!s.hasClient)
        return;
    s.dropRequested = true;
    s.Wake();
    s.changed.wait(lock, [&s] { return !s.dropRequested; });
}

bool SerialServer::HasClient() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->hasClient;
}

// Replaced clients and those whose device failed to open are included.
int SerialServer::ClientCount() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->clients;
}

std::optional<SerialServer::LineSettings> SerialServer::Settings() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->settings;
}

// Counts only purge commands with a valid value.
int SerialServer::PurgeCount() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->purges;
}

} // namespace en24sim
