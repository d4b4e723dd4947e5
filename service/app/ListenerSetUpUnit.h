// The listeners' keys of Option.ini as start-up reads them, and what is said
// when a listener cannot listen: one reading for the service and --check.
// Every text names the key and how to mend it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "NetAddressUnit.h"

class EListenError;
class TListenerOption;
class TSysOption;
struct TListenerSettings;

// The port of the mode's listener (DoorlockPortNo, PolicePortNo or
// MemberPortNo; 0: one the system chooses). Throws std::runtime_error when it
// is not a TCP port.
uint16_t ListenPort(const TSysOption &sysOption, int mode);

// ListenAddress, AllowedClients and the limits of one connection, as the
// listener takes them; encoders: the encoders served side by side, each with
// a worker. Log and Fault are left unset. Throws std::runtime_error naming
// the first key that does not read: the service does not start rather than
// listen wider than meant.
TListenerSettings ReadListenerSettings(const TListenerOption &option, size_t encoders);

// What error says, and why and what to do about it: the port held by another
// program, a ListenAddress that is not the machine's, a port that needs root.
// portKey: the key that sets the port ("DoorlockPortNo", "KeyLinkPortNo").
std::string ListenFailureText(const EListenError &error, const std::string &portKey,
                              const std::optional<TNetAddress> &address);

// Listens on port at address as the listener would and closes again at once:
// empty when it could, else ListenFailureText.
std::string ListenTrial(const std::optional<TNetAddress> &address, uint16_t port,
                        const std::string &portKey);
