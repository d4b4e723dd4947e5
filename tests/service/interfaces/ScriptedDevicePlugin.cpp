// A device plug-in for the tests, member card device and police object in
// one: it answers what the file scripted-device.txt in the service's folder
// says (read afresh at every call, "Key=Value" lines) and appends every call
// it gets to scripted-calls.txt there, one line each, fields separated by
// '|' ("(null)" for a text passed as NULL). Keys: Result (1 or 0), CardNo,
// Password, ExpireDate, GuestName, Score (what ReadMemberCard gives), Guest
// (1: GetGuest gives a guest, else none) and the ten guest fields. And what
// a vendor's device may do wrong, in ReadMemberCard and GetGuest: Crash=1
// (aborts: a signal that AddressSanitizer leaves to end the process, as a
// crash ends it), SleepMs=N (hangs that long), Flood=N (gives a card
// number, and a guest's name, of N bytes).
//
// Built also as broken plug-ins, to be refused: SCRIPTED_VERSION gives its
// tables another interface version, SCRIPTED_NO_READ leaves ReadMemberCard
// and GetGuest out of them, SCRIPTED_NO_DEVICE makes the factories give no
// device, SCRIPTED_NO_FACTORY exports no factory at all.
#include "NorvikDevicePlugin.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#ifndef SCRIPTED_VERSION
#define SCRIPTED_VERSION NORVIK_DEVICE_INTERFACE_VERSION
#endif

namespace {

struct Scripted {
    std::string Dir;
    std::map<std::string, std::string> Answer; // of the last call
    NorvikMemberDevice Member{};
    NorvikPoliceDevice Police{};
    NorvikGuest Guest{};
};

Scripted &Of(void *context) { return *static_cast<Scripted *>(context); }

#if SCRIPTED_VERSION != NORVIK_DEVICE_INTERFACE_VERSION
// The service cannot read a table of another interface version, not even its
// Destroy, so it never frees this build's devices: the plug-in frees them
// itself as it is unloaded.
std::set<Scripted *> Undestroyed;
struct FreeOnUnload {
    ~FreeOnUnload()
    {
        for (Scripted *scripted : Undestroyed)
            delete scripted;
    }
} freeOnUnload;
#endif

std::string Text(const char *text) { return text != nullptr ? text : "(null)"; }

void Record(void *context, const std::string &call)
{
    std::ofstream(Of(context).Dir + "scripted-calls.txt", std::ios::app) << call << '\n';
}

// Reads the script; the texts handed out point into it until the next call.
std::map<std::string, std::string> &Script(void *context)
{
    Scripted &scripted = Of(context);
    scripted.Answer.clear();
    std::ifstream in(scripted.Dir + "scripted-device.txt");
    for (std::string line; std::getline(in, line);)
        if (const size_t equals = line.find('='); equals != std::string::npos)
            scripted.Answer[line.substr(0, equals)] = line.substr(equals + 1);
    return scripted.Answer;
}

// What the script says a faulty device does; the flood's text is kept in
// the script, so that it lives until the next call.
void Misbehave(std::map<std::string, std::string> &script, const char *floodKey)
{
    if (script["Crash"] == "1")
        std::abort();
    if (const std::string sleep = script["SleepMs"]; !sleep.empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(sleep)));
    if (const std::string flood = script["Flood"]; !flood.empty())
        script[floodKey] = std::string(std::stoul(flood), 'x');
}

const char *Value(std::map<std::string, std::string> &script, const char *key)
{
    const auto found = script.find(key);
    return found == script.end() ? nullptr : found->second.c_str();
}

void ShowOptions(void *context) { Record(context, "ShowOptions"); }

int OpenDevice(void *context)
{
    Record(context, "OpenDevice");
    return 1;
}

int CloseDevice(void *context)
{
    Record(context, "CloseDevice");
    return 1;
}

void Beep(void *context) { Record(context, "Beep"); }

int WriteMemberCard(void *context, const char *cardNo, const char *text2, const char *text3,
                    const char *text4, int32_t channel)
{
    Record(context, "WriteMemberCard|" + Text(cardNo) + "|" + Text(text2) + "|" + Text(text3) +
                        "|" + Text(text4) + "|" + std::to_string(channel));
    return Script(context)["Result"] == "1";
}

int ReadMemberCard(void *context, int readFlag, const char **cardNo, const char **password,
                   const char **expireDate, const char **guestName, const char **score,
                   int32_t channel)
{
    Record(context, "ReadMemberCard|" + std::to_string(readFlag) + "|" + std::to_string(channel));
    auto &script = Script(context);
    Misbehave(script, "CardNo");
    *cardNo = Value(script, "CardNo");
    *password = Value(script, "Password");
    *expireDate = Value(script, "ExpireDate");
    *guestName = Value(script, "GuestName");
    *score = Value(script, "Score");
    return script["Result"] == "1";
}

const NorvikGuest *GetGuest(void *context)
{
    Record(context, "GetGuest");
    auto &script = Script(context);
    Misbehave(script, "Name");
    if (script["Guest"] != "1")
        return nullptr;
    Of(context).Guest = {Value(script, "RoomNo"),      Value(script, "EnterTime"),
                         Value(script, "IdCardNo"),    Value(script, "Name"),
                         Value(script, "Nationality"), Value(script, "GenderID"),
                         Value(script, "CountryCode"), Value(script, "ProvinceCode"),
                         Value(script, "Address"),     Value(script, "Birthday")};
    return &Of(context).Guest;
}

void Destroy(void *context)
{
    Record(context, "Destroy");
    delete static_cast<Scripted *>(context);
}

[[maybe_unused]] Scripted *Make(const NorvikDeviceHost *host)
{
#ifdef SCRIPTED_NO_DEVICE
    host->ReportError(host->HostContext, "the reader is not connected");
    return nullptr;
#endif
    auto *scripted = new Scripted{host->DataDir, {}, {}, {}, {}};
#if SCRIPTED_VERSION != NORVIK_DEVICE_INTERFACE_VERSION
    Undestroyed.insert(scripted);
#endif
    scripted->Member = {SCRIPTED_VERSION, scripted,       ShowOptions,
                        OpenDevice,       CloseDevice,    Beep,
                        WriteMemberCard,  ReadMemberCard, Destroy};
    scripted->Police = {SCRIPTED_VERSION, scripted, ShowOptions, GetGuest, Destroy};
#ifdef SCRIPTED_NO_READ
    scripted->Member.ReadMemberCard = nullptr;
    scripted->Police.GetGuest = nullptr;
#endif
    host->WriteLog(host->HostContext, "scripted device made");
    return scripted;
}

} // namespace

#ifndef SCRIPTED_NO_FACTORY
extern "C" __attribute__((visibility("default"))) const NorvikMemberDevice *
NorvikCreateMemberDevice(const NorvikDeviceHost *host)
{
    Scripted *scripted = Make(host);
    return scripted != nullptr ? &scripted->Member : nullptr;
}

extern "C" __attribute__((visibility("default"))) const NorvikPoliceDevice *
NorvikCreatePoliceDevice(const NorvikDeviceHost *host)
{
    Scripted *scripted = Make(host);
    return scripted != nullptr ? &scripted->Police : nullptr;
}
#endif
