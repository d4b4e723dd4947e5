// NorvikDoorLockd started as systemd starts a Type=notify unit: NOTIFY_SOCKET
// names a datagram socket of the test's own and WATCHDOG_USEC asks for the
// watchdog. What the service says there is read as it comes: READY=1 only
// once the port takes connections, WATCHDOG=1 again and again, the status
// line after a card and after a failure, STOPPING=1 on SIGTERM, and no
// READY=1 from a start that fails.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ClientMdb.h"
#include "DateTimeUnit.h"
#include "ServiceProcess.h"
#include "ServiceTestSupport.h"
#include "SimulatedComPort.h"

using namespace std::chrono_literals;

namespace {

// The socket systemd would listen on, as the test's own.
class TNotifySocket {
public:
    TNotifySocket() : Path_(Dir_ / "notify")
    {
        Fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (Fd_ < 0 || Path_.size() >= sizeof address.sun_path)
            throw std::runtime_error("no notify socket at " + Path_);
        Path_.copy(address.sun_path, Path_.size());
        if (bind(Fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot bind " + Path_);
    }
    ~TNotifySocket() { close(Fd_); }
    const std::string &Path() const { return Path_; }

    // The next message, or nothing when none comes within wait.
    std::optional<std::string> Receive(std::chrono::milliseconds wait)
    {
        pollfd descriptor{Fd_, POLLIN, 0};
        if (poll(&descriptor, 1, static_cast<int>(wait.count())) <= 0)
            return std::nullopt;
        char buffer[4096];
        const ssize_t n = recv(Fd_, buffer, sizeof buffer, 0);
        return n < 0 ? std::nullopt : std::optional<std::string>(std::string(buffer, n));
    }
    // Reads until a message that matches (returned), keeping the others in
    // Seen; nothing when none comes within wait of the last message.
    std::optional<std::string> ReceiveUntil(const std::function<bool(const std::string &)> &match,
                                            std::chrono::milliseconds wait = 10s)
    {
        while (const std::optional<std::string> message = Receive(wait)) {
            if (match(*message))
                return message;
            Seen.push_back(*message);
        }
        return std::nullopt;
    }
    std::vector<std::string> Seen;

private:
    TTempDir Dir_{"norvik-notify"};
    std::string Path_;
    int Fd_ = -1;
};

std::function<bool(const std::string &)> Is(const std::string &text)
{
    return [text](const std::string &message) { return message == text; };
}

std::function<bool(const std::string &)> StartsWith(const std::string &text)
{
    return [text](const std::string &message) { return message.rfind(text, 0) == 0; };
}

// NorvikDoorLockd in its folder, started with the notify socket and, with
// watchdog above 0, the watchdog asked for, as systemd sets them for the
// service's own process.
class TNotifiedDaemon {
public:
    TNotifiedDaemon(const TServiceProcess &folder, const std::string &comPath,
                    const std::string &notifySocket, std::chrono::microseconds watchdog)
    {
        Pid_ = fork();
        if (Pid_ == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            setenv("EN24_COM1", comPath.c_str(), 1);
            setenv("NOTIFY_SOCKET", notifySocket.c_str(), 1);
            if (watchdog.count() > 0) {
                setenv("WATCHDOG_USEC", std::to_string(watchdog.count()).c_str(), 1);
                setenv("WATCHDOG_PID", std::to_string(getpid()).c_str(), 1);
            }
            const std::string program = folder.Program();
            execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    ~TNotifiedDaemon()
    {
        if (Pid_ > 0) {
            kill(Pid_, SIGKILL);
            waitpid(Pid_, nullptr, 0);
        }
    }
    void Signal(int signal) { kill(Pid_, signal); }
    // The exit status, or -1 when it did not end within the wait.
    int Wait(std::chrono::milliseconds wait)
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        do {
            int status = 0;
            if (waitpid(Pid_, &status, WNOHANG) == Pid_) {
                Pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(10000);
        } while (std::chrono::steady_clock::now() < deadline);
        return -1;
    }

private:
    pid_t Pid_ = -1;
};

constexpr std::array<uint8_t, 12> ErasedCard{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

} // namespace

TEST(NorvikDoorLockdNotify, ReadyOnceListeningThenAliveWithItsCardsUntilStopping)
{
    struct TCase {
        const char *Name;
        bool KeyLink; // a second listener, whose I/O loop must beat too
    };
    for (const TCase &c : {TCase{"door lock requests", false}, TCase{"and a key link", true}}) {
        SCOPED_TRACE(c.Name);
        const uint16_t keyLinkPort = FreePort();
        std::map<std::string, std::vector<std::string>> options{
            {"DoorlockOption", {"HotelID=1343", "CurrentCardNo=1234", "CardYears=rolling"}}};
        if (c.KeyLink)
            options["SysOption"].push_back("KeyLinkPortNo=" + std::to_string(keyLinkPort));
        TServiceProcess folder(NORVIK_DOORLOCKD, EN24_LIBRARY, options);
        CreateClientMdb(folder.Dir() + "Client.mdb");
        en24sim::SimulatedComPort sim{1};
        sim->PutCard(ErasedCard);
        TNotifySocket systemd;
        TNotifiedDaemon daemon(folder, sim.LinkPath(), systemd.Path(), 200000us);

        const std::string listening =
            "listening on " + std::to_string(folder.Port()) +
            (c.KeyLink ? ", key link on " + std::to_string(keyLinkPort) : "");
        const std::optional<std::string> ready = systemd.ReceiveUntil(StartsWith("READY=1"));
        ASSERT_TRUE(ready);
        // Said once the port takes connections, not before.
        EXPECT_TRUE(TClientSocket(folder.Port()).Connected());
        if (c.KeyLink) {
            EXPECT_TRUE(TClientSocket(keyLinkPort).Connected());
        }
        EXPECT_EQ(*ready, "READY=1\nSTATUS=" + listening + "; 0 cards today");

        // Every 100 ms, half the 200 ms asked for.
        for (int ping = 0; ping < 5; ++ping)
            ASSERT_TRUE(systemd.ReceiveUntil(Is("WATCHDOG=1"), 1s)) << "ping " << ping;

        const TExchange issued = Exchange(folder.Port(), Framed(IssueCardRequest(StayOfToday())));
        ASSERT_EQ(AnswerField(issued.Received, "ResultCode"), "200") << issued.Received;
        EXPECT_TRUE(systemd.ReceiveUntil(Is("STATUS=" + listening + "; 1 card today")));

        sim->RemoveCard();
        const std::string minuteBefore = FormatDateTime("hh:nn", Now());
        const TExchange failed =
            Exchange(folder.Port(), Framed(R"(<DoorRequest type="ReadCard"/>)"));
        ASSERT_NE(AnswerField(failed.Received, "ResultCode"), "200") << failed.Received;
        // The library's 0: no card on the encoder.
        const std::string failurePrefix = "STATUS=" + listening + "; 1 card today; last failure ";
        const std::optional<std::string> failure = systemd.ReceiveUntil(StartsWith(failurePrefix));
        ASSERT_TRUE(failure);
        // The minute of the failure, then its reason as the log says it.
        const std::string minuteAndReason = failure->substr(failurePrefix.size());
        EXPECT_EQ(minuteAndReason.substr(5), " 读卡失败 r=0") << *failure;
        const std::string minute = minuteAndReason.substr(0, 5);
        EXPECT_TRUE(minute == minuteBefore || minute == FormatDateTime("hh:nn", Now())) << *failure;
        // Still alive after the cards.
        EXPECT_TRUE(systemd.ReceiveUntil(Is("WATCHDOG=1"), 1s));

        daemon.Signal(SIGTERM);
        EXPECT_TRUE(systemd.ReceiveUntil(Is("STOPPING=1")));
        EXPECT_EQ(daemon.Wait(10s), 0);
        for (const std::string &message : systemd.Seen)
            EXPECT_EQ(message.find("READY=1"), std::string::npos) << message;
    }
}

TEST(NorvikDoorLockdNotify, AStartThatFailsSaysWhyAndIsNeverReady)
{
    TServiceProcess folder(NORVIK_DOORLOCKD, EN24_LIBRARY,
                           {{"DoorlockOption", {"HotelID=1343", "CurrentCardNo=1234"}}});
    CreateClientMdb(folder.Dir() + "Client.mdb");
    en24sim::SimulatedComPort sim{1};
    const int holder = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(folder.Port());
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);

    TNotifySocket systemd;
    TNotifiedDaemon daemon(folder, sim.LinkPath(), systemd.Path(), 200000us);
    EXPECT_EQ(daemon.Wait(10s), 1);
    close(holder);
    // Everything it sent is queued on the socket by now.
    std::vector<std::string> messages;
    while (const std::optional<std::string> message = systemd.Receive(0ms))
        messages.push_back(*message);
    const std::string why = "STATUS=Could not listen on port " + std::to_string(folder.Port()) +
                            ": Address already in use";
    // The reason goes on with what to do about it.
    EXPECT_NE(std::find_if(messages.begin(), messages.end(),
                           [&why](const std::string &message) { return message.starts_with(why); }),
              messages.end());
    for (const std::string &message : messages)
        EXPECT_EQ(message.find("READY=1"), std::string::npos) << message;
}
