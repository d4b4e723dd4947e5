// ser2net (the Debian package) in front of one serial device, listening on
// the loopback at a free port, raw TCP or RFC 2217: the encoder on a serial
// server, as hotels put one on their LAN. It runs in the foreground with a
// configuration in a folder of its own and is killed when the object goes.
#pragma once

#include <cstdint>
#include <string>

#include <sys/types.h>

#include "TestFolder.h"

class TSer2net {
public:
    enum class TProtocol { RawTcp, Rfc2217 };

    // Empty when ser2net is installed; else the reason a test that needs it is
    // skipped.
    static std::string Missing();

    // Starts ser2net for devicePath (9600 8N1, a new client replacing the one
    // connected) and returns once it listens. Throws std::runtime_error with
    // its own output when it does not.
    TSer2net(const std::string &devicePath, TProtocol protocol);
    ~TSer2net();
    TSer2net(const TSer2net &) = delete;
    TSer2net &operator=(const TSer2net &) = delete;

    uint16_t Port() const { return Port_; }
    // tcp://127.0.0.1:PORT or rfc2217://127.0.0.1:PORT, the form the library takes.
    std::string Url() const;

    // Kills ser2net at once (SIGKILL): every connection it holds is cut, as
    // when a serial server loses power.
    void Kill();

private:
    bool Start(const std::string &devicePath); // false when it does not come to listen

    TTempDir Dir_;
    TProtocol Protocol_;
    uint16_t Port_ = 0;
    pid_t Pid_ = -1;
};
