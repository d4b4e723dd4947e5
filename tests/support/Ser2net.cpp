/*
 * Starts ser2net as a child process that serves one serial device on a loopback TCP port. The
 * constructor makes up to five attempts. Each Start picks a port with FreePort, writes a YAML
 * configuration into Dir_, forks and execs the program Program finds, then polls /proc/net/tcp
 * until that port listens, the child exits, or five seconds pass. Pid_ holds the child while it
 * runs and goes back to -1 once the child is reaped, so Kill, and the destructor through it, does
 * nothing a second time.
 */
#include "Ser2net.h"

#include "FreePort.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// ser2net lives in sbin, which an ordinary user's PATH may lack.
std::string Program()
{
    // The sbin folders are searched after PATH, so a ser2net found on PATH wins.
    std::string directories = "/usr/sbin:/sbin";
    if (const char *path = std::getenv("PATH"))
        directories = std::string(path) + ":" + directories;
    std::istringstream in(directories);
    std::string directory;
    while (std::getline(in, directory, ':')) {
        // An empty PATH entry, as in "/bin::", stands for the current folder.
        const std::string candidate = (directory.empty() ? "." : directory) + "/ser2net";
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    // Empty when no candidate is executable, which is what Missing tests for.
    return {};
}

// True once something listens on 127.0.0.1:port (state 0A in /proc/net/tcp);
// looking there makes no connection, which ser2net would answer by opening
// the device.
bool Listening(uint16_t port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // Only the first four columns are read; the rest of each line is ignored.
        if (local == wanted && state == "0A")
            return true;
    }
    return false;
}

} // namespace

std::string TSer2net::Missing()
{
    if (Program().empty())
        return "ser2net is not installed: install the Debian package ser2net "
               "(scripts/install-deps.sh does)";
    return {};
}

TSer2net::TSer2net(const std::string &devicePath, TProtocol protocol)
    : Dir_("norvik-ser2net"), Protocol_(protocol)
{
    // A port found free may be taken before ser2net binds it: then another.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (Start(devicePath))
            return;
    }
    // The log holds only the output of the last attempt, since each Start truncates it.
    throw std::runtime_error("ser2net did not come to listen: " +
                             ReadWholeFile(Dir_ / "ser2net.log"));
}

bool TSer2net::Start(const std::string &devicePath)
{
    // A new port on each attempt, so a retry after a lost race binds elsewhere; the configuration
    // is rewritten to match.
    Port_ = FreePort();
    const std::string accepter = Protocol_ == TProtocol::Rfc2217 ? "telnet(rfc2217),tcp" : "tcp";
    WriteWholeFile(Dir_ / "ser2net.yaml", "connection: &encoder\n"
                                          "  accepter: " +
                                              accepter + ",127.0.0.1," + std::to_string(Port_) +
                                              "\n"
                                              "  connector: serialdev," +
                                              devicePath +
                                              ",9600n81,local\n"
                                              "  options:\n"
                                              "    kickolduser: true\n");
    const std::string program = Program();
    const std::string config = Dir_ / "ser2net.yaml";
    const std::string log = Dir_ / "ser2net.log";
    Pid_ = fork();
    if (Pid_ == 0) {
        // Both output streams of the child go to the log, which is opened in the child so the
        // parent holds no descriptor on it.
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        // Nothing of the test's own: a socket or pseudo-terminal it kept
        // open here would outlive the test's close of it.
        closefrom(3);
        execl(program.c_str(), program.c_str(), "-n", "-d", "-c", config.c_str(),
              static_cast<char *>(nullptr));
        // Reached only when exec fails; the parent then sees the child exit and Start returns
        // false.
        _exit(127);
    }
    if (Pid_ < 0)
        throw std::runtime_error("fork for ser2net failed");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Listening(Port_))
            return true;
        if (waitpid(Pid_, nullptr, WNOHANG) == Pid_) {
            // The child is already reaped, so Kill must not signal this pid again.
            Pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Alive but not listening after five seconds: it is stopped so the next attempt starts afresh.
    Kill();
    return false;
}

TSer2net::~TSer2net() { Kill(); }

std::string TSer2net::Url() const
{
    return (Protocol_ == TProtocol::Rfc2217 ? "rfc2217://127.0.0.1:" : "tcp://127.0.0.1:") +
           std::to_string(Port_);
}

void TSer2net::Kill()
{
    // Nothing runs before Start or after the child has been reaped, so repeated calls, the
    // destructor's included, do nothing.
    if (Pid_ <= 0)
        return;
    kill(Pid_, SIGKILL);
    // Reaps the child so no zombie remains once Kill returns.
    waitpid(Pid_, nullptr, 0);
    Pid_ = -1;
}
