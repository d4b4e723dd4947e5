#include "ServiceProcess.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ServiceTestSupport.h"

namespace fs = std::filesystem;

TServiceProcess::TServiceProcess(const std::string &program, const std::string &library,
                                 std::map<std::string, std::vector<std::string>> options)
    : Dir_("norvik-service"), Port_(FreePort())
{
    fs::copy_file(program, Dir_ / "NorvikDoorLockd");
    for (const auto &entry : fs::directory_iterator(fs::path(library).parent_path()))
        if (entry.path().filename().string().rfind("libEN24_C1.so", 0) == 0)
            fs::copy(entry.path(), Dir_ / entry.path().filename().string(),
                     fs::copy_options::copy_symlinks);
    options["SysOption"].push_back("DoorlockPortNo=" + std::to_string(Port_));
    WriteOptionIni(Dir_.Path(), options);
}

TServiceProcess::~TServiceProcess()
{
    if (!Stop() && Pid_ > 0) {
        kill(Pid_, SIGKILL);
        waitpid(Pid_, nullptr, 0);
    }
}

void TServiceProcess::Start(const std::string &comPath)
{
    Pid_ = fork();
    if (Pid_ == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        setenv("EN24_COM1", comPath.c_str(), 1);
        const std::string program = Dir_ / "NorvikDoorLockd";
        execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    for (int tries = 0; tries < 1000; ++tries) {
        if (TClientSocket(Port_).Connected())
            return;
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

void TServiceProcess::Kill()
{
    if (Pid_ <= 0)
        return;
    kill(Pid_, SIGKILL);
    waitpid(Pid_, nullptr, 0);
    Pid_ = -1;
}
