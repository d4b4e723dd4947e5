// The commands of docs/operations.md that need neither root, systemd nor
// hardware, taken from the document as it stands and run through the shell
// with the built programs first on PATH, against the simulated encoder.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

// What the shell needs before a command of the document.
const std::string WithPrograms = "export PATH='" PROGRAM_DIR "':\"$PATH\"; ";

// A command the document runs in a terminal of its own, started through the
// shell with its output going to a file; stopped with SIGTERM at the end.
class TBackground {
public:
    TBackground(const std::string &command, const std::string &outputFile)
        : OutputFile_(outputFile)
    {
        Pid_ = fork();
        if (Pid_ == 0) {
            const std::string script = WithPrograms + "exec " + command + " </dev/null >'" +
                                       outputFile + "' 2>&1";
            execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    ~TBackground()
    {
        if (Pid_ <= 0)
            return;
        kill(Pid_, SIGTERM);
        waitpid(Pid_, nullptr, 0);
    }
    TBackground(const TBackground &) = delete;
    TBackground &operator=(const TBackground &) = delete;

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

} // namespace
