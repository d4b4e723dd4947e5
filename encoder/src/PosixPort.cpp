#include "PosixPort.h"

#include "EN24_C1.h"
#include "LineSettings.h"
#include "Descriptors.h"
#include "PortNumber.h"
#include "TimeScale.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace en24 {

const char *PortPath(int32_t portNo) noexcept
{
    static constexpr const char *kDevices[] = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2",
                                               "/dev/ttyS3", "/dev/ttyS4", "/dev/ttyS5",
                                               "/dev/ttyS6", "/dev/ttyS7"};
    const int n = ComNumber(portNo);
    const char *named = DeviceFromEnvironment(n);
    return named != nullptr ? named : kDevices[n - 1];
}

int32_t OpenPosixPort(int32_t portNo, int32_t baudRate) noexcept
{
    int fd = ::open(PortPath(portNo), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EACCES || errno == EPERM || errno == EBUSY ? EN24_ERR_ACCESS
                                                                   : EN24_ERR_OPEN;
    fd = AboveZero(fd);
    if (fd < 0)
        return EN24_ERR_OPEN;
    // Exclusive use. flock counts, because TIOCEXCL does not stop root; it
    // goes with the descriptor, so every failure below gives it up by closing.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? EN24_ERR_ACCESS : EN24_ERR_OPEN;
    }

    if (const int32_t set = ApplyEncoderLineSettings(fd, baudRate); set != EN24_OK) {
        ::close(fd);
        return set;
    }
    // Also keep out programs that do not take the lock (their open() fails
    // with EBUSY); set last, as only ClosePosixPort takes it away again.
    (void)::ioctl(fd, TIOCEXCL);
    return fd;
}

int32_t ClosePosixPort(int32_t fd) noexcept
{
    // The terminal keeps TIOCEXCL until its last descriptor closes; another
    // program (a simulator, a modem daemon) may keep one open, and the next
    // open by an ordinary user would then fail with EBUSY.
    (void)::ioctl(fd, TIOCNXCL);
    return ::close(fd) == 0 ? EN24_OK : EN24_ERR_CLOSE;
}

bool PosixPort::Write(const uint8_t *data, size_t count)
{
    const auto deadline = SteadyClock::now() + Paced(kWriteTimeout);
    size_t sent = 0;
    while (sent < count) {
        const ssize_t n = ::write(fd_, data + sent, count - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return false;
        // Output buffer full (or held by the hardware handshake): wait for room.
        const int events = WaitUntil(fd_, POLLOUT, deadline);
        if (events <= 0 || (events & POLLNVAL) != 0)
            return false;
    }
    return true;
}

int PosixPort::Read(uint8_t *buffer, size_t count)
{
    // One deadline for the whole call: restarting a 10 ms wait after each byte
    // would let a slow trickle stretch the call far beyond 10 ms.
    return CollectUntil(fd_, SteadyClock::now() + Paced(kReadTimeout), count, [&](size_t got) {
        for (;;) {
            const ssize_t n = ::read(fd_, buffer + got, count - got);
            if (n > 0)
                return static_cast<int>(n);
            // End of file on a terminal: the device hung up.
            if (n == 0)
                return -1;
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        }
    });
}

void PosixPort::PurgeOutput() { (void)::tcflush(fd_, TCOFLUSH); }

void PosixPort::PurgeInput() { (void)::tcflush(fd_, TCIFLUSH); }

void PosixPort::ClearErrors()
{
    // A POSIX terminal latches no error state that stops further reads or
    // writes (line errors are only counted), so there is nothing to reset.
}

int32_t PosixPort::Close() noexcept { return ClosePosixPort(fd_); }

void SystemClock::SleepMs(uint32_t milliseconds)
{
    milliseconds = Paced(milliseconds);
    timespec wake{};
    ::clock_gettime(CLOCK_MONOTONIC, &wake);
    wake.tv_sec += static_cast<time_t>(milliseconds / 1000);
    wake.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (wake.tv_nsec >= 1000000000L) {
        wake.tv_sec += 1;
        wake.tv_nsec -= 1000000000L;
    }
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
    }
}

} // namespace en24
