// The encoders one service drives, and which desk's requests go to which.
//
// Option.ini may list them in [Encoders], one line each, name=port, the first
// being the default encoder:
//     [Encoders]
//     Front=COM1
//     Desk2=/dev/ttyUSB0
//     Back=tcp://10.0.0.7:4001
// and map client addresses (or ranges) to their desk's encoder in
// [Workstations]:
//     [Workstations]
//     10.0.0.21=Desk2
// Without [Encoders] the one encoder is the one PortName names, as always.
//
// Each encoder has a lock driver and a turn of its own (TEncoderTurn): a card
// operation on one encoder holds that encoder's turn only, so cards on
// different encoders are written at the same time and never two on one
// encoder.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "EncoderTurnUnit.h"
#include "NetAddressUnit.h"

class TLogFile;
class TNorvikDoorLock;
class TOption;
class TRecordStore;

// [Encoders] or [Workstations] cannot be used as they stand; the text says
// which line and why. The service does not start.
class EEncoderSetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One encoder as Option.ini names it.
struct TEncoderPort {
    std::string Name; // as [Encoders] spells it; empty for the PortName encoder
    std::string Port; // as written: "COM2", "/dev/ttyUSB0", "tcp://10.0.0.7:4001"
    // The COM number the library opens it as (1 to 8): n for COMn; for any
    // other port a number no COMn line uses, whose EN24_COM<n> is set to the
    // port at start-up. 0 for a PortName that is not COM1 to COM8 (the
    // library opens COM1 for it).
    int PortNo = 0;
};

struct TEncoderConfig {
    // [Encoders] lists the encoders. False: the PortName encoder alone, and
    // requests never name an encoder.
    bool Listed = false;
    std::vector<TEncoderPort> Encoders; // never empty; the first is the default
    // [Workstations] in the order of the file: the first range holding a
    // client's address gives its encoder (an index into Encoders).
    std::vector<std::pair<TAddressRange, size_t>> Workstations;

    // The encoder of this name (letter case aside, as Option.ini's keys).
    std::optional<size_t> Find(std::string_view name) const;
    // The encoder [Workstations] gives this client.
    std::optional<size_t> ForClient(const TNetAddress &client) const;
    // What the library needs in the environment to reach every port that is
    // not a COMn: EN24_COM<PortNo> = port.
    std::vector<std::pair<std::string, std::string>> Environment() const;
};

// Reads [Encoders] and [Workstations] of the Option.ini at iniFile (and
// PortName when there is no [Encoders]). Throws EEncoderSetError for a line
// without a name or port, a name or port given twice, a port that is none of
// COM1 to COM8, a device path or tcp:// or rfc2217://host:port, more than 8
// encoders, a workstation that is no address or range, or one that names an
// encoder [Encoders] does not list.
TEncoderConfig ReadEncoderConfig(const std::string &iniFile);
// The PortName encoder alone, whatever [Encoders] says: for the interface
// modes that write no door lock cards.
TEncoderConfig PortNameEncoderConfig(const std::string &iniFile);

// Puts Environment() into the process's environment. The library reads
// EN24_COM<n> at every open, so this is done once at start-up, before any
// thread that could open a port is started.
void PutEncoderEnvironment(const TEncoderConfig &config);

// "COM2 = /dev/ttyS1": the COM number and the device the library opens for
// it now; for a port that is not a COMn, the port itself.
std::string EncoderDevice(const TEncoderPort &encoder);
// The device (or serial server) alone: "/dev/ttyS1".
std::string EncoderDevicePath(const TEncoderPort &encoder);

using TEncoderLocks = std::vector<std::unique_lock<TEncoderTurn>>;

// One encoder the service drives: its port, its lock driver and the turn
// taken around each of its card operations.
class TEncoder {
public:
    TEncoder(size_t index, TEncoderPort port, std::unique_ptr<TNorvikDoorLock> driver);
    ~TEncoder();
    TEncoder(const TEncoder &) = delete;
    TEncoder &operator=(const TEncoder &) = delete;

    size_t Index() const { return Index_; } // 0 for the default encoder
    const std::string &Name() const { return Port_.Name; }
    // Name(), or the port for the PortName encoder: how the card history
    // names it.
    const std::string &Label() const { return Port_.Name.empty() ? Port_.Port : Port_.Name; }
    const TEncoderPort &Port() const { return Port_; }
    TNorvikDoorLock &Driver() { return *Driver_; }
    TEncoderTurn &Turn() { return Turn_; }

private:
    size_t Index_;
    TEncoderPort Port_;
    std::unique_ptr<TNorvikDoorLock> Driver_;
    TEncoderTurn Turn_;
};

// What a card request says about the encoder it goes to; each front end
// fills it from its own fields.
struct TEncoderAsk {
    // The encoder the request names: an XML request's extra child, a key
    // record's KC. Empty: it names none.
    std::string Named;
    // A name that gives the encoder of that name when there is one, and
    // otherwise nothing (a key record's workstation, WS). Empty: none.
    std::string Workstation;
    TNetAddress Client; // the desk the request came from
};

// The encoders of one service. Whoever serves a card request (the door lock
// handler, or a listener of another request format) chooses the encoder with
// Choose, holds its Turn() around the card operation and drives the lock
// driver TDoorlockService::DoorlockFor gives for it; the listener's lane of
// the request is the encoder's Index(), so that requests waiting for a busy
// encoder take no worker.
class TEncoderSet {
public:
    // A lock driver for each encoder of config; the card counter, options,
    // record store and log stay shared, each with a lock of its own.
    TEncoderSet(const TEncoderConfig &config, TOption &option, TLogFile &log, TRecordStore &store);

    bool Listed() const { return Config_.Listed; }
    size_t Size() const { return Encoders_.size(); }
    TEncoder &At(size_t index) { return *Encoders_.at(index); }
    TEncoder &Default() { return *Encoders_.front(); }

    // Nothing when no encoder has this name.
    TEncoder *Find(std::string_view name);
    // The encoder for a card request, by the one rule of every front end:
    // the one it names (nothing when no encoder has that name), else the one
    // named as its workstation, else the one [Workstations] gives its
    // client, else the default. Without [Encoders], the one encoder whatever
    // the request says.
    TEncoder *Choose(const TEncoderAsk &ask);
    // The encoder [Workstations] gives this address; nothing when none does.
    TEncoder *ForWorkstation(const TNetAddress &address);

    // Holds every encoder's turn (always in the same order, each taken as
    // TEncoderTurn::LocalClient's), for a change that no card operation may
    // see half done.
    TEncoderLocks LockAll();

private:
    TEncoderConfig Config_;
    std::vector<std::unique_ptr<TEncoder>> Encoders_;
};
