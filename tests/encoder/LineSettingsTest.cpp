// Line speeds on a pseudo-terminal, which takes any rate: what is asked for is
// what the line is set to, standard and custom rates alike, and a rate that
// is no speed is refused. Read back with the kernel's termios2, the only
// structure that holds a custom rate.
#include "LineSettings.h"

#include "EN24_C1.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Both ends of a fresh pseudo-terminal, closed at the end.
class PtyPair {
public:
    PtyPair()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0)
            slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~PtyPair()
    {
        if (slave_ >= 0)
            ::close(slave_);
        if (master_ >= 0)
            ::close(master_);
    }
    int Slave() const { return slave_; }

private:
    int master_ = -1;
    int slave_ = -1;
};

termios2 Settings(int fd)
{
    termios2 settings{};
    EXPECT_EQ(::ioctl(fd, TCGETS2, &settings), 0);
    return settings;
}

TEST(LineSettings, AnyRateAboveZeroIsSetAsAskedFor)
{
    struct {
        int32_t rate;
        tcflag_t code; // what the old interface reads: the rate's own code, else BOTHER
    } cases[] = {
        {1200, B1200},     {9600, B9600},       {230400, B230400}, {460800, B460800},
        {921600, B921600}, {4000000, B4000000}, {250000, BOTHER},  {31250, BOTHER},
        {1, BOTHER},       {INT32_MAX, BOTHER},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rate);
        PtyPair pty;
        ASSERT_GE(pty.Slave(), 0);
        ASSERT_EQ(en24::ApplyEncoderLineSettings(pty.Slave(), c.rate), EN24_OK);
        const termios2 applied = Settings(pty.Slave());
        EXPECT_EQ(applied.c_cflag & CBAUD, c.code);
        EXPECT_EQ((applied.c_cflag >> IBSHIFT) & CBAUD, c.code);
        if (c.code == BOTHER) {
            EXPECT_EQ(applied.c_ospeed, static_cast<speed_t>(c.rate));
            EXPECT_EQ(applied.c_ispeed, static_cast<speed_t>(c.rate));
        }
        EXPECT_EQ(applied.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
    }
}

TEST(LineSettings, RateThatIsNoSpeedIsRefusedAndTheLineKeepsItsOwn)
{
    for (const int32_t rate : {0, -1, -9600, INT32_MIN}) {
        SCOPED_TRACE(rate);
        PtyPair pty;
        ASSERT_GE(pty.Slave(), 0);
        ASSERT_EQ(en24::ApplyEncoderLineSettings(pty.Slave(), 4800), EN24_OK);
        EXPECT_EQ(en24::ApplyEncoderLineSettings(pty.Slave(), rate), EN24_ERR_SET_STATE);
        EXPECT_EQ(Settings(pty.Slave()).c_cflag & CBAUD, static_cast<tcflag_t>(B4800));
    }
}

TEST(LineSettings, NoSerialDeviceHasNoSettingsToRead)
{
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    EXPECT_EQ(en24::ApplyEncoderLineSettings(pipeEnds[0], 9600), EN24_ERR_GET_STATE);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

} // namespace
