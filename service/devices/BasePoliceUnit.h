// The police object: where the police interface gets the registration data
// of the guest it reports. It lies outside the service and is installed
// from outside (a plug-in, see NorvikDevicePlugin.h) before the listener
// starts.
#pragma once

#include <optional>
#include <string>

// One registered guest as the police interface reports it. Every field is
// UTF-8 text, passed on as the police object gives it; GenderID holds a
// signed integer.
struct TGuest {
    std::string RoomNo;
    std::string EnterTime;
    std::string IdCardNo;
    std::string Name;
    std::string Nationality;
    std::string GenderID;
    std::string CountryCode;
    std::string ProvinceCode;
    std::string Address;
    std::string Birthday;
};

class TBasePolice {
public:
    virtual ~TBasePolice() = default;

    // The operations, in slot order. Each base body does nothing and has no
    // guest.
    virtual void ShowOptions();
    // The guest to report; nothing when there is none. The police object
    // decides which guest that is and whether the next call sees it again.
    virtual std::optional<TGuest> GetGuest();
};

// The process-wide police object: empty unless something installs one.
// Not owned; whoever installs one takes it out again before freeing it.
TBasePolice *CurrentPolice();
void SetCurrentPolice(TBasePolice *police);
