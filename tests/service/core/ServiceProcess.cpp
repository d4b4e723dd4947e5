/*
 * Runs the service program as a child process in a temporary folder of its own and controls its
 * life from a test. The constructor fills the folder and writes Option.ini with a free port; Start
 * forks and execs the copy, then polls that port until it accepts. Stop, StopTimed, Kill and the
 * destructor signal and reap the child and set Pid_ to -1, which every method checks first.
 * RunDaemon runs a program to its end and captures both output streams, ChildProcesses scans /proc
 * for living children, and TProcessWatch waits on a process through a pidfd.
 */
#include "ServiceProcess.h"

#include <chrono>
#include <cstdio>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ServiceTestSupport.h"

namespace fs = std::filesystem;

namespace {

// In the child after fork: becomes the program, or ends with 127.
[[noreturn]] void Exec(const std::string &program, const std::vector<std::string> &args)
{
    // argv[0] is the program path itself, and execv needs the nullptr that ends the array.
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails; _exit skips the parent's atexit handlers and stream flushes
    // copied by fork.
    _exit(127);
}

} // namespace

TServiceProcess::TServiceProcess(const std::string &program, const std::string &library,
                                 std::map<std::string, std::vector<std::string>> options,
                                 const std::string &portOption)
    : Dir_("norvik-service"), Port_(FreePort())
{
    fs::copy_file(program, Dir_ / "NorvikDoorLockd");
    // The device plug-ins' process, which the service finds beside itself.
    const fs::path deviceHost = fs::path(program).parent_path() / "NorvikDeviceHost";
    if (fs::exists(deviceHost))
        fs::copy_file(deviceHost, Dir_ / "NorvikDeviceHost");
    // Copies every file in the library's folder whose name begins with libEN24_C1.so, so versioned
    // names come too; symlinks stay links.
    for (const auto &entry : fs::directory_iterator(fs::path(library).parent_path()))
        if (entry.path().filename().string().rfind("libEN24_C1.so", 0) == 0)
            fs::copy(entry.path(), Dir_ / entry.path().filename().string(),
                     fs::copy_options::copy_symlinks);
    // Appended after any SysOption lines the caller gave.
    options["SysOption"].push_back(portOption + "=" + std::to_string(Port_));
    WriteOptionIni(Dir_.Path(), options);
}

TServiceProcess::~TServiceProcess()
{
    // Stop returns false with Pid_ still set only when its roughly 10 s of polling ran out; an
    // unclean exit has already cleared Pid_, so no kill follows then.
    if (!Stop() && Pid_ > 0) {
        kill(Pid_, SIGKILL);
        waitpid(Pid_, nullptr, 0);
    }
}

void TServiceProcess::Start(const std::string &comPath, const std::vector<std::string> &args)
{
    Pid_ = fork();
    if (Pid_ == 0) {
        // Only the child runs this block; its output is discarded and EN24_COM1 is set in its own
        // environment before the exec.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        setenv("EN24_COM1", comPath.c_str(), 1);
        const std::string program = Program();
        Exec(program, args);
    }
    // About 1000 × 20 ms, roughly 20 s, plus the connect attempts themselves.
    for (int tries = 0; tries < 1000; ++tries) {
        if (TClientSocket(Port_).Connected())
            return;
        // Reaps a child that died at startup and clears Pid_, so later Stop or destructor calls
        // send no signal to that id.
        if (waitpid(Pid_, nullptr, WNOHANG) == Pid_) {
            Pid_ = -1;
            throw std::runtime_error("NorvikDoorLockd in " + Dir_.Path() + " ended at start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("NorvikDoorLockd in " + Dir_.Path() + " does not listen");
}

bool TServiceProcess::Stop()
{
    if (Pid_ <= 0)
        return true;
    kill(Pid_, SIGTERM);
    // Up to 1000 × 10 ms, about 10 s; a death by signal counts as not clean.
    for (int tries = 0; tries < 1000; ++tries) {
        int status = 0;
        if (waitpid(Pid_, &status, WNOHANG) == Pid_) {
            Pid_ = -1;
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::optional<TServiceProcess::TStopped> TServiceProcess::StopTimed(std::chrono::milliseconds wait)
{
    if (Pid_ <= 0)
        return std::nullopt;
    // Took is measured from just before SIGTERM; the 2 ms poll keeps it within a few milliseconds
    // of the real end.
    const auto signalled = std::chrono::steady_clock::now();
    kill(Pid_, SIGTERM);
    while (std::chrono::steady_clock::now() - signalled < wait) {
        int status = 0;
        if (waitpid(Pid_, &status, WNOHANG) == Pid_) {
            Pid_ = -1;
            TStopped stopped;
            stopped.Took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - signalled);
            // A signal death gives 128 plus its number, so SIGKILL (9) gives 137.
            stopped.ExitCode =
                WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return stopped;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Past the wait, the child is killed and reaped before nothing is returned.
    Kill();
    return std::nullopt;
}

TProgramRun RunDaemon(const std::string &program, const std::vector<std::string> &args,
                      const std::string &stopAfterLine, bool asNobody)
{
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        // The child keeps only its dup'ed stdout and stderr, so the read ends see end-of-file once
        // the program closes them.
        for (int fd : {out[0], out[1], err[0], err[1]})
            close(fd);
        // Exit code 126 marks a failed switch of group and user; 127 from Exec marks a failed
        // exec.
        if (asNobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
        Exec(program, args);
    }
    // The parent must close its write ends, or read never returns 0 and the loop runs to the
    // deadline.
    close(out[1]);
    close(err[1]);
    TProgramRun run;
    bool signalled = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pollfd fds[] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    while ((fds[0].fd >= 0 || fds[1].fd >= 0) && std::chrono::steady_clock::now() < deadline) {
        if (poll(fds, 2, 100) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[512];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            // A read of 0 or an error closes that pipe; the loop ends when both are closed or the
            // 20 s pass.
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                continue;
            }
            (i == 0 ? run.Out : run.Err).append(buffer, static_cast<size_t>(n));
        }
        // Searches everything read so far, so text split across reads still matches; SIGTERM goes
        // once.
        if (!stopAfterLine.empty() && !signalled &&
            run.Out.find(stopAfterLine) != std::string::npos) {
            kill(pid, SIGTERM);
            signalled = true;
        }
    }
    for (const pollfd &fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);
    kill(pid, SIGKILL); // only when it overran the deadline
    int status = 0;
    waitpid(pid, &status, 0);
    // Blocks until the child is reaped.
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

bool TServiceProcess::Running() const
{
    if (Pid_ <= 0)
        return false;
    siginfo_t ended{};
    // WNOWAIT leaves the child unreaped; si_pid stays 0 from the zeroing while nothing has ended.
    return waitid(P_PID, static_cast<id_t>(Pid_), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           ended.si_pid == 0;
}

std::vector<pid_t> ChildProcesses(pid_t parent)
{
    std::vector<pid_t> children;
    std::error_code error;
    // The error_code form keeps a failing /proc scan from throwing; it yields an empty list.
    for (const auto &entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // "pid (comm) state ppid ...": the command may hold spaces and parentheses.
        const std::string stat = ReadWholeFile(entry.path().string() + "/stat");
        // The last ')' ends the command, which may itself hold ')'; state and parent id follow it.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 &&
            ppid == parent && state != 'Z')
            children.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return children;
}

// pidfd_open gives -1 when the process is already gone, which WaitForEnd treats as ended.
TProcessWatch::TProcessWatch(pid_t pid)
    : Pid_(pid), Handle_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)))
{
}

TProcessWatch::~TProcessWatch()
{
    if (Handle_ >= 0)
        close(Handle_);
}

// The source gets -1, so only one destructor closes the handle.
TProcessWatch::TProcessWatch(TProcessWatch &&other) noexcept
    : Pid_(other.Pid_), Handle_(std::exchange(other.Handle_, -1))
{
}

bool TProcessWatch::WaitForEnd(std::chrono::milliseconds timeout) const
{
    if (Handle_ < 0)
        return true;
    pollfd ended{Handle_, POLLIN, 0};
    // The pidfd turns readable when the process ends; poll gives 0 on timeout.
    return poll(&ended, 1, static_cast<int>(timeout.count())) == 1;
}

void TServiceProcess::Kill()
{
    if (Pid_ <= 0)
        return;
    kill(Pid_, SIGKILL);
    waitpid(Pid_, nullptr, 0);
    Pid_ = -1;
}
