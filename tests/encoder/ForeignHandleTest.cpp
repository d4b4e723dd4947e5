// The library uses only the handles it opened and has not closed. Every
// export that takes a handle is called with descriptors it did not open
// (standard input, output and error, another component's socket, a handle
// closed already whose number now belongs to someone else): each answers as
// for a port that was never opened, at once, and the descriptor is neither
// read, written nor closed.
#include "EN24_C1.h"

#include "SimulatedComPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const unsigned char kRecord[12] = {0x03, 0x0D, 0x41, 0x68, 0x05, 0x3F,
                                   0x01, 0x15, 0x03, 0x8C, 0xFF, 0x73};

struct Export {
    const char *name;
    std::function<int32_t(int32_t)> call;
    int32_t notOpen; // the result for a port that was never opened
};

std::vector<Export> ExportsTakingAHandle()
{
    static char text[128];
    return {
        {"ClosePort", [](int32_t h) { return ClosePort(h); }, EN24_ERR_CLOSE},
        {"Buzzer", [](int32_t h) { return Buzzer(h); }, EN24_ERR_WRITE},
        {"ReadCard", [](int32_t h) { return ReadCard(h, text); }, EN24_ERR_READ},
        {"ReadCardSN", [](int32_t h) { return ReadCardSN(h, text); }, EN24_ERR_READ},
        {"WriteRFData", [](int32_t h) { return WriteRFData(h, kRecord); }, EN24_ERR_READ},
        {"ReadAndWriteCard", [](int32_t h) { return ReadAndWriteCard(h, kRecord); }, EN24_ERR_READ},
        {"EraseCard", [](int32_t h) { return EraseCard(h); }, EN24_ERR_READ},
        {"GetCardInfo", [](int32_t h) { return GetCardInfo(h, text); }, EN24_ERR_READ},
        {"GetCardInfoSN", [](int32_t h) { return GetCardInfoSN(h, text); }, EN24_ERR_READ},
        {"GuestCard",
         [](int32_t h) { return GuestCard(h, 1343, 1, "105001", "0812311400", 0, 0, text); },
         EN24_ERR_READ},
        {"MasterCard", [](int32_t h) { return MasterCard(h, 1343, 1, text); }, EN24_ERR_READ},
        {"BuildingCard",
         [](int32_t h) { return BuildingCard(h, 1343, 1, "5", "0800", "2359", "081231", text); },
         EN24_ERR_READ},
        {"FloorCard",
         [](int32_t h) { return FloorCard(h, 1343, 1, "312", "0800", "2359", "081231", text); },
         EN24_ERR_READ},
        {"EmergencyCard", [](int32_t h) { return EmergencyCard(h, 1343, 1, text); }, EN24_ERR_READ},
        {"CheckOutCard", [](int32_t h) { return CheckOutCard(h, 1343, 1, text); }, EN24_ERR_READ},
        {"GroupCard",
         [](int32_t h) { return GroupCard(h, 1343, 1, 7, "0800", "2359", "081231", text); },
         EN24_ERR_READ},
        {"GroupCardSet", [](int32_t h) { return GroupCardSet(h, 1343, 1, 8, 7, text); },
         EN24_ERR_READ},
        {"LimitCard", [](int32_t h) { return LimitCard(h, 1343, 1, 200001, text); }, EN24_ERR_READ},
        {"TimeSetCard", [](int32_t h) { return TimeSetCard(h, 1343, 1, "0812311400", text); },
         EN24_ERR_READ},
        {"RoomSetCard", [](int32_t h) { return RoomSetCard(h, 1343, 1, "105001", text); },
         EN24_ERR_READ},
        {"RecordCard", [](int32_t h) { return RecordCard(h, 1343, 1, text); }, EN24_ERR_READ},
        {"SealCard", [](int32_t h) { return SealCard(h, 1343, 1, text); }, EN24_ERR_READ},
        {"SystemCard", [](int32_t h) { return SystemCard(h, 1343, 1, text); }, EN24_ERR_READ},
    };
}

// What a call did to the descriptor it was handed: one end of a socket pair
// put on that descriptor number, with a byte waiting to be read in it.
struct Seen {
    int32_t result = 99;
    bool stillOpen = false;
    bool waitingByteKept = false;
    bool nothingWritten = false;
};

// Puts one end of a socket pair on descriptor number fd (the former
// descriptor saved and put back afterwards), calls call(fd) and looks at the
// socket. Nothing is asserted while fd is swapped, so a failure message never
// goes into the socket when fd is standard output or error.
Seen CallOn(int fd, const std::function<int32_t(int32_t)> &call)
{
    Seen seen;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0)
        return seen;
    // Both ends well above fd, so that neither is fd itself.
    for (int &end : pair) {
        const int moved = ::fcntl(end, F_DUPFD_CLOEXEC, 100);
        ::close(end);
        end = moved;
    }
    const int saved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10); // -1 when fd was not open
    if (::dup2(pair[0], fd) < 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        return seen;
    }
    ::close(pair[0]);
    const char waiting = 'x';
    (void)::write(pair[1], &waiting, 1);

    seen.result = call(fd);

    seen.stillOpen = ::fcntl(fd, F_GETFD) != -1;
    char byte = 0;
    seen.waitingByteKept = seen.stillOpen && ::recv(fd, &byte, 1, MSG_DONTWAIT) == 1 && byte == 'x';
    seen.nothingWritten = ::recv(pair[1], &byte, 1, MSG_DONTWAIT) == -1 && errno == EAGAIN;
    ::close(pair[1]);
    if (saved >= 0) {
        ::dup2(saved, fd);
        ::close(saved);
    } else {
        ::close(fd);
    }
    return seen;
}

void ExpectUntouched(int fd, const Export &e)
{
    SCOPED_TRACE(std::string(e.name) + " on descriptor " + std::to_string(fd));
    const Seen seen = CallOn(fd, e.call);
    EXPECT_EQ(seen.result, e.notOpen);
    EXPECT_TRUE(seen.stillOpen);
    EXPECT_TRUE(seen.waitingByteKept);
    EXPECT_TRUE(seen.nothingWritten);
}

TEST(ForeignHandle, StandardDescriptorsAndOtherSocketsAreNeverTouched)
{
    // 0, 1, 2: standard input, output, error; 40: a socket of another component.
    for (const int fd : {0, 1, 2, 40}) {
        for (const Export &e : ExportsTakingAHandle())
            ExpectUntouched(fd, e);
    }
}

TEST(ForeignHandle, HandlesNeverHandedOutAreRefusedAtOnce)
{
    for (const int32_t handle : {-1, 0, 1000, INT32_MAX, INT32_MIN}) {
        for (const Export &e : ExportsTakingAHandle()) {
            SCOPED_TRACE(std::string(e.name) + " with " + std::to_string(handle));
            EXPECT_EQ(e.call(handle), e.notOpen);
        }
    }
}

// A long-running caller keeps a handle it closed; the system gives its number
// to the next descriptor opened, here another component's socket. (A bare
// pseudo-terminal as COM1: no simulator thread that opens descriptors of its
// own meanwhile.)
TEST(ForeignHandle, StaleHandleLeavesTheDescriptorThatNowHasItsNumber)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const en24sim::ComPathVariable com1(1, ::ptsname(master));
    const int32_t handle = OpenPort(1, 9600);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(ClosePort(handle), EN24_OK);
    ASSERT_EQ(::fcntl(handle, F_GETFD), -1); // the number is free for the next open
    for (const Export &e : ExportsTakingAHandle())
        ExpectUntouched(handle, e);
    char byte = 0;
    EXPECT_EQ(::read(master, &byte, 1), -1); // and the encoder heard nothing either

    // The port itself opens again and works.
    const int32_t again = OpenPort(1, 9600);
    ASSERT_GT(again, 0);
    EXPECT_EQ(Buzzer(again), EN24_OK);
    EXPECT_EQ(ClosePort(again), EN24_OK);
    EXPECT_EQ(ClosePort(again), EN24_ERR_CLOSE);
    uint8_t frame[8] = {};
    EXPECT_EQ(::read(master, frame, sizeof frame), 5);
    EXPECT_EQ(frame[2], 0x80); // the buzzer command
    ::close(master);
}

// Threads of one caller closing the same handle: exactly one close goes
// through, whatever the interleaving.
TEST(ForeignHandle, OneOfManyClosesOfAHandleGoesThrough)
{
    en24sim::SimulatedComPort sim(1);
    for (int round = 0; round < 20; ++round) {
        const int32_t handle = OpenPort(1, 9600);
        ASSERT_GT(handle, 0);
        std::atomic<int> closed{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                if (ClosePort(handle) == EN24_OK)
                    ++closed;
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        EXPECT_EQ(closed.load(), 1);
    }
}

TEST(OpenPortSpeed, FastAndCustomRatesOpenAndWork)
{
    en24sim::SimulatedComPort sim(1);
    size_t beeps = 0;
    for (const int32_t rate : {9600, 460800, 921600, 250000}) {
        SCOPED_TRACE(rate);
        const int32_t handle = OpenPort(1, rate);
        ASSERT_GT(handle, 0);
        EXPECT_EQ(Buzzer(handle), EN24_OK);
        EXPECT_TRUE(sim->WaitForFrames(++beeps, std::chrono::seconds(5)));
        EXPECT_EQ(ClosePort(handle), EN24_OK);
    }
    EXPECT_EQ(sim->BeepCount(), 4);
}

TEST(OpenPortSpeed, NoSpeedIsRefusedAndThePortStaysFree)
{
    en24sim::SimulatedComPort sim(1);
    for (const int32_t rate : {0, -1, -921600}) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(OpenPort(1, rate), EN24_ERR_SET_STATE);
    }
    const int32_t handle = OpenPort(1, 9600); // not held by a failed open
    ASSERT_GT(handle, 0);
    EXPECT_EQ(ClosePort(handle), EN24_OK);
}

} // namespace
