// The command line of the service programs, NorvikDoorLockd and NorvikDoorLock.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "CardHistoryUnit.h"

// A command line the programs do not take; the text says what is wrong.
class EArgumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TServiceArguments {
    // --data-dir DIR: the folder of Option.ini, Client.mdb and the log,
    // ending in '/'. Empty when not given: the folder is the executable's own.
    std::string DataDir;
    bool Check = false; // --check: check the set-up and the encoder, then end
    // --history: print the card history and end; --room, --card, --since
    // and --failed choose the records.
    bool History = false;
    TCardHistoryFilter HistoryFilter;
    bool Version = false; // --version
    bool Help = false;    // --help
    // --mode doorlock|police|member: the interface served (door lock when
    // not given).
    int Mode = 1;
    // --plugin PATH: the device plug-in of the police or member card mode.
    // Empty when not given: the mode's plug-in file beside the executable,
    // when it is there.
    std::string Plugin;
    // --new-client NAME: make a token for the HTTPS API client NAME, print it
    // and its [HttpClients] line, and end. Empty when not given.
    std::string NewClient;
    // --hash-password: read the administrator password from the standard
    // input, print its hashed form as Option.ini's Password line, and end.
    bool HashPassword = false;

    // DataDir, or the executable's folder when it is empty.
    std::string DataFolder() const;
};

// The arguments after the program name. Throws EArgumentError.
TServiceArguments ParseServiceArguments(const std::vector<std::string> &args);

// The usage text of the program.
std::string ServiceUsage(const std::string &program);
