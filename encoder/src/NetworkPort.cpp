#include "NetworkPort.h"

#include "EN24_C1.h"
#include "TimeScale.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace en24 {
namespace {

// The most a purge reads and drops from the connection.
constexpr size_t kMaxPurgeBytes = 65536;

// A rate the server confirms may be off by as much as a UART tolerates.
constexpr int64_t kSpeedTolerancePercent = 2;

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL; // a dropped connection is a failed write, not SIGPIPE
#else
constexpr int kSendFlags = 0;
#endif

struct AddressListDeleter {
    void operator()(addrinfo *list) const { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListDeleter>;

// The addresses of host:port, looked up within the deadline. A numeric address
// needs no look-up. A name is looked up in the background, so that a name
// server that does not answer cannot hold OpenPort beyond the deadline.
AddressList Resolve(const NetworkAddress &address, SteadyClock::time_point deadline)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo *list = nullptr;
    if (::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &list) == 0)
        return AddressList(list);
#if defined(__GLIBC__)
    // Kept on the heap: a look-up that cannot be cancelled at the deadline
    // still writes its answer here, so it is then left to it (a few hundred
    // bytes, only when the name server does not answer).
    struct Lookup {
        std::string host;
        std::string port;
        addrinfo hints{};
        gaicb request{};
    };
    auto *lookup = new (std::nothrow) Lookup{address.host, address.port, {}, {}};
    if (lookup == nullptr)
        return nullptr;
    lookup->hints.ai_family = AF_UNSPEC;
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->hints.ai_flags = AI_NUMERICSERV;
    lookup->request.ar_name = lookup->host.c_str();
    lookup->request.ar_service = lookup->port.c_str();
    lookup->request.ar_request = &lookup->hints;
    gaicb *requests[] = {&lookup->request};
    if (::getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr) != 0) {
        delete lookup;
        return nullptr;
    }
    while (::gai_error(&lookup->request) == EAI_INPROGRESS) {
        const auto left = deadline - SteadyClock::now();
        if (left <= SteadyClock::duration::zero())
            break;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout{static_cast<time_t>(ns / 1000000000),
                               static_cast<long>(ns % 1000000000)};
        const gaicb *waiting[] = {&lookup->request};
        (void)::gai_suspend(waiting, 1, &timeout);
    }
    if (::gai_error(&lookup->request) == EAI_INPROGRESS &&
        ::gai_cancel(&lookup->request) != EAI_CANCELED)
        return nullptr; // still running: the lookup is left to it
    AddressList found(::gai_error(&lookup->request) == 0 ? lookup->request.ar_result : nullptr);
    if (!found && lookup->request.ar_result != nullptr)
        ::freeaddrinfo(lookup->request.ar_result);
    delete lookup;
    return found;
#else
    (void)deadline;
    hints.ai_flags = AI_NUMERICSERV;
    if (::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &list) != 0)
        return nullptr;
    return AddressList(list);
#endif
}

// A connected, non-blocking socket to one of the addresses, or -1.
int Connect(const addrinfo *addresses, SteadyClock::time_point deadline)
{
    for (const addrinfo *a = addresses; a != nullptr; a = a->ai_next) {
        int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        int result = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (result != 0 && errno == EINPROGRESS) {
            const int events = WaitUntil(fd, POLLOUT, deadline);
            int error = 0;
            socklen_t length = sizeof error;
            if (events > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
                error == 0)
                result = 0;
        }
        if (result == 0)
            return fd;
        ::close(fd);
        if (SteadyClock::now() >= deadline)
            break;
    }
    return -1;
}

} // namespace

int32_t OpenNetworkPort(const char *path, int32_t baudRate,
                        std::unique_ptr<OwnedPort> &port) noexcept
{
    try {
        const std::optional<NetworkAddress> address = ParseNetworkPath(path == nullptr ? "" : path);
        if (!address)
            return EN24_ERR_OPEN;
        const auto deadline = SteadyClock::now() + Paced(kConnectTimeout);
        const AddressList addresses = Resolve(*address, deadline);
        if (!addresses)
            return EN24_ERR_OPEN;
        int fd = Connect(addresses.get(), deadline);
        if (fd < 0)
            return EN24_ERR_OPEN;
        fd = AboveZero(fd);
        if (fd < 0)
            return EN24_ERR_OPEN;
        // Each frame goes out at once, not held back to be joined with the next.
        const int on = 1;
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

        auto opened = std::make_unique<NetworkPort>(fd, address->protocol);
        int32_t result = EN24_OK;
        if (baudRate <= 0)
            result = EN24_ERR_SET_STATE;
        else if (address->protocol == NetworkProtocol::Rfc2217)
            result = opened->Negotiate(static_cast<uint32_t>(baudRate),
                                       SteadyClock::now() + Paced(kNegotiationTimeout));
        if (result != EN24_OK) {
            (void)opened->Close();
            return result;
        }
        port = std::move(opened);
        return fd;
    } catch (const std::bad_alloc &) {
        return EN24_ERR_OPEN;
    }
}

int32_t NetworkPort::Negotiate(uint32_t baudRate, SteadyClock::time_point deadline)
{
    std::vector<uint8_t> out;
    options_.AppendOpening(out);
    if (!Send(out))
        return EN24_ERR_OPEN;
    if (!ReceiveUntil([this] { return options_.ComPortAgreed() || options_.ComPortRefused(); },
                      deadline))
        return gone_ ? EN24_ERR_OPEN : EN24_ERR_GET_STATE;
    if (options_.ComPortRefused())
        return EN24_ERR_GET_STATE;

    out.clear();
    const auto rate = telnet::BaudRateValue(baudRate);
    telnet::AppendComPortCommand(out, telnet::kSetBaudRate, rate.data(), rate.size());
    static constexpr uint8_t kDataSize = 8;
    telnet::AppendComPortCommand(out, telnet::kSetDataSize, &kDataSize, 1);
    telnet::AppendComPortCommand(out, telnet::kSetParity, &telnet::kParityNone, 1);
    telnet::AppendComPortCommand(out, telnet::kSetStopSize, &telnet::kStopBitsOne, 1);
    if (!Send(out))
        return EN24_ERR_OPEN;
    const auto answered = [this] {
        return answers_[telnet::kSetBaudRate] && answers_[telnet::kSetDataSize] &&
               answers_[telnet::kSetParity] && answers_[telnet::kSetStopSize];
    };
    if (!ReceiveUntil(answered, deadline))
        return gone_ ? EN24_ERR_OPEN : EN24_ERR_SET_STATE;
    const int64_t off =
        std::llabs(static_cast<int64_t>(*answers_[telnet::kSetBaudRate]) - baudRate);
    if (off * 100 > static_cast<int64_t>(baudRate) * kSpeedTolerancePercent ||
        *answers_[telnet::kSetDataSize] != kDataSize ||
        *answers_[telnet::kSetParity] != telnet::kParityNone ||
        *answers_[telnet::kSetStopSize] != telnet::kStopBitsOne)
        return EN24_ERR_SET_STATE;
    return EN24_OK;
}

template <typename Done>
bool NetworkPort::ReceiveUntil(Done done, SteadyClock::time_point deadline)
{
    while (!done()) {
        const int taken = Receive();
        if (taken < 0)
            return false;
        if (taken > 0)
            continue;
        const int events = WaitUntil(fd_, POLLIN, deadline);
        if (events <= 0 || (events & POLLNVAL) != 0)
            return false;
    }
    return true;
}

void NetworkPort::OnNegotiation(uint8_t verb, uint8_t option)
{
    std::vector<uint8_t> answer;
    options_.Answer(verb, option, answer);
    if (!answer.empty())
        (void)Send(answer);
}

void NetworkPort::OnSubnegotiation(uint8_t option, const uint8_t *payload, size_t count)
{
    if (option != telnet::kOptionComPort || count < 2)
        return;
    // The server's answers to the line settings; its notifications (line and
    // modem state) and purge confirmations are of no use to the encoder.
    switch (payload[0]) {
    case telnet::kServerCode + telnet::kSetBaudRate:
        if (count == 5)
            answers_[telnet::kSetBaudRate] = telnet::BaudRateFrom(payload + 1);
        break;
    case telnet::kServerCode + telnet::kSetDataSize:
    case telnet::kServerCode + telnet::kSetParity:
    case telnet::kServerCode + telnet::kSetStopSize:
        answers_[payload[0] - telnet::kServerCode] = payload[1];
        break;
    default:
        break;
    }
}

int NetworkPort::Receive()
{
    if (gone_)
        return -1;
#ifdef TCP_QUICKACK
    // Acknowledge what comes at once. A server that answers a purge and then
    // the encoder's reply would otherwise hold the reply back (its small
    // answer not yet acknowledged) until this end's delayed acknowledgement,
    // up to 40 ms later. The system drops the mode again now and then, so it
    // is set before every read.
    const int on = 1;
    (void)::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#endif
    uint8_t bytes[512];
    for (;;) {
        const ssize_t n = ::recv(fd_, bytes, sizeof bytes, 0);
        if (n > 0) {
            // Line bytes go after those not yet read; the read part is dropped first.
            received_.erase(received_.begin(),
                            received_.begin() + static_cast<std::ptrdiff_t>(taken_));
            taken_ = 0;
            if (protocol_ == NetworkProtocol::Rfc2217)
                decoder_.Feed(bytes, static_cast<size_t>(n), received_, *this);
            else
                received_.insert(received_.end(), bytes, bytes + n);
            return static_cast<int>(n);
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        // End of stream, or the connection was reset: the line is gone.
        gone_ = true;
        return -1;
    }
}

size_t NetworkPort::TakeReceived(uint8_t *buffer, size_t count)
{
    const size_t n = std::min(count, received_.size() - taken_);
    if (n > 0) // an empty vector may have no storage to copy from
        std::memcpy(buffer, received_.data() + taken_, n);
    taken_ += n;
    return n;
}

bool NetworkPort::Send(const std::vector<uint8_t> &bytes)
{
    if (gone_)
        return false;
    const auto deadline = SteadyClock::now() + Paced(kWriteTimeout);
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, kSendFlags);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            gone_ = true;
            return false;
        }
        const int events = WaitUntil(fd_, POLLOUT, deadline);
        if (events <= 0 || (events & POLLNVAL) != 0)
            return false;
    }
    return true;
}

bool NetworkPort::Write(const uint8_t *data, size_t count)
{
    try {
        if (protocol_ == NetworkProtocol::RawTcp)
            return Send(std::vector<uint8_t>(data, data + count));
        std::vector<uint8_t> escaped;
        escaped.reserve(2 * count);
        telnet::AppendEscaped(escaped, data, count);
        return Send(escaped);
    } catch (const std::bad_alloc &) {
        return false;
    }
}

int NetworkPort::Read(uint8_t *buffer, size_t count)
{
    try {
        return CollectUntil(fd_, SteadyClock::now() + Paced(kReadTimeout), count, [&](size_t got) {
            if (const size_t taken = TakeReceived(buffer + got, count - got); taken > 0)
                return static_cast<int>(taken);
            // Bytes that held only telnet commands add nothing: then wait again.
            if (Receive() < 0)
                return -1;
            return static_cast<int>(TakeReceived(buffer + got, count - got));
        });
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

void NetworkPort::PurgeOutput()
{
    if (protocol_ != NetworkProtocol::Rfc2217)
        return;
    try {
        std::vector<uint8_t> purge;
        telnet::AppendComPortCommand(purge, telnet::kPurgeData, &telnet::kPurgeToDevice, 1);
        (void)Send(purge);
    } catch (const std::bad_alloc &) {
    }
}

void NetworkPort::PurgeInput()
{
    try {
        // What has arrived by now is dropped; a server that never stops
        // sending cannot keep the purge going.
        size_t dropped = 0;
        int taken = 0;
        do {
            received_.clear();
            taken_ = 0;
            taken = Receive();
            dropped += taken > 0 ? static_cast<size_t>(taken) : 0;
        } while (taken > 0 && dropped < kMaxPurgeBytes);
        received_.clear();
        taken_ = 0;
        if (protocol_ != NetworkProtocol::Rfc2217)
            return;
        std::vector<uint8_t> purge;
        telnet::AppendComPortCommand(purge, telnet::kPurgeData, &telnet::kPurgeFromDevice, 1);
        (void)Send(purge);
    } catch (const std::bad_alloc &) {
    }
}

int32_t NetworkPort::Close() noexcept { return ::close(fd_) == 0 ? EN24_OK : EN24_ERR_CLOSE; }

} // namespace en24
