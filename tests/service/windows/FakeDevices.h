// Fake devices of the police and member card interfaces for the window
// tests: each records the calls made on it and answers what the test set.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "BaseMemberUnit.h"
#include "BasePoliceUnit.h"

// One call on the member card device, with the arguments it was given.
struct TMemberCall {
    std::string Operation;
    std::string CardNo, Text2, Text3, Text4; // WriteMemberCard
    bool ReadFlag = false;                   // ReadMemberCard
    int32_t Channel = 0;                     // both
};

class TFakeMember : public TBaseMember {
public:
    std::vector<TMemberCall> Calls;
    bool WriteResult = true;
    bool ReadResult = true;
    // What ReadMemberCard hands back: card number, password, expiry, name, score.
    std::vector<std::string> ReadTexts{"", "", "", "", ""};
    // Every operation throws this when it is not empty.
    std::string Failure;

    std::vector<std::string> Operations() const
    {
        std::vector<std::string> operations;
        for (const TMemberCall &call : Calls)
            operations.push_back(call.Operation);
        return operations;
    }

    void ShowOptions() override { Record(Call("ShowOptions")); }
    bool OpenDevice() override { return Record(Call("OpenDevice")); }
    bool CloseDevice() override { return Record(Call("CloseDevice")); }
    void Beep() override { Record(Call("Beep")); }
    bool WriteMemberCard(const std::string &cardNo, const std::string &text2,
                         const std::string &text3, const std::string &text4,
                         int32_t channel) override
    {
        Record({"WriteMemberCard", cardNo, text2, text3, text4, false, channel});
        return WriteResult;
    }
    bool ReadMemberCard(bool readFlag, std::string &cardNo, std::string &password,
                        std::string &expireDate, std::string &guestName, std::string &score,
                        int32_t channel) override
    {
        TMemberCall call = Call("ReadMemberCard");
        call.ReadFlag = readFlag;
        call.Channel = channel;
        Record(std::move(call));
        cardNo = ReadTexts.at(0);
        password = ReadTexts.at(1);
        expireDate = ReadTexts.at(2);
        guestName = ReadTexts.at(3);
        score = ReadTexts.at(4);
        return ReadResult;
    }

private:
    static TMemberCall Call(const char *operation)
    {
        TMemberCall call;
        call.Operation = operation;
        return call;
    }
    bool Record(TMemberCall call)
    {
        Calls.push_back(std::move(call));
        if (!Failure.empty())
            throw std::runtime_error(Failure);
        return true;
    }
};

class TFakePolice : public TBasePolice {
public:
    std::optional<TGuest> Guest;
    int ShowOptionsCalls = 0;
    int GetGuestCalls = 0;

    void ShowOptions() override { ++ShowOptionsCalls; }
    std::optional<TGuest> GetGuest() override
    {
        ++GetGuestCalls;
        return Guest;
    }
};

// Installs a device as the process-wide one while this lives.
template <class Device, void (*Install)(Device *)>
class TInstalled {
public:
    explicit TInstalled(Device *device) { Install(device); }
    ~TInstalled() { Install(nullptr); }
    TInstalled(const TInstalled &) = delete;
    TInstalled &operator=(const TInstalled &) = delete;
};
using TInstalledMember = TInstalled<TBaseMember, SetCurrentMember>;
using TInstalledPolice = TInstalled<TBasePolice, SetCurrentPolice>;
