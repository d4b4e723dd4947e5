// The member card device: what the member card interface asks of the
// hardware that writes and reads the hotel's member cards. The service knows
// nothing of member cards itself; a device is installed from outside (a
// plug-in, see NorvikDevicePlugin.h) before the listener starts.
#pragma once

#include <cstdint>
#include <string>

class TBaseMember {
public:
    virtual ~TBaseMember() = default;

    // The operations, in slot order. Each base body does nothing and reports
    // failure. Texts are UTF-8.
    virtual void ShowOptions();
    virtual bool OpenDevice();
    virtual bool CloseDevice();
    // Slot 3 is kept free: the service never calls it.
    virtual void Reserved();
    virtual void Beep();
    // True when the card was written. channel: -1 the hotel's own member
    // card, 11 the alliance card; any other integer is passed on as it came.
    virtual bool WriteMemberCard(const std::string &cardNo, const std::string &text2,
                                 const std::string &text3, const std::string &text4,
                                 int32_t channel);
    // True when a card was read. Every out text is set, also on failure
    // (the base body empties them). The card number comes as the device
    // gives it, uncleaned.
    virtual bool ReadMemberCard(bool readFlag, std::string &cardNo, std::string &password,
                                std::string &expireDate, std::string &guestName, std::string &score,
                                int32_t channel);
};

// Channel of the hotel's own member card, and of the alliance card.
constexpr int32_t HotelMemberChannel = -1;
constexpr int32_t AllianceMemberChannel = 11;

// The process-wide member card device: empty unless something installs one.
// Not owned; whoever installs a device takes it out again before freeing it.
TBaseMember *CurrentMember();
void SetCurrentMember(TBaseMember *member);
