// What the service checks of its set-up: the folder, the log, Option.ini and
// its options, Client.mdb and, on request, the encoder. Each check gives one
// result a person can act on. NorvikDoorLockd prints them at start-up and
// with --check.
#pragma once

#include <ostream>
#include <string>
#include <vector>

class TLogFile;

enum class TCheckLevel {
    Ok,      // as it should be
    Warning, // the service runs, but something is not as it should be
    Fault,   // no card can be issued until this is mended
};

struct TCheckResult {
    TCheckLevel Level;
    std::string Text;
};

class TStartupCheck {
public:
    // dir: the service's folder, ending in '/'; mode: the interface mode it
    // serves.
    explicit TStartupCheck(std::string dir, int mode = 1);

    // The folder, the day's log, Option.ini, HotelID, the card years, the number options, the
    // encoders' ports (a fault when the service's user may not open one),
    // the key link's keys (only with KeyLinkPortNo) and Client.mdb (unless
    // SharedStore names the store used instead; a warning, as cards are
    // issued without it), in this
    // order; in police and member card mode only the folder, the log and the
    // number options, as the encoder, the card counter and the record store
    // are not used there. Touches no file.
    std::vector<TCheckResult> CheckSettings() const;
    // The listeners' keys of [SysOption] read as start-up reads them: the
    // mode's port, ListenAddress, AllowedClients and the limits of one
    // connection; then whether the mode's port, and the key link's with
    // KeyLinkPortNo, can be listened on now (at ListenAddress). Each key that
    // would stop the start is a fault naming the key and the fix.
    std::vector<TCheckResult> CheckListeners() const;
    // With SharedStore set: connects to the shared store once (making its
    // tables when missing, as the service would). Empty without SharedStore.
    std::vector<TCheckResult> CheckSharedStore() const;
    // For each encoder: opens its port, reads the card once and closes it
    // again; a device the service's user may not open is named with its
    // owner, its mode and the fix. Puts the ports of [Encoders] into the environment first, as the
    // service does at start-up.
    std::vector<TCheckResult> CheckEncoders() const;
    // "folder DIR, TCP port N, encoder COMn = DEVICE": what the service uses
    // (", key link port N" after the TCP port with KeyLinkPortNo); with
    // [Encoders], "encoders NAME on COMn = DEVICE, ..." instead; "folder DIR,
    // TCP port N, police interface" (or "member card interface") in the
    // other modes.
    std::string InUse() const;

private:
    std::string Dir_;
    int Mode_;
};

// "OK       text", "WARNING  text" or "FAULT    text".
std::string CheckLine(const TCheckResult &result);

// What a service program says as it starts: "<program> <version>: " and what
// it uses, then each check that is not OK, on err; those checks also in the
// log, so that a sound set-up logs nothing more than before.
// more: further results, each said the same way (only when not OK).
void ReportStartup(const TStartupCheck &check, const std::string &program, std::ostream &err,
                   TLogFile &log, const std::vector<TCheckResult> &more = {});
