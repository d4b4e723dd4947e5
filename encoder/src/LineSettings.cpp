// Kept apart from the C library's termios: the kernel's termios2, the only
// structure that carries an arbitrary speed, has the same name's fields and
// constants and cannot be included beside it.
#include "LineSettings.h"

#include "EN24_C1.h"

#include <cerrno>
#include <cstdlib>

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace en24 {
namespace {

// Speed error a UART receiver allows on each side of an 8N1 link; a driver
// that can only come this close to the rate asked for still talks to the
// encoder, one that falls back to another rate does not.
constexpr int64_t kSpeedTolerancePercent = 2;

// The rates with a speed code of their own are set by that code, so programs
// that read the line settings the old way (without termios2) still see the
// speed; any other rate goes by number (BOTHER).
tcflag_t SpeedCode(int32_t baudRate)
{
    static constexpr struct {
        int32_t rate;
        tcflag_t code;
    } kCodes[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    };
    for (const auto &entry : kCodes) {
        if (entry.rate == baudRate)
            return entry.code;
    }
    return BOTHER;
}

int Control(int fd, unsigned long request, termios2 *settings)
{
    int result;
    do {
        result = ::ioctl(fd, request, settings);
    } while (result != 0 && errno == EINTR);
    return result;
}

} // namespace

int32_t ApplyEncoderLineSettings(int fd, int32_t baudRate) noexcept
{
    termios2 settings{};
    if (Control(fd, TCGETS2, &settings) != 0)
        return EN24_ERR_GET_STATE;
    // Speed 0 would mean "hang up the line".
    if (baudRate <= 0)
        return EN24_ERR_SET_STATE;

    settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    const tcflag_t code = SpeedCode(baudRate);
    settings.c_cflag |= code | (code << IBSHIFT);
    settings.c_ispeed = static_cast<speed_t>(baudRate);
    settings.c_ospeed = static_cast<speed_t>(baudRate);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
    settings.c_cflag |= CS8 | CREAD;
    // Binary: no translation, no parity marks, no software flow control.
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                               ICRNL | INPCK | IXON | IXOFF | IXANY);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // With VMIN 0 an empty non-blocking read would return 0, which could not
    // be told from a hang-up; with VMIN 1 it is EAGAIN.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (Control(fd, TCSETS2, &settings) != 0)
        return EN24_ERR_SET_STATE;

    // A driver takes a rate it cannot make by running at another; it says
    // which when asked.
    termios2 applied{};
    if (Control(fd, TCGETS2, &applied) != 0)
        return EN24_ERR_SET_STATE;
    const int64_t off = std::llabs(static_cast<int64_t>(applied.c_ospeed) - baudRate);
    if (off * 100 > static_cast<int64_t>(baudRate) * kSpeedTolerancePercent)
        return EN24_ERR_SET_STATE;
    return EN24_OK;
}

} // namespace en24
