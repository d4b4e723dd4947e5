// NorvikDeviceHost: the process a device plug-in runs in for the service.
//
//   NorvikDeviceHost member|police PLUGIN DATADIR
//
// Loads the plug-in as the service once did in its own process, says Ready
// (or Failed, with what is wrong with the plug-in) on descriptor 3, then
// carries out the service's calls there one at a time, until Quit or until
// the service is gone; then the device is freed. Lines the plug-in logs go
// to the service over the same channel, from whatever thread logs them.
// A service that is gone while the device is in a call (a device that hangs,
// a service killed) ends the process at once: it never outlives the service.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <poll.h>

#include "BaseMemberUnit.h"
#include "BasePoliceUnit.h"
#include "DeviceMessageUnit.h"
#include "DevicePluginUnit.h"
#include "InterfaceModeUnit.h"

namespace {

constexpr int Channel = 3;
// A call's texts come from the service's requests, cut there already.
constexpr size_t MaxRequestBytes = 1024 * 1024;

std::mutex WriteLock;

void Send(const TDeviceMessage &message)
{
    std::lock_guard<std::mutex> hold(WriteLock);
    WriteDeviceBytes(Channel, EncodeDeviceMessage(message));
}

int32_t Channel32(const std::string &text)
{
    try {
        return static_cast<int32_t>(std::stol(text));
    } catch (const std::exception &) {
        return 0;
    }
}

const char *Result(bool done) { return done ? "1" : "0"; }

// A call of the device under way; the service's end of the channel closed.
std::atomic<bool> InCall{false};
std::atomic<bool> ServiceGone{false};

// Ends the process when the service's end of the channel is closed while
// the device is in a call; between calls the main loop's read sees the end
// and frees the device first.
void EndWithTheService()
{
    std::thread([] {
        pollfd channel{Channel, POLLRDHUP, 0};
        while (::poll(&channel, 1, -1) <= 0)
            ;
        ServiceGone = true;
        if (InCall)
            std::_Exit(0);
    }).detach();
}

TDeviceMessage AnswerMember(TBaseMember &member, const TDeviceMessage &call)
{
    const auto &t = call.Texts;
    switch (call.Kind) {
    case DeviceMessage::ShowOptions:
        member.ShowOptions();
        return {DeviceMessage::Answer, {"1"}};
    case DeviceMessage::OpenDevice:
        return {DeviceMessage::Answer, {Result(member.OpenDevice())}};
    case DeviceMessage::CloseDevice:
        return {DeviceMessage::Answer, {Result(member.CloseDevice())}};
    case DeviceMessage::Beep:
        member.Beep();
        return {DeviceMessage::Answer, {"1"}};
    case DeviceMessage::WriteMemberCard:
        if (t.size() == 5)
            return {DeviceMessage::Answer,
                    {Result(member.WriteMemberCard(t[0], t[1], t[2], t[3], Channel32(t[4])))}};
        break;
    case DeviceMessage::ReadMemberCard:
        if (t.size() == 2) {
            std::string cardNo, password, expireDate, guestName, score;
            const bool read = member.ReadMemberCard(t[0] == "1", cardNo, password, expireDate,
                                                    guestName, score, Channel32(t[1]));
            return {DeviceMessage::Answer,
                    {Result(read), cardNo, password, expireDate, guestName, score}};
        }
        break;
    }
    return {DeviceMessage::Answer, {"0"}};
}

TDeviceMessage AnswerPolice(TBasePolice &police, const TDeviceMessage &call)
{
    if (call.Kind == DeviceMessage::ShowOptions) {
        police.ShowOptions();
        return {DeviceMessage::Answer, {"1"}};
    }
    if (call.Kind == DeviceMessage::GetGuest) {
        if (const std::optional<TGuest> g = police.GetGuest())
            return {DeviceMessage::Answer,
                    {"1", g->RoomNo, g->EnterTime, g->IdCardNo, g->Name, g->Nationality,
                     g->GenderID, g->CountryCode, g->ProvinceCode, g->Address, g->Birthday}};
    }
    return {DeviceMessage::Answer, {"0"}};
}

} // namespace

int main(int argc, char **argv)
{
    const std::string modeName = argc == 4 ? argv[1] : "";
    if (modeName != "member" && modeName != "police") {
        std::fprintf(stderr, "usage: NorvikDeviceHost member|police PLUGIN DATADIR\n"
                             "(started by NorvikDoorLockd, with its channel on descriptor 3)\n");
        return 64;
    }
    // The service gone, a write fails rather than ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    const int mode = modeName == "member" ? MemberInterfaceMode : PoliceInterfaceMode;
    // Making the device is a call of the plug-in too.
    InCall = true;
    EndWithTheService();
    std::unique_ptr<TDevicePlugin> plugin;
    try {
        plugin = std::make_unique<TDevicePlugin>(
            mode, argv[2], argv[3],
            [](const std::string &line) { Send({DeviceMessage::Log, {line}}); });
    } catch (const EPluginError &error) {
        Send({DeviceMessage::Failed, {error.what()}});
        return 1;
    }
    InCall = false;
    Send({DeviceMessage::Ready, {}});
    for (;;) {
        TDeviceMessage call;
        if (ReadDeviceMessage(Channel, MaxRequestBytes, call) != TDeviceRead::Message ||
            call.Kind == DeviceMessage::Quit)
            break;
        InCall = true;
        if (ServiceGone) // a call sent just before the end: nobody waits for it
            break;
        const TDeviceMessage answer = mode == MemberInterfaceMode
                                          ? AnswerMember(*plugin->Member(), call)
                                          : AnswerPolice(*plugin->Police(), call);
        InCall = false;
        Send(answer);
    }
    plugin.reset(); // the device's Destroy
    return 0;
}
