// NorvikDoorLockd in a folder of its own, as a server runs it: the program
// and its library copied in, Option.ini written, the encoder at the path
// given as its COM1. For tests and benchmarks that run several services at
// once (each service process has one encoder port).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "TestFolder.h"

class TServiceProcess {
public:
    // Prepares the folder; options as for WriteOptionIni, with portOption
    // (DoorlockPortNo, PolicePortNo or MemberPortNo) set to a free port.
    // Starts nothing yet.
    TServiceProcess(const std::string &program, const std::string &library,
                    std::map<std::string, std::vector<std::string>> options,
                    const std::string &portOption = "DoorlockPortNo");
    ~TServiceProcess(); // stops the service (SIGTERM, then SIGKILL)
    TServiceProcess(const TServiceProcess &) = delete;
    TServiceProcess &operator=(const TServiceProcess &) = delete;

    // Starts the service with comPath as its COM1 and the arguments, and
    // waits until it takes connections. Throws std::runtime_error when it does
    // not within 20 s.
    void Start(const std::string &comPath, const std::vector<std::string> &args = {});
    // SIGTERM and wait; true when it ended cleanly.
    bool Stop();
    // SIGKILL at once and wait: the service ends wherever it stands.
    void Kill();
    // How a stop went: the time from SIGTERM until waitpid gave the service
    // back, and its exit code (128 + the signal when a signal ended it).
    struct TStopped {
        std::chrono::milliseconds Took{0};
        int ExitCode = -1;
    };
    // SIGTERM, then at most wait for the service to end; nothing when it has
    // not ended by then (it is killed then, as by Kill).
    std::optional<TStopped> StopTimed(std::chrono::milliseconds wait);

    const std::string &Dir() const { return Dir_.Path(); }
    std::string Program() const { return Dir_.Path() + "NorvikDoorLockd"; }
    uint16_t Port() const { return Port_; }
    pid_t Pid() const { return Pid_; } // -1 when not running
    // Started and not ended since (a process that ended is not reaped here).
    bool Running() const;

private:
    TTempDir Dir_;
    uint16_t Port_;
    pid_t Pid_ = -1;
};

// What a program said and how it ended.
struct TProgramRun {
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

// Runs the program with args until it ends (at most 20 s); when stopAfterLine
// is not empty, it is sent SIGTERM once that text is on its standard output.
// asNobody runs it as user nobody (for root) or leaves it to the folder's
// permissions (for anyone else).
TProgramRun RunDaemon(const std::string &program, const std::vector<std::string> &args,
                      const std::string &stopAfterLine, bool asNobody = false);

// The processes whose parent is parent and that have not ended, from /proc.
std::vector<pid_t> ChildProcesses(pid_t parent);

// A process watched from the moment it is made until it ends, even when its
// id is reaped by another process and taken by a new one (a pidfd).
class TProcessWatch {
public:
    explicit TProcessWatch(pid_t pid);
    ~TProcessWatch();
    TProcessWatch(TProcessWatch &&other) noexcept;
    TProcessWatch(const TProcessWatch &) = delete;
    TProcessWatch &operator=(const TProcessWatch &) = delete;
    TProcessWatch &operator=(TProcessWatch &&) = delete;

    pid_t Pid() const { return Pid_; }
    // Waits at most timeout for the process to end (killed or exited,
    // reaped or not); true when it has.
    bool WaitForEnd(std::chrono::milliseconds timeout) const;

private:
    pid_t Pid_;
    int Handle_; // -1: the process had ended and been reaped already
};
