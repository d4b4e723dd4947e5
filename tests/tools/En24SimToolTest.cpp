// en24-sim run as a program, driven through its standard input and signals
// while a host reads cards through its link.
#include "HostPort.h"
#include "NorvikVersion.h"

#include <csignal>
#include <set>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

namespace en24sim::test {
namespace {

// The read request frame the host sends; CardSeen and the network tests use it.
const Bytes kRead{0xAA, 0x01, 0xE4, 0x4F};

// The program with pipes on its standard input and output.
class SimProcess {
public:
    // Two pipes: in carries text to the program's standard input, and out carries its standard
    // output back.
    explicit SimProcess(const std::vector<std::string> &args)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            // All four pipe ends are closed after dup2, so the program's input ends when the test
            // closes input_.
            close(in[0]), close(in[1]), close(out[0]), close(out[1]);
            // EN24_SIM_PROGRAM is the program's path; the arguments follow it, and execv needs the
            // null at the end.
            std::vector<char *> argv{const_cast<char *>(EN24_SIM_PROGRAM)};
            for (const auto &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only after a failed exec; Wait then reports 127.
            _exit(127);
        }
        // The parent closes the ends it does not use; if out[1] stayed open here, read on output_
        // would never see end of file after the program exits.
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~SimProcess()
    {
        // Input is closed first; a program still running is then killed and reaped, unless Wait
        // has already collected it.
        CloseInput();
        if (output_ >= 0)
            close(output_);
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    void Send(const std::string &line)
    {
        // A short write fails the test at once.
        ASSERT_EQ(write(input_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    // Gives the program end of input; later calls, such as the destructor's, do nothing.
    void CloseInput()
    {
        if (input_ >= 0)
            close(input_);
        input_ = -1;
    }
    void Signal(int sig) { kill(pid_, sig); }

    // Next line of standard output, without its line break; empty on time-out.
    std::string Line(std::chrono::milliseconds timeout = 2s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Text after a line break stays in buffer_ for the next call, so two lines that arrive
            // in one chunk come back one at a time.
            const auto end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return {};
            pollfd pfd{output_, POLLIN, 0};
            // A poll that times out or is interrupted loops back to the deadline check.
            if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char chunk[512];
            const ssize_t n = read(output_, chunk, sizeof chunk);
            // End of file, as after the program exits, also returns empty, the same as a time-out.
            if (n <= 0)
                return {};
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Exit status, or -1 when it did not end in time.
    int Wait(std::chrono::milliseconds timeout = 3s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                // A program killed by a signal reports 128 plus the signal number, as shells do;
                // SIGKILL gives 137.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            // The status is polled every 10 ms until the time-out.
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    bool exited_ = false;
    std::string buffer_;
};

bool Exists(const std::string &path)
{
    struct stat st {};
    // lstat counts the link path as present even when whatever it points to is gone.
    return lstat(path.c_str(), &st) == 0;
}

// Status byte and record of the card the host reads, as hex.
std::string CardSeen(const std::string &link)
{
    HostPort port(link);
    // The call expects 20 bytes, so a full reply is 40 hex digits; substr(4, 26) skips the first
    // two bytes and keeps 13, the status byte and the 12-byte record. A reply of any other length
    // reads as "no reply".
    const std::string reply = ToHex(port.Exchange(kRead, 20));
    return reply.size() == 40 ? reply.substr(4, 26) : "no reply";
}

TEST(En24SimToolTest, PutsAndTakesCardsWhileRunning)
{
    TTempDir dir{"en24sim-test"};
    const std::string link = dir / "com1";
    SimProcess sim({"--link", link, "--card", "030d4168053f0115038cff73", "--delay", "0"});
    // The program's first line is its link path.
    ASSERT_EQ(sim.Line(), link);
    EXPECT_EQ(CardSeen(link), "01030D4168053F0115038CFF73");

    sim.Send("remove\n");
    // With the card taken off, a read returns status 00 and a record of zeros.
    EXPECT_EQ(sim.Line(), "no readable card");
    EXPECT_EQ(CardSeen(link), "00" + std::string(24, '0'));

    // put 12345 prints nothing, so the next line already belongs to the second put.
    sim.Send("put 12345\nput 0000010F053F053FD7DD427C\n"); // the first is refused, the run goes on
    EXPECT_EQ(sim.Line(), "card 0000010F053F053FD7DD427C");
    EXPECT_EQ(CardSeen(link), "010000010F053F053FD7DD427C");

    sim.Send("show\nframes\n");
    EXPECT_EQ(sim.Line(), "card 0000010F053F053FD7DD427C");
    // frames lists each frame received so far: the three identical reads above, then their count.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sim.Line(), "AA01E44F");
    EXPECT_EQ(sim.Line(), "frames 3, bad check bytes 0, overlaps 0, beeps 0");

    // At the end of its input it keeps answering; signals still steer it.
    sim.CloseInput();
    EXPECT_EQ(CardSeen(link), "010000010F053F053FD7DD427C");
    // SIGUSR2 takes the card off and SIGUSR1 puts the same card back.
    sim.Signal(SIGUSR2);
    EXPECT_EQ(sim.Line(), "no readable card");
    EXPECT_EQ(CardSeen(link), "00" + std::string(24, '0'));
    sim.Signal(SIGUSR1);
    EXPECT_EQ(sim.Line(), "card 0000010F053F053FD7DD427C");

    sim.Signal(SIGTERM);
    // SIGTERM ends the run with status 0 and removes the link.
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_FALSE(Exists(link));
}

// The card's serial and record as the host reads them with the serial.
std::string SerialAndCardSeen(const std::string &link)
{
    HostPort port(link);
    // A 24-byte reply is 48 hex digits: the record sits at digits 4 to 29 as in CardSeen, and the
    // four-byte serial at digits 38 to 45.
    const std::string reply = ToHex(port.Exchange(kReadSerialFrame, 24));
    return reply.size() == 48 ? reply.substr(38, 8) + " " + reply.substr(4, 26) : "no reply";
}

// "new card, serial XXXXXXXX": the serial.
std::string NewSerial(const std::string &line)
{
    const std::string prefix = "new card, serial ";
    // Any other line comes back as a string that matches no serial, so the comparisons show the
    // unexpected line.
    return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : "not a new card: " + line;
}

TEST(En24SimToolTest, NewLaysABlankCardWithASerialNoEarlierCardHad)
{
    TTempDir dir{"en24sim-test"};
    const std::string link = dir / "com1";
    SimProcess sim({"--link", link, "--card", "030d4168053f0115038cff73", "--delay", "0"});
    ASSERT_EQ(sim.Line(), link);
    const std::string blank = "01" + std::string(24, 'F');
    // The set starts with the serial of the --card card, so a new card may not repeat that serial
    // either.
    std::set<std::string> serials{"3A915C07"}; // the card --card laid on
    EXPECT_EQ(SerialAndCardSeen(link), "3A915C07 01030D4168053F0115038CFF73");

    std::string serial;
    for (int card = 1; card <= 2; ++card) {
        SCOPED_TRACE(card);
        sim.Send("new\n");
        serial = NewSerial(sim.Line());
        // insert gives false for a serial already in the set, so a repeated serial fails here.
        EXPECT_TRUE(serials.insert(serial).second) << serial;
        // A new card is blank: 24 F digits, read with status 01 like any readable card.
        EXPECT_EQ(sim.Line(), "card " + std::string(24, 'F'));
        EXPECT_EQ(SerialAndCardSeen(link), serial + " " + blank);
    }
    // A card write, then a read, on the new card.
    {
        HostPort port(link);
        // The write frame gets no reply within 150 ms, so an empty result means success.
        EXPECT_TRUE(
            port.Exchange(WriteFrame(RecordOf("030D4168053F0115038CFF73")), 1, 150ms).empty());
    }
    EXPECT_EQ(SerialAndCardSeen(link), serial + " 01030D4168053F0115038CFF73");

    // At the end of its input SIGRTMIN does the same; taken off and put back
    // (SIGUSR2, SIGUSR1) it is the same blank card.
    sim.CloseInput();
    // SIGRTMIN lays a new card, just as the new command does.
    sim.Signal(SIGRTMIN);
    serial = NewSerial(sim.Line());
    EXPECT_TRUE(serials.insert(serial).second) << serial;
    EXPECT_EQ(sim.Line(), "card " + std::string(24, 'F'));
    EXPECT_EQ(SerialAndCardSeen(link), serial + " " + blank);
    sim.Signal(SIGUSR2);
    EXPECT_EQ(sim.Line(), "no readable card");
    sim.Signal(SIGUSR1);
    EXPECT_EQ(sim.Line(), "card " + std::string(24, 'F'));
    EXPECT_EQ(SerialAndCardSeen(link), serial + " " + blank);

    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
}

TEST(En24SimToolTest, QuitCommandAndInterruptEndCleanly)
{
    // The same run twice, ended once by the quit command and once by SIGINT; each run uses a fresh
    // folder.
    for (const bool interrupt : {false, true}) {
        SCOPED_TRACE(interrupt ? "SIGINT" : "quit");
        TTempDir dir{"en24sim-test"};
        const std::string link = dir / "com1";
        SimProcess sim({"--link", link});
        ASSERT_EQ(sim.Line(), link);
        EXPECT_TRUE(Exists(link));
        if (interrupt) {
            sim.Signal(SIGINT);
        } else {
            sim.Send("quit\n");
        }
        EXPECT_EQ(sim.Wait(), 0);
        EXPECT_FALSE(Exists(link));
    }
}

TEST(En24SimToolTest, FaultAndDelayCommands)
{
    TTempDir dir{"en24sim-test"};
    const std::string link = dir / "com1";
    SimProcess sim({"--link", link, "--card", "000000000000000000000001"});
    ASSERT_EQ(sim.Line(), link);
    sim.Send("fault silence\n");
    EXPECT_EQ(sim.Line(), "fault silence");
    {
        HostPort port(link);
        // Under fault silence the program does not answer within 150 ms.
        EXPECT_TRUE(port.Exchange(kRead, 20, 150ms).empty());
    }
    // Both commands go in one write; each prints its own confirmation line.
    sim.Send("fault none\ndelay 5\n");
    EXPECT_EQ(sim.Line(), "fault none");
    EXPECT_EQ(sim.Line(), "delay 5 ms");
    // After fault none, the read is answered again, despite the 5 ms delay.
    EXPECT_EQ(CardSeen(link), "01000000000000000000000001");
    sim.Send("quit\n");
    EXPECT_EQ(sim.Wait(), 0);
}

TEST(En24SimToolTest, RefusesBadArgumentsWith64)
{
    // Among the rejected lines are a card too short, a delay that is not a number, an unknown
    // option, a udp scheme, a URL without a port, port 65536, an option without a value, and
    // --link given twice.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--card", "000000000000000000000001"},
        {"--link", "/tmp/x", "--card", "0011"},
        {"--link", "/tmp/x", "--delay", "soon"},
        {"--link", "/tmp/x", "--colour"},
        {"--listen", "udp://127.0.0.1:4001"},
        {"--listen", "tcp://127.0.0.1"},
        {"--link", "/tmp/x", "--listen", "tcp://127.0.0.1:65536"},
        {"--link"},
        {"--link=/tmp/x", "--delay=soon"},
        {"--link=/tmp/x", "--link", "/tmp/y"},
    };
    for (const auto &args : cases) {
        std::string text;
        for (const auto &a : args)
            text += a + " ";
        SCOPED_TRACE(text);
        SimProcess sim(args);
        EXPECT_EQ(sim.Wait(), 64);
        // A short wait is enough: the program has exited, so the pipe reaches end of file and Line
        // returns empty unless something was printed.
        EXPECT_EQ(sim.Line(100ms), ""); // nothing on standard output
    }
}

TEST(En24SimToolTest, HelpVersionAndValuesAfterAnEqualsSign)
{
    {
        SimProcess sim({"--help"});
        // Help goes to standard output and the program exits 0.
        EXPECT_EQ(sim.Line(),
                  "usage: en24-sim --link PATH [--listen URL] [--card HEX24] [--delay MS]");
        EXPECT_EQ(sim.Wait(), 0);
    }
    {
        // --version wins over an otherwise valid command line and still exits 0.
        SimProcess sim({"--link", "/tmp/x", "--version"});
        EXPECT_EQ(sim.Line(), "en24-sim " NORVIK_VERSION);
        EXPECT_EQ(sim.Wait(), 0);
    }
    TTempDir dir{"en24sim-test"};
    const std::string link = dir / "com1";
    // The same options as in the first test, written as NAME=VALUE.
    SimProcess sim({"--link=" + link, "--card=030d4168053f0115038cff73", "--delay=0"});
    ASSERT_EQ(sim.Line(), link);
    EXPECT_EQ(CardSeen(link), "01030D4168053F0115038CFF73");
    sim.Send("quit\n");
    EXPECT_EQ(sim.Wait(), 0);
}

// A client of the simulator's network server, with plain sockets.
class TcpClient {
public:
    explicit TcpClient(uint16_t port)
    {
        // SOCK_CLOEXEC keeps this socket out of the programs a later SimProcess starts, where it
        // would hold the connection open.
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect leaves Connected false, which the tests assert before they use the
        // client.
        connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~TcpClient() { close(fd_); }
    bool Connected() const { return connected_; }
    void Send(const Bytes &bytes)
    {
        // MSG_NOSIGNAL makes a send on a closed connection fail instead of raising SIGPIPE.
        ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Up to count bytes, whatever came within the time-out; "closed" once the server closed.
    std::string Receive(std::size_t count, std::chrono::milliseconds timeout = 1s)
    {
        Bytes got;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (got.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd entry{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0)
                break;
            uint8_t buffer[256];
            // A read never asks for more than is still wanted, so bytes beyond count stay queued
            // for the next Receive.
            const ssize_t n = recv(fd_, buffer, std::min(sizeof buffer, count - got.size()), 0);
            if (n <= 0)
                return got.empty() ? "closed" : ToHex(got) + " closed";
            got.insert(got.end(), buffer, buffer + n);
        }
        return ToHex(got);
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

uint16_t ListeningPort(const std::string &line, const std::string &scheme)
{
    const std::string prefix = "listening " + scheme + "://127.0.0.1:";
    // rfind at 0 checks the prefix; a line without it gives 0, which the tests reject.
    if (line.rfind(prefix, 0) != 0)
        return 0;
    return static_cast<uint16_t>(std::stoi(line.substr(prefix.size())));
}

TEST(En24SimToolTest, ServesTheEncoderOverRfc2217AndReportsTheLineSettings)
{
    // Port 0 lets the program choose, and the chosen port is read from its second line. Without
    // --link the program still prints a link path first, one of its own making.
    SimProcess sim({"--listen", "rfc2217://127.0.0.1:0", "--card", "030d4168053f0115038cff73",
                    "--delay", "0"});
    const std::string link = sim.Line();
    EXPECT_FALSE(link.empty());
    const uint16_t port = ListeningPort(sim.Line(), "rfc2217");
    ASSERT_NE(port, 0);

    TcpClient client(port);
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ(sim.Line(), "client connected");
    // WILL COM-PORT-OPTION, then 9600 baud, 8 data bits, no parity, 1 stop bit.
    client.Send({0xFF, 0xFB, 0x2C, 0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x00, 0x25, 0x80, 0xFF,
                 0xF0, 0xFF, 0xFA, 0x2C, 0x02, 0x08, 0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 0x03,
                 0x01, 0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 0x04, 0x01, 0xFF, 0xF0});
    EXPECT_EQ(sim.Line(), "line 9600 8N1");
    // DO COM-PORT-OPTION and each setting confirmed with its code plus 100.
    EXPECT_EQ(client.Receive(34),
              "FFFD2CFFFA2C6500002580FFF0FFFA2C6608FFF0FFFA2C6701FFF0FFFA2C6801FFF0");

    // A read frame; the reply's 0xFF byte comes doubled.
    client.Send(kRead);
    // The reply is 21 bytes here against 20 over raw TCP, because its one 0xFF byte is sent twice.
    EXPECT_EQ(client.Receive(21), "55E401030D4168053F0115038CFFFF7300000000BA");

    // A new client replaces this one; "drop" closes the new one.
    TcpClient second(port);
    ASSERT_TRUE(second.Connected());
    EXPECT_EQ(sim.Line(), "client gone: replaced by a new client");
    EXPECT_EQ(sim.Line(), "client connected");
    // The replaced client's next read finds the connection closed.
    EXPECT_EQ(client.Receive(1), "closed");
    sim.Send("drop\n");
    EXPECT_EQ(sim.Line(), "client gone: dropped");
    EXPECT_EQ(second.Receive(1), "closed");
    sim.Send("drop\n");
    // drop with no client connected only reports that there is none.
    EXPECT_EQ(sim.Line(), "no client");

    sim.Send("quit\n");
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_FALSE(Exists(link)); // its own folder and link are gone
}

TEST(En24SimToolTest, ServesTheEncoderOverRawTcpBesideItsLink)
{
    TTempDir dir{"en24sim-test"};
    const std::string link = dir / "com1";
    SimProcess sim(
        {"--link", link, "--listen", "tcp://127.0.0.1:0", "--card", "030d4168053f0115038cff73"});
    ASSERT_EQ(sim.Line(), link);
    const uint16_t port = ListeningPort(sim.Line(), "tcp");
    ASSERT_NE(port, 0);
    {
        // The client lives only in this block; closing it at the end of the block produces the
        // "disconnected" line below.
        TcpClient client(port);
        ASSERT_TRUE(client.Connected());
        EXPECT_EQ(sim.Line(), "client connected");
        client.Send(kRead);
        // Raw TCP passes the reply unchanged: 20 bytes with a single FF.
        EXPECT_EQ(client.Receive(20), "55E401030D4168053F0115038CFF7300000000BA");
    }
    // While a client is connected the line is its own; once it has gone the
    // link answers as before.
    EXPECT_EQ(sim.Line(), "client gone: disconnected");
    EXPECT_EQ(CardSeen(link), "01030D4168053F0115038CFF73");
    sim.Send("quit\n");
    EXPECT_EQ(sim.Wait(), 0);
}

} // namespace
} // namespace en24sim::test
