// NorvikDoorLockd as a server runs it: copied into a folder with its library,
// Option.ini and a fresh Client.mdb; serves a request; stops cleanly on
// SIGINT, SIGTERM and SIGHUP, closing connections that are still open, and
// answers the card being written when it is told to stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ClientMdb.h"
#include "SimulatedComPort.h"
#include "ServiceTestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t Nobody = 65534;

// As user nobody when run by root (the folder must be theirs), for files that
// permission bits should stop.
void BecomeNobody()
{
    if (geteuid() == 0 && (setgid(Nobody) != 0 || setuid(Nobody) != 0))
        _exit(126);
}

// Reads lines from the program's standard output until count lines or the wait.
std::vector<std::string> ReadLines(int fd, size_t count, std::chrono::milliseconds wait)
{
    std::vector<std::string> lines;
    std::string pending;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (lines.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd descriptor{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&descriptor, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            lines.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
    return lines;
}

class Daemon {
public:
    // inChild runs in the new process before the program starts.
    Daemon(const std::string &dir, const std::string &comPath, const char *argument = nullptr,
           const std::function<void()> &inChild = {})
    {
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("pipe");
        Pid_ = fork();
        if (Pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            close(out[0]);
            close(out[1]);
            if (inChild)
                inChild();
            setenv("EN24_COM1", comPath.c_str(), 1);
            const std::string program = dir + "NorvikDoorLockd";
            execl(program.c_str(), program.c_str(), argument, static_cast<char *>(nullptr));
            _exit(127);
        }
        close(out[1]);
        Out_ = out[0];
    }
    ~Daemon()
    {
        if (Pid_ > 0 && !Exited_) {
            kill(Pid_, SIGKILL);
            waitpid(Pid_, nullptr, 0);
        }
        close(Out_);
    }
    int Out() const { return Out_; }
    // The first line on standard output: the start line, written once port
    // takes connections (empty when it does not take them by then).
    std::string StartLine(uint16_t port)
    {
        const std::vector<std::string> lines = ReadLines(Out_, 1, std::chrono::seconds(10));
        if (lines.empty() || !TClientSocket(port).Connected())
            return {};
        return lines.front();
    }
    void Signal(int signal) { kill(Pid_, signal); }
    // The exit status, or -1 when it did not end within the wait.
    int Wait(std::chrono::milliseconds wait)
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(Pid_, &status, WNOHANG) == Pid_) {
                Exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(10000);
        }
        return -1;
    }

private:
    pid_t Pid_ = -1;
    int Out_ = -1;
    bool Exited_ = false;
};

// A folder with the program, its library, Option.ini (listening on port,
// with more [DoorlockOption] lines when given) and a fresh Client.mdb.
void PrepareFolder(const TTempDir &dir, uint16_t port, std::vector<std::string> doorlockOption = {})
{
    fs::copy_file(NORVIK_DOORLOCKD, dir.Path() + "NorvikDoorLockd");
    for (const auto &entry : fs::directory_iterator(fs::path(EN24_LIBRARY).parent_path()))
        if (entry.path().filename().string().rfind("libEN24_C1.so", 0) == 0)
            fs::copy(entry.path(), dir.Path() + entry.path().filename().string(),
                     fs::copy_options::copy_symlinks);
    doorlockOption.insert(doorlockOption.begin(), {"HotelID=1343", "CurrentCardNo=1234"});
    WriteOptionIni(dir.Path(), {{"DoorlockOption", doorlockOption},
                                {"SysOption", {"DoorlockPortNo=" + std::to_string(port)}}});
    CreateClientMdb(dir.Path() + "Client.mdb");
}

// A folder as PrepareFolder makes it, with a free port, and an encoder
// simulator as COM1 holding card.
struct TServedFolder {
    explicit TServedFolder(const std::array<uint8_t, 12> &card,
                           std::vector<std::string> doorlockOption = {})
    {
        PrepareFolder(Dir, Port, std::move(doorlockOption));
        Sim->PutCard(card);
    }
    TTempDir Dir;
    const uint16_t Port = FreePort();
    en24sim::SimulatedComPort Sim{1};
};

constexpr std::array<uint8_t, 12> ErasedCard{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

} // namespace

TEST(NorvikDoorLockd, EndsAtOnceWithArgumentsOrWhenThePortIsTaken)
{
    TTempDir dir;
    const uint16_t port = FreePort();
    PrepareFolder(dir, port);
    {
        Daemon daemon(dir.Path(), dir.Path() + "COM1", "--port=9000");
        EXPECT_EQ(daemon.Wait(std::chrono::seconds(10)), 64);
        EXPECT_TRUE(ReadLines(daemon.Out(), 1, std::chrono::milliseconds(100)).empty());
    }
    {
        TClientSocket probe(port); // nothing listens yet
        ASSERT_FALSE(probe.Connected());
    }
    const int holder = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    {
        Daemon daemon(dir.Path(), dir.Path() + "COM1");
        EXPECT_EQ(daemon.Wait(std::chrono::seconds(10)), 1);
        // No start line when the port cannot be taken; the reason is logged.
        EXPECT_TRUE(ReadLines(daemon.Out(), 1, std::chrono::milliseconds(100)).empty());
        const std::vector<std::string> log = LogMessages(dir.Path());
        const std::string refusal = "FAULT    Could not listen on port " + std::to_string(port) +
                                    ": Address already in use: ";
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&refusal](const std::string &line) {
            return line.rfind(refusal, 0) == 0;
        })) << testing::PrintToString(log);
    }
    close(holder);
}

TEST(NorvikDoorLockd, ServesFromItsFolderAndStopsOnSignals)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        TServedFolder served(
            {0x00, 0x04, 0xD3, 0x60, 0x05, 0x3F, 0x65, 0x04, 0x01, 0x86, 0x16, 0x60});
        // Left by a service killed while it saved Option.ini.
        const std::string staleSave = served.Dir.Path() + ".Option.ini.0123456789abcdef";
        WriteWholeFile(staleSave, "[DoorlockOption]\r\nHotelID=1343\r\nCurrentCa");

        Daemon daemon(served.Dir.Path(), served.Sim.LinkPath());
        EXPECT_EQ(daemon.StartLine(served.Port), "门锁接口监听服务器已经启动...");
        const TExchange exchange =
            Exchange(served.Port, Framed(R"(<DoorRequest type="ReadCard"/>)"));
        EXPECT_EQ(AnswerField(exchange.Received, "CardNo"), "1235");
        EXPECT_TRUE(exchange.Closed);
        EXPECT_FALSE(fs::exists(staleSave));

        TClientSocket idle(served.Port);
        idle.Send("<DoorRequest");
        daemon.Signal(signal);
        EXPECT_EQ(ReadLines(daemon.Out(), 1, std::chrono::seconds(10)),
                  std::vector<std::string>{"接口监听服务器已经停止。"});
        EXPECT_EQ(daemon.Wait(std::chrono::seconds(10)), 0);
        EXPECT_TRUE(idle.Finish(std::chrono::seconds(1)).Closed);
        // Its log is beside it.
        EXPECT_EQ(LogMessages(served.Dir.Path()).back(), "完成一次操作");
    }
}

TEST(NorvikDoorLockd, TheCardBeingWrittenWhenItIsStoppedIsAnsweredAndNothingMore)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        TServedFolder served(ErasedCard);
        Daemon daemon(served.Dir.Path(), served.Sim.LinkPath());
        ASSERT_FALSE(daemon.StartLine(served.Port).empty());

        TClientSocket writing(served.Port);
        writing.Send(Framed(IssueCardRequest()));
        // The encoder has been asked: the card is being written.
        for (int tries = 0; tries < 500 && served.Sim->Frames().empty(); ++tries)
            usleep(10000);
        ASSERT_FALSE(served.Sim->Frames().empty());
        TIssueCardFields second;
        second.RoomNo = "102";
        TClientSocket waiting(served.Port);
        waiting.Send(Framed(IssueCardRequest(second)));
        // Taken by the service, waiting for the encoder.
        ASSERT_TRUE(waiting.ReadByService(std::chrono::seconds(10)));
        daemon.Signal(signal);

        const TExchange answered = writing.Finish(std::chrono::seconds(20));
        EXPECT_EQ(answered.Received,
                  Framed("<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
                         "<ResultMessage>发卡成功</ResultMessage><CardNo>1235</CardNo>"
                         "</DoorResponse>"));
        EXPECT_TRUE(answered.Closed);
        const TExchange dropped = waiting.Finish(std::chrono::seconds(10));
        EXPECT_EQ(dropped.Received, "");
        EXPECT_TRUE(dropped.Closed);
        EXPECT_EQ(daemon.Wait(std::chrono::seconds(10)), 0);
        EXPECT_FALSE(TClientSocket(served.Port).Connected());

        // One card, the one answered; the waiting request wrote none.
        size_t writes = 0;
        for (const auto &frame : served.Sim->Frames())
            writes += frame.size() > 2 && frame[2] == 0xEC ? 1 : 0;
        EXPECT_EQ(writes, 1u);
        ASSERT_TRUE(served.Sim->Card().has_value());
        EXPECT_EQ((*served.Sim->Card())[2], 0xD3); // card 1235 = 00 04 D3
        EXPECT_EQ(IniValue(served.Dir.Path(), "CurrentCardNo"), "1235");
        const auto log = LogMessages(served.Dir.Path());
        EXPECT_TRUE(Contains(log, "房间(101)发卡成功"));
        EXPECT_FALSE(Contains(log, "房间(102)发卡成功") || Contains(log, "房间(102)发卡失败"));
    }
}

TEST(NorvikDoorLockd, AClientMdbReadOnlyOrEmptyAtStartIsUsedOnceMended)
{
    // Requests the encoder refuses (a check-out after 2015) touch Client.mdb
    // as any other: a copy card looks up its room and adds it when unknown.
    const auto copyCard = [](uint16_t port, const std::string &roomNo) {
        TIssueCardFields fields;
        fields.RoomNo = roomNo;
        fields.IsCopy = "True";
        fields.CheckOutDate = "2016-01-01";
        return Exchange(port, Framed(IssueCardRequest(fields))).Received;
    };
    const std::string refused = Framed("<DoorResponse><RequestID></RequestID><ResultCode>500"
                                       "</ResultCode><ResultMessage>发卡失败</ResultMessage>"
                                       "<CardNo>0</CardNo></DoorResponse>");
    struct {
        const char *name;
        std::function<void(const std::string &)> spoil, mend;
        const char *fault; // in the log line of the failed insert
    } cases[] = {
        {"read-only", [](const std::string &file) { chmod(file.c_str(), 0444); },
         [](const std::string &file) { chmod(file.c_str(), 0644); },
         "attempt to write a readonly database"},
        {"empty", [](const std::string &file) { WriteWholeFile(file, ""); },
         [](const std::string &file) {
             // Copied back in place, as cp does.
             TTempDir spare;
             CreateClientMdb(spare / "Client.mdb");
             WriteWholeFile(file, ReadWholeFile(spare / "Client.mdb"));
         },
         "no such table"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TTempDir dir;
        const uint16_t port = FreePort();
        PrepareFolder(dir, port, {"UseNativeDoorlockDb=1"});
        const std::string database = dir.Path() + "Client.mdb";
        sqlite3 *db = nullptr;
        sqlite3_open(database.c_str(), &db);
        ASSERT_EQ(sqlite3_exec(db, "insert into T_Room values('001101', '2008-06-20 14:00:00.000')",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        c.spoil(database);
        // The service runs as a user that permission bits stop, so the
        // folder is theirs; the encoder is not asked for these cards.
        for (const auto &entry : fs::recursive_directory_iterator(dir.Path()))
            lchown(entry.path().c_str(), Nobody, Nobody);
        chown(dir.Path().c_str(), Nobody, Nobody);
        Daemon daemon(dir.Path(), dir.Path() + "COM1", nullptr, BecomeNobody);
        ASSERT_FALSE(daemon.StartLine(port).empty());

        // Spoilt: the new room cannot be added, and it says so.
        EXPECT_EQ(copyCard(port, "102"), refused);
        const auto log = LogMessages(dir.Path());
        EXPECT_FALSE(Contains(log, "新建房间001102"));
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&c](const std::string &line) {
            return line.find(c.fault) != std::string::npos;
        }));
        // A lookup alone, with no failure to close the connection.
        EXPECT_EQ(copyCard(port, "101"), refused);
        c.mend(database);
        EXPECT_EQ(copyCard(port, "103"), refused);
        EXPECT_TRUE(Contains(LogMessages(dir.Path()), "新建房间001103"));
        EXPECT_EQ(QueryRows(database, "select RoomNo from T_Room where RoomNo='001103'").size(),
                  1u);
        EXPECT_EQ(IniValue(dir.Path(), "CurrentCardNo"), "1234");
        daemon.Signal(SIGTERM);
        EXPECT_EQ(daemon.Wait(std::chrono::seconds(10)), 0);
    }
}

TEST(NorvikDoorLockd, ConnectionsInAllLeaveDescriptorsForTheCard)
{
    // 150 descriptors: with none of its own set, the service takes at most
    // 150 less its reserve of 64 connections, so that the encoder's served.Port,
    // Option.ini, Client.mdb and the log still open when all are taken.
    constexpr rlim_t descriptors = 150;
    constexpr size_t connections = descriptors - 64;
    TServedFolder served(ErasedCard, {"SaveDoorlockRecord=1"});
    Daemon daemon(served.Dir.Path(), served.Sim.LinkPath(), nullptr, [] {
        const rlimit limit{descriptors, descriptors};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            _exit(126);
    });
    ASSERT_FALSE(daemon.StartLine(served.Port).empty());

    // Idle connections from several clients (each within its share of 64)
    // take all but one; the hotel's system has the last.
    std::vector<std::unique_ptr<TClientSocket>> idle;
    for (size_t i = 0; i + 1 < connections; ++i) {
        idle.push_back(
            std::make_unique<TClientSocket>(served.Port, "127.0.0." + std::to_string(2 + i % 4)));
        idle.back()->Send("<DoorRequest");
    }
    TClientSocket pms(served.Port, "127.0.0.10");
    pms.Send(Framed(IssueCardRequest()));
    // One more from a client that holds connections already is turned away;
    // one from a client holding none is let in in place of an incomplete
    // connection of the client holding most (127.0.0.2, 22 of them).
    TClientSocket beyond(served.Port, "127.0.0.3");
    beyond.Send(Framed(IssueCardRequest()));
    const TExchange refused = beyond.Finish(std::chrono::seconds(10));
    EXPECT_TRUE(refused.Closed);
    EXPECT_EQ(refused.Received, "");
    TClientSocket newcomer(served.Port, "127.0.0.11");
    newcomer.Send(Framed(IssueCardRequest()));

    EXPECT_EQ(AnswerField(pms.Finish(std::chrono::seconds(20)).Received, "ResultCode"), "200");
    EXPECT_EQ(AnswerField(newcomer.Finish(std::chrono::seconds(20)).Received, "ResultCode"), "200");
    // A wait of 2 ms polls each socket at least once (1 ms may end before).
    size_t closed = 0;
    for (auto &client : idle)
        closed += client->Finish(std::chrono::milliseconds(2)).Closed ? 1 : 0;
    EXPECT_EQ(closed, 1u);
    EXPECT_EQ(QueryRows(served.Dir.Path() + "Client.mdb",
                        "select CardNo from T_IssueCardRecord order by CardNo"),
              (std::vector<std::vector<std::string>>{{"1235"}, {"1236"}}));
    const auto log = LogMessages(served.Dir.Path());
    EXPECT_TRUE(Contains(log, "拒绝连接: 127.0.0.3, 服务已有" + std::to_string(connections) +
                                  "个连接(MaxConnections)"));
    EXPECT_TRUE(Contains(log, "腾出连接: 关闭127.0.0.2的一个未完成的连接(共22个), "
                              "接纳127.0.0.11(MaxConnections)"));
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.Wait(std::chrono::seconds(10)), 0);
}
