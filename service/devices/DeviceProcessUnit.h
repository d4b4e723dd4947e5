// A vendor's device plug-in run in a process of its own (NorvikDeviceHost,
// from the same plug-in file and its C interface), so that a device that
// crashes, hangs or answers without measure harms that process only: the
// service goes on answering, with the answers of a mode without a device
// (member: 500, police: no guest), and starts the process again for the
// next request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "BaseMemberUnit.h"
#include "BasePoliceUnit.h"
#include "DeviceMessageUnit.h"
#include "StopDeadlineUnit.h"

class TLogFile;

// How long and how much a device may take.
struct TDeviceLimits {
    // One operation ([SysOption] DeviceCallSeconds); a member card is
    // written in about 2 s.
    std::chrono::milliseconds Call{4000};
    // From starting the process to its device made.
    std::chrono::milliseconds Start{10000};
    // One answer, every text of it together: a guest's fields or a member
    // card's are a few hundred bytes.
    size_t AnswerBytes = 64 * 1024;
    // The service's stop: an operation, and the device's freeing of itself
    // at the end, are waited for no longer than its deadline, so that a
    // device that hangs cannot hold the stop. None: the limits above alone.
    const TStopDeadline *Stop = nullptr;
};

class TSysOption;
// The limits the options set.
TDeviceLimits DeviceLimitsFor(const TSysOption &sysOption);

class TDeviceProcess {
public:
    // Starts hostProgram for the plug-in at pluginPath in mode (police or
    // member) and waits for its device. Throws EPluginError with what the
    // process says is wrong with the plug-in (as the loader in the service
    // itself would), or that the process could not be started.
    TDeviceProcess(std::string hostProgram, int mode, std::string pluginPath, std::string dataDir,
                   TLogFile &log, TDeviceLimits limits = {});
    // Asks the device to free itself and the process to end; kills it after
    // 1 s, or at the stop deadline when that comes first.
    ~TDeviceProcess();
    TDeviceProcess(const TDeviceProcess &) = delete;
    TDeviceProcess &operator=(const TDeviceProcess &) = delete;

    // One operation, one at a time. The answer's texts (the result first),
    // or nothing when the device could not answer: the process ended, gave
    // no answer within the call limit, answered more than the limit or a
    // text that is not UTF-8, or could not be started again; or the service's
    // stop deadline came before the answer. That is logged
    // and the process stopped; the next call starts it again.
    std::optional<std::vector<std::string>> Call(const TDeviceMessage &request);

    const std::string &PluginPath() const { return PluginPath_; }

private:
    // Starts the process and waits for its device; throws EPluginError.
    void Start();
    // Kills and reaps the process (none running: nothing). How it ended
    // when it ended by itself; empty when it was killed here.
    std::string Stop();
    // The process failed a call (what): stopped, logged, started again at
    // the next call.
    void Fault(const std::string &what);
    // How the process ended, or why its channel did, while no call was
    // under way (killed from outside, or crashed by itself): the next call
    // starts it again instead of being answered as without a device.
    std::optional<std::string> EndedBetweenCalls();
    void ReadMessages(int channel);
    // Waits under lock until a message arrives or the channel ends, at most
    // until end and the stop deadline; false when none came.
    bool WaitForMessage(std::unique_lock<std::mutex> &lock,
                        std::chrono::steady_clock::time_point end);
    std::string Name() const;

    std::string HostProgram_;
    int Mode_;
    std::string PluginPath_;
    std::string DataDir_;
    TLogFile &Log_;
    TDeviceLimits Limits_;

    std::mutex CallLock_; // one operation at a time
    pid_t Process_ = -1;
    int Channel_ = -1;
    std::thread Reader_;
    bool Restarting_ = false; // a process stopped: log the next start

    // What the reader thread has received, under Lock_.
    std::mutex Lock_;
    std::condition_variable Arrived_;
    std::optional<TDeviceMessage> Message_; // Ready, Failed or Answer
    std::optional<std::string> Broken_;     // why the channel ended
};

// The member card device and the police object of a device process.
class THostedMember final : public TBaseMember {
public:
    explicit THostedMember(TDeviceProcess &process) : Process_(process) {}
    void ShowOptions() override;
    bool OpenDevice() override;
    bool CloseDevice() override;
    void Beep() override;
    bool WriteMemberCard(const std::string &cardNo, const std::string &text2,
                         const std::string &text3, const std::string &text4,
                         int32_t channel) override;
    bool ReadMemberCard(bool readFlag, std::string &cardNo, std::string &password,
                        std::string &expireDate, std::string &guestName, std::string &score,
                        int32_t channel) override;

private:
    TDeviceProcess &Process_;
};

class THostedPolice final : public TBasePolice {
public:
    explicit THostedPolice(TDeviceProcess &process) : Process_(process) {}
    void ShowOptions() override;
    std::optional<TGuest> GetGuest() override;

private:
    TDeviceProcess &Process_;
};
