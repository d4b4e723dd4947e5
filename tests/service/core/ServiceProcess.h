// NorvikDoorLockd in a folder of its own, as a server runs it: the program
// and its library copied in, Option.ini written, the encoder at the path
// given as its COM1. For tests and benchmarks that run several services at
// once (each service process has one encoder port).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

#include "TestFolder.h"

class TServiceProcess {
public:
    // Prepares the folder; options as for WriteOptionIni, with DoorlockPortNo
    // set to a free port. Starts nothing yet.
    TServiceProcess(const std::string &program, const std::string &library,
                    std::map<std::string, std::vector<std::string>> options);
    ~TServiceProcess(); // stops the service (SIGTERM, then SIGKILL)
    TServiceProcess(const TServiceProcess &) = delete;
    TServiceProcess &operator=(const TServiceProcess &) = delete;

    // Starts the service with comPath as its COM1 and waits until it takes
    // connections. Throws std::runtime_error when it does not within 20 s.
    void Start(const std::string &comPath);
    // SIGTERM and wait; true when it ended cleanly.
    bool Stop();
    // SIGKILL at once and wait: the service ends wherever it stands.
    void Kill();

    const std::string &Dir() const { return Dir_.Path(); }
    uint16_t Port() const { return Port_; }
    pid_t Pid() const { return Pid_; } // -1 when not running

private:
    TTempDir Dir_;
    uint16_t Port_;
    pid_t Pid_ = -1;
};
