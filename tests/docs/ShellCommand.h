// Commands the documents show, run as a reader runs them: through the shell.
#pragma once

#include <cstdio>
#include <string>

#include <sys/wait.h>

struct TRun {
    int ExitCode = -1;
    std::string Out; // standard output and standard error
};

inline TRun Shell(const std::string &command)
{
    TRun run;
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[512];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.Out.append(buffer, n);
    const int status = pclose(pipe);
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
