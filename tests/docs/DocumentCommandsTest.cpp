// Commands the documents show that need neither root, systemd nor hardware,
// taken from the document as it stands and run through the shell with the
// built programs first on PATH, against the simulated encoder: those of
// docs/operations.md, the key link's several keys by hand of
// docs/pms-protocol.md and the example plug-ins of docs/plugins.md.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AdminPasswordUnit.h"
#include "ClientMdb.h"
#include "DocumentBlock.h"
#include "ServiceTestSupport.h"
#include "ShellCommand.h"
#include "SimulatedComPort.h"

namespace {

using namespace std::chrono_literals;

std::vector<std::string> Block(const std::string &marker)
{
    return Lines(FencedBlock(OPERATIONS_DOCUMENT, marker));
}

// The text with each run of blanks and line ends as one blank.
std::string OneBlank(const std::string &text)
{
    std::string one;
    for (const char c : text)
        if (c != ' ' && c != '\n')
            one += c;
        else if (!one.empty() && one.back() != ' ')
            one += ' ';
    return one;
}

// What the shell needs before a command of the document.
const std::string WithPrograms = "export PATH='" PROGRAM_DIR "':\"$PATH\"; ";

// A command the document runs in a terminal of its own, started through the
// shell in folder with its output going to a file and what the test types as
// its input; stopped with SIGTERM at the end.
class TBackground {
public:
    TBackground(const std::string &command, const std::string &outputFile,
                const std::string &folder = ".")
        : OutputFile_(outputFile)
    {
        int input[2];
        if (pipe2(input, O_CLOEXEC) != 0)
            return;
        Pid_ = fork();
        if (Pid_ == 0) {
            dup2(input[0], STDIN_FILENO);
            // The output goes first, so that a comment ending the command
            // (# terminal 1) ends only the command; env takes the command's
            // own variables (EN24_COM1=... run/NorvikDoorLockd) and keeps
            // the process, so SIGTERM reaches the program itself.
            const std::string script = WithPrograms + "cd '" + folder + "' && exec >'" +
                                       outputFile + "' 2>&1 && exec env " + command;
            execl("/bin/bash", "bash", "-c", script.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(input[0]);
        Input_ = input[1];
    }
    ~TBackground()
    {
        if (Input_ >= 0)
            close(Input_);
        if (Pid_ <= 0)
            return;
        kill(Pid_, SIGTERM);
        waitpid(Pid_, nullptr, 0);
    }
    TBackground(const TBackground &) = delete;
    TBackground &operator=(const TBackground &) = delete;

    // A line typed in its terminal.
    bool Type(const std::string &line) const
    {
        const std::string typed = line + "\n";
        return write(Input_, typed.data(), typed.size()) == static_cast<ssize_t>(typed.size());
    }

    // Its output once it holds text, or all of it when wait passed first.
    std::string OutputOnceItHolds(const std::string &text, std::chrono::milliseconds wait) const
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        std::string output = ReadWholeFile(OutputFile_);
        while (output.find(text) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            output = ReadWholeFile(OutputFile_);
        }
        return output;
    }

private:
    std::string OutputFile_;
    int Input_ = -1;
    pid_t Pid_ = -1;
};

// The encoder's record of a blank card.
const std::array<uint8_t, 12> BlankCard{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

class OperationsCommands : public ::testing::Test {
protected:
    // In the test's folder, where the document's commands find COM1 as the
    // simulator (EN24_COM1, which the shell passes on).
    TRun Run(const std::string &command) const
    {
        return Shell(WithPrograms + "cd '" + Dir.Path() + "' && " + command);
    }

    TTempDir Dir;
    en24sim::SimulatedComPort Sim{1};
};

TEST_F(OperationsCommands, TheCheckOfARollingDesk)
{
    const std::vector<std::string> says = Block("check says: card years rolling");
    ASSERT_EQ(says.size(), 1u);
    WriteOptionIni(Dir.Path(), {{"DoorlockOption", {"HotelID=1343", "CardYears=rolling"}}});
    CreateClientMdb(Dir.Path() + "Client.mdb");
    Sim->PutCard(BlankCard);
    const TRun check = Run("NorvikDoorLockd --data-dir . --check");
    EXPECT_EQ(check.ExitCode, 0) << check.Out;
    EXPECT_TRUE(Contains(Lines(check.Out), says[0])) << check.Out;
}

TEST_F(OperationsCommands, TheTimeSetCardOfTheRollingRule)
{
    const std::vector<std::string> commands = Block("command: time set card");
    ASSERT_EQ(commands.size(), 1u);
    Sim->PutCard(BlankCard);
    const TRun made = Run(commands[0]);
    ASSERT_EQ(made.ExitCode, 0) << made.Out;
    const auto card = Sim->Card();
    ASSERT_TRUE(card.has_value());
    // Card number 16000000, byte 3 the time set card's kind, hotel 1343.
    EXPECT_EQ(std::vector<uint8_t>(card->begin(), card->begin() + 6),
              (std::vector<uint8_t>{0xF4, 0x24, 0x00, 0x30, 0x05, 0x3F}));
}

TEST_F(OperationsCommands, TheHashedPasswordLine)
{
    const std::vector<std::string> commands = Block("command: hash password");
    ASSERT_EQ(commands.size(), 1u);
    const TRun made = Run(commands[0]);
    ASSERT_EQ(made.ExitCode, 0) << made.Out;
    const std::string prefix = "Password=";
    ASSERT_EQ(made.Out.rfind(prefix + "pbkdf2-sha256:200000:", 0), 0u) << made.Out;
    std::string stored = made.Out.substr(prefix.size());
    stored.erase(stored.find_last_not_of("\r\n") + 1);
    EXPECT_TRUE(AdminPasswordMatches(stored, "the new password")) << made.Out;
    EXPECT_FALSE(AdminPasswordMatches(stored, "the new passwor")) << made.Out;
}

TEST_F(OperationsCommands, ASimulatedEncoderOnTheNetwork)
{
    const std::vector<std::string> commands = Block("commands: simulated network encoder");
    ASSERT_EQ(commands.size(), 2u);
    // The document's port 4001 may be taken here: the system picks one (port
    // 0) and the simulator says which.
    std::string serve = commands[0];
    const std::string documentPort = ":4001";
    ASSERT_NE(serve.find(documentPort), std::string::npos) << serve;
    serve.replace(serve.find(documentPort), documentPort.size(), ":0");
    const TBackground sim(serve, Dir.Path() + "sim.out");
    const std::string listening = "listening rfc2217://127.0.0.1:";
    const std::string started = sim.OutputOnceItHolds(listening, 10s);
    const size_t at = started.find(listening);
    ASSERT_NE(at, std::string::npos) << started;
    const std::string port =
        started.substr(at + listening.size(), started.find('\n', at) - at - listening.size());

    std::string read = commands[1];
    ASSERT_NE(read.find(documentPort), std::string::npos) << read;
    read.replace(read.find(documentPort), documentPort.size(), ":" + port);
    const TRun readOut = Run(read);
    EXPECT_EQ(readOut.ExitCode, 0) << readOut.Out;
    EXPECT_NE(readOut.Out.find("erased card"), std::string::npos) << readOut.Out;
    // What the document says the simulator prints.
    const std::string served = sim.OutputOnceItHolds("line 9600 8N1", 10s);
    EXPECT_NE(served.find("client connected\n"), std::string::npos) << served;
    EXPECT_NE(served.find("line 9600 8N1\n"), std::string::npos) << served;
}

// Section 9 of the protocol document, "Trying several keys with the
// simulated encoder": run/ as scripts/run-service.sh leaves it, the
// document's Option.ini, simulator and service, and the PMS's request in bash;
// the operator types new when the log asks for the second card. The
// document's ports 8886 and 8887 and its /tmp/en24-com1 may be taken here:
// they become free ports and a path of the test's own.
TEST(KeyLinkByHand, TwoKeysAsTheProtocolDocumentShows)
{
    const auto block = [](const std::string &marker) {
        return Lines(FencedBlock(PMS_PROTOCOL_DOCUMENT, "several keys: " + marker));
    };
    const std::vector<std::string> service = block("service"), pms = block("PMS"),
                                   answer = block("answer");
    ASSERT_EQ(service.size(), 3u);
    ASSERT_EQ(pms.size(), 2u);
    ASSERT_EQ(answer.size(), 2u);

    TTempDir dir;
    const uint16_t keyLinkPort = FreePort();
    const std::map<std::string, std::string> ours{{"8886", std::to_string(FreePort())},
                                                  {"8887", std::to_string(keyLinkPort)},
                                                  {"/tmp/en24-com1", dir.Path() + "en24-com1"},
                                                  {"build/bin/", PROGRAM_DIR "/"}};
    const auto ourOwn = [&](std::string line) {
        for (const auto &[from, to] : ours)
            line = Replaced(line, from, to);
        return line;
    };
    std::filesystem::create_directory(dir.Path() + "run");
    for (const auto &file : std::filesystem::directory_iterator(PROGRAM_DIR)) {
        const std::string name = file.path().filename();
        if (name == "NorvikDoorLockd" || name.rfind("libEN24_C1.so", 0) == 0)
            std::filesystem::copy(file.path(), dir.Path() + "run/" + name,
                                  std::filesystem::copy_options::copy_symlinks);
    }
    CreateClientMdb(dir.Path() + "run/Client.mdb");

    const TRun options = Shell("cd '" + dir.Path() + "' && " + ourOwn(service[0]));
    ASSERT_EQ(options.ExitCode, 0) << options.Out;
    const TBackground sim(ourOwn(service[1]), dir.Path() + "sim.out", dir.Path());
    ASSERT_NE(sim.OutputOnceItHolds("\n", 10s), "");
    const TBackground daemon(ourOwn(service[2]), dir.Path() + "daemon.out", dir.Path());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!TClientSocket(keyLinkPort).Connected() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);

    // The PMS's two lines and its read of the answer, in one bash.
    const std::string script = dir.Path() + "pms.sh";
    WriteWholeFile(script, ourOwn(pms[0]) + "\n" + ourOwn(pms[1]) + "\n" + answer[0] + "\n");
    const TBackground pmsShell("bash '" + script + "'", dir.Path() + "pms.out", dir.Path());
    const auto cardChange = std::chrono::steady_clock::now() + 30s;
    while (!Contains(LogMessages(dir.Path() + "run/"), "钥匙链路: 请换上第2张卡(共2张)") &&
           std::chrono::steady_clock::now() < cardChange)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(sim.Type("new"));
    EXPECT_EQ(pmsShell.OutputOnceItHolds(answer[1] + "\n", 30s), answer[1] + "\n")
        << ReadWholeFile(dir.Path() + "daemon.out");
}

// The examples of section 4 of docs/plugins.md, each block as one bash
// script: the service in the background on the document's folder, a blank
// card or a waiting guest, and doorlock-client's answer as the last line's
// comment tells it ("200 读卡成功: ... card number 880012": each part between
// the "..." in turn, blanks and line ends alike). The interface's default
// port may be taken here: an Option.ini written into the folder the
// document's lines made gives the service a free one, and doorlock-client is
// told it; the script waits for the service to listen, as a reader typing
// the next line does.
TEST(PluginExamples, AsThePluginDocumentShowsThem)
{
    struct Case {
        const char *marker;
        const char *folder;     // the document's
        const char *portOption; // the interface's port in [SysOption]
    };
    for (const Case &c : {Case{"commands: member example", "/tmp/m", "MemberPortNo"},
                          Case{"commands: police example", "/tmp/p", "PolicePortNo"}}) {
        SCOPED_TRACE(c.marker);
        const std::vector<std::string> lines = Lines(FencedBlock(PLUGINS_DOCUMENT, c.marker));
        ASSERT_GE(lines.size(), 3u);
        const std::string &last = lines.back();
        ASSERT_NE(last.find("# "), std::string::npos) << last;

        TTempDir dir;
        const std::string folder = dir.Path() + "folder/";
        const std::string port = std::to_string(FreePort());
        const auto ourOwn = [&](const std::string &line) {
            return Replaced(
                Replaced(Replaced(line, c.folder, folder), "build/bin/", PROGRAM_DIR "/"),
                "doorlock-client ", "doorlock-client --port " + port + " ");
        };
        std::string script = "set -e\ntrap 'kill $(jobs -p) 2>/dev/null; wait' EXIT\n";
        for (const std::string &line : lines) {
            const bool service = line.find(" &") != std::string::npos;
            // In the folder the document's lines made (so a missing mkdir fails).
            if (service)
                script += "printf '[SysOption]\\r\\n" + std::string(c.portOption) + "=" + port +
                          "\\r\\n' >'" + folder + "Option.ini'\n";
            script += ourOwn(line) + "\n";
            if (service)
                script += "for i in $(seq 200); do (exec 3<>/dev/tcp/127.0.0.1/" + port +
                          ") 2>/dev/null && break; sleep 0.05; done\n";
        }
        WriteWholeFile(dir.Path() + "example.sh", script);
        const TRun run = Shell(WithPrograms + "bash '" + dir.Path() + "example.sh'");
        EXPECT_EQ(run.ExitCode, 0) << script << run.Out;
        const std::string out = OneBlank(run.Out);
        size_t at = 0;
        std::string told = OneBlank(last.substr(last.find("# ") + 2));
        for (size_t cut; !told.empty();
             told = cut == std::string::npos ? "" : told.substr(cut + 3)) {
            cut = told.find("...");
            std::string part = told.substr(0, cut);
            part = part.substr(0, part.find_last_not_of(' ') + 1);
            part = part.substr(std::min(part.find_first_not_of(' '), part.size()));
            at = out.find(part, at);
            EXPECT_NE(at, std::string::npos) << "\"" << part << "\" in turn in " << run.Out;
            if (at == std::string::npos)
                break;
        }
    }
}

} // namespace
