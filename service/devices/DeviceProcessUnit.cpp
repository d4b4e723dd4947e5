/*
 * Runs a device plug-in in a child process and trades framed messages with it over a Unix socket
 * pair. The constructor starts the child and waits for its Ready. Call, one at a time under
 * CallLock_, writes a request, then waits on Arrived_ until the reader thread leaves the answer in
 * Message_ or the reason the channel ended in Broken_, both guarded by Lock_. A failed call stops
 * and reaps the child, and the next call starts it again. THostedMember and THostedPolice turn the
 * device methods into such calls, reading "1" as the first answer text as success.
 */
#include "DeviceProcessUnit.h"

#include <algorithm>
#include <csignal>
#include <utility>

#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DevicePluginUnit.h"
#include "InterfaceModeUnit.h"
#include "LogFileUnit.h"
#include "RequestFrameUnit.h"
#include "SysOptionUnit.h"

namespace {

// A frame's kind byte and text lengths beside the answer's texts.
constexpr size_t FrameOverhead = 64;

std::string Milliseconds(std::chrono::milliseconds time)
{
    return std::to_string(time.count()) + " ms";
}

// How a reaped process ended.
std::string Ending(int status)
{
    if (WIFSIGNALED(status))
        return "ended with signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    return "ended with exit status " + std::to_string(WEXITSTATUS(status));
}

// How a process that waitid found ended.
std::string Ending(const siginfo_t &ended)
{
    if (ended.si_code == CLD_EXITED)
        return "ended with exit status " + std::to_string(ended.si_status);
    return "ended with signal " + std::to_string(ended.si_status) + " (" +
           strsignal(ended.si_status) + ")";
}

} // namespace

TDeviceLimits DeviceLimitsFor(const TSysOption &sysOption)
{
    TDeviceLimits limits;
    // A DeviceCallSeconds of 0 or below still gives a one-second limit; for example, 0 becomes
    // 1000 ms.
    limits.Call = std::chrono::seconds(std::max(1, sysOption.DeviceCallSeconds));
    return limits;
}

TDeviceProcess::TDeviceProcess(std::string hostProgram, int mode, std::string pluginPath,
                               std::string dataDir, TLogFile &log, TDeviceLimits limits)
    : HostProgram_(std::move(hostProgram)), Mode_(mode), PluginPath_(std::move(pluginPath)),
      DataDir_(std::move(dataDir)), Log_(log), Limits_(limits)
{
    // Start is always run with CallLock_ held, here as in Call, so the process fields change only
    // under it.
    std::lock_guard<std::mutex> hold(CallLock_);
    Start();
}

TDeviceProcess::~TDeviceProcess()
{
    std::lock_guard<std::mutex> hold(CallLock_);
    // A process that a Fault stopped and no call has restarted needs no Quit.
    if (Process_ < 0)
        return;
    // The device frees itself (its Destroy) and the process ends, or is
    // killed after a second.
    WriteDeviceBytes(Channel_, EncodeDeviceMessage({DeviceMessage::Quit, {}}));
    {
        std::unique_lock<std::mutex> lock(Lock_);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        // The reader sets Broken_ when the channel closes, which is what happens when the host
        // exits after Quit, so a quick exit ends the wait early.
        Arrived_.wait_until(lock, Limits_.Stop != nullptr ? Limits_.Stop->Bound(end) : end,
                            [this] { return Broken_.has_value(); });
    }
    Stop();
}

std::string TDeviceProcess::Name() const
{
    // For example, "police object /path/to/plugin.so", which heads every log line about this
    // process.
    return (Mode_ == MemberInterfaceMode ? "member card device " : "police object ") +
           PluginPath_;
}

void TDeviceProcess::Start()
{
    int pair[2];
    // SOCK_CLOEXEC keeps both ends out of any other program that is started; dup2 in the child
    // makes a descriptor 3 without that flag, so the host keeps its end across execv.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw EPluginError("device plug-in " + PluginPath_ +
                           ": no channel to a device process: " + strerror(errno));
    const std::string modeText = Mode_ == MemberInterfaceMode ? "member" : "police";
    // execv wants non-const pointers; the vector is built before fork so that the child allocates
    // nothing.
    std::vector<char *> arguments = {HostProgram_.data(), const_cast<char *>(modeText.c_str()),
                                     PluginPath_.data(), DataDir_.data(), nullptr};
    const pid_t process = ::fork();
    if (process == 0) {
        // Only what may be called between fork and exec. The channel is
        // descriptor 3; what the device prints goes to standard error, never
        // into the channel.
        ::dup2(pair[1], 3);
        // Standard input reads nothing; when execv fails, the child exits with 127, which Stop
        // reports as "ended with exit status 127".
        const int nothing = ::open("/dev/null", O_RDONLY);
        ::dup2(nothing, 0);
        ::dup2(2, 1);
        ::execv(HostProgram_.c_str(), arguments.data());
        ::_exit(127);
    }
    ::close(pair[1]);
    // The parent closes the child's end even when fork failed, so that the reader sees end of file
    // once the child exits.
    if (process < 0) {
        ::close(pair[0]);
        throw EPluginError("device plug-in " + PluginPath_ +
                           ": no device process: " + strerror(errno));
    }
    Process_ = process;
    Channel_ = pair[0];
    {
        std::lock_guard<std::mutex> lock(Lock_);
        // A message or break left from an earlier process must not be taken as this one's.
        Message_.reset();
        Broken_.reset();
    }
    // The descriptor is captured by value, so the reader keeps to the channel it was started for.
    Reader_ = std::thread([this, channel = Channel_] { ReadMessages(channel); });

    std::optional<TDeviceMessage> first;
    {
        std::unique_lock<std::mutex> lock(Lock_);
        // Log messages are written by the reader without waking this wait, so only Ready, Failed
        // or a broken channel ends it before Limits_.Start (10000 ms by default).
        WaitForMessage(lock, std::chrono::steady_clock::now() + Limits_.Start);
        first = std::exchange(Message_, std::nullopt);
    }
    // Restarting_, set by Fault or Call, makes a successful restart show in the log.
    if (first && first->Kind == DeviceMessage::Ready) {
        if (Restarting_)
            Log_.WriteLog(Name() + ": the device process was started again");
        Restarting_ = false;
        return;
    }
    // The child and the reader are cleaned up before throwing; ending is empty when the child was
    // killed here, for example after a timeout, giving "made no device within 10000 ms".
    const std::string ending = Stop();
    // The host's own Failed text names what is wrong with the plug-in and is thrown as it stands.
    if (first && first->Kind == DeviceMessage::Failed && !first->Texts.empty())
        throw EPluginError(first->Texts[0]);
    throw EPluginError("device plug-in " + PluginPath_ + ": its device process " + HostProgram_ +
                       " " +
                       (!ending.empty() ? ending
                                        : "made no device within " + Milliseconds(Limits_.Start)));
}

bool TDeviceProcess::WaitForMessage(std::unique_lock<std::mutex> &lock,
                                    std::chrono::steady_clock::time_point end)
{
    const auto came = [this] { return Message_.has_value() || Broken_.has_value(); };
    if (Limits_.Stop == nullptr)
        return Arrived_.wait_until(lock, end, came);
    // The stop may begin while the call waits: the deadline is looked at again
    // and again.
    while (!Arrived_.wait_until(lock, Limits_.Stop->NextLook(end), came))
        if (std::chrono::steady_clock::now() >= end || Limits_.Stop->Passed())
            return false;
    // True when a message or a broken channel came, and false only on a deadline.
    return true;
}

std::string TDeviceProcess::Stop()
{
    if (Process_ < 0)
        return {};
    // A process that has ended already keeps the status it ended with.
    ::kill(Process_, SIGKILL);
    ::shutdown(Channel_, SHUT_RDWR); // the reader's read returns
    // shutdown makes the reader's read fail, so this join returns; Channel_ is closed only after
    // the join, so its number cannot be reused while the reader still reads it.
    Reader_.join();
    ::close(Channel_);
    int status = 0;
    ::waitpid(Process_, &status, 0);
    Process_ = -1;
    Channel_ = -1;
    // A crash gives, for example, "ended with signal 11 (...)"; a kill from here gives an empty
    // text, so callers log their own reason.
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? std::string() : Ending(status);
}

void TDeviceProcess::Fault(const std::string &what)
{
    const std::string ending = Stop();
    // The next Start that succeeds logs the restart.
    Restarting_ = true;
    Log_.WriteLog(Name() + ": " + (ending.empty() ? what : "the device process " + ending) +
                  "; the request is answered as without a device, and the device process "
                  "started again for the next one");
}

void TDeviceProcess::ReadMessages(int channel)
{
    for (;;) {
        TDeviceMessage message;
        // With the default limits, a frame longer than 65536 + 64 = 65600 bytes reads as TooLong.
        const TDeviceRead read =
            ReadDeviceMessage(channel, Limits_.AnswerBytes + FrameOverhead, message);
        // Log lines are handled without Lock_ and never wake a waiter, so a device may log at any
        // time, even while it starts.
        if (read == TDeviceRead::Message && message.Kind == DeviceMessage::Log) {
            const std::string line = message.Texts.empty() ? std::string() : message.Texts[0];
            Log_.WriteLog(IsValidUtf8(line) ? line
                                            : Name() + ": a log line that is not UTF-8 (" +
                                                  std::to_string(line.size()) + " bytes)");
            continue;
        }
        std::lock_guard<std::mutex> lock(Lock_);
        if (read == TDeviceRead::Message) {
            // A message not yet taken is overwritten by the next one.
            Message_ = std::move(message);
        } else {
            Broken_ = read == TDeviceRead::TooLong
                          ? "the device answered more than " +
                                std::to_string(Limits_.AnswerBytes) + " bytes"
                      : read == TDeviceRead::Malformed ? "the device process sent a malformed message"
                                                       : "the device process ended";
        }
        Arrived_.notify_all();
        // After any read other than a message the thread ends, and Stop joins it.
        if (read != TDeviceRead::Message)
            return;
    }
}

std::optional<std::string> TDeviceProcess::EndedBetweenCalls()
{
    // With WNOHANG, waitid returns 0 and leaves si_pid 0 while the child still runs, so the zeroed
    // siginfo keeps that case from matching.
    siginfo_t ended{};
    // WNOWAIT: Stop reaps it.
    if (::waitid(P_PID, static_cast<id_t>(Process_), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        ended.si_pid == Process_)
        return Ending(ended);
    std::lock_guard<std::mutex> lock(Lock_);
    // Covers a channel that broke while the process has not yet ended.
    return Broken_;
}

std::optional<std::vector<std::string>> TDeviceProcess::Call(const TDeviceMessage &request)
{
    std::lock_guard<std::mutex> hold(CallLock_);
    if (Process_ >= 0) {
        if (const std::optional<std::string> ending = EndedBetweenCalls()) {
            Stop();
            Restarting_ = true;
            Log_.WriteLog(Name() + ": " +
                          (ending->rfind("ended with", 0) == 0 ? "the device process " + *ending
                                                               : *ending) +
                          " while it had no request; it is started again for this one");
        }
    }
    // This also covers a process that an earlier Fault or failed start left stopped; a failed
    // restart is logged and the call gets no answer.
    if (Process_ < 0) {
        try {
            Start();
        } catch (const EPluginError &error) {
            Log_.WriteLog(error.what());
            return std::nullopt;
        }
    }
    std::unique_lock<std::mutex> lock(Lock_);
    // Drops anything sent between calls; Lock_ is released over the write, which may block while
    // the device does not read, so the reader can still store what arrives.
    Message_.reset();
    lock.unlock();
    // A write that fails finds the process gone: the reader says so.
    WriteDeviceBytes(Channel_, EncodeDeviceMessage(request));
    lock.lock();
    // The call limit counts from the end of the write.
    const auto end = std::chrono::steady_clock::now() + Limits_.Call;
    const bool arrived = WaitForMessage(lock, end);
    const std::optional<TDeviceMessage> answer = std::exchange(Message_, std::nullopt);
    const std::optional<std::string> broken = Broken_;
    lock.unlock();
    if (!arrived) {
        // An earlier end than the call limit means the stop deadline cut the wait.
        Fault(std::chrono::steady_clock::now() < end
                  ? "no answer before the service's stop deadline, the device process stopped"
                  : "no answer within " + Milliseconds(Limits_.Call) +
                        ", the device process stopped");
        return std::nullopt;
    }
    // Woken without a message: the channel ended, and Broken_ says why.
    if (!answer) {
        Fault(*broken);
        return std::nullopt;
    }
    // Any other kind, such as a late Ready, or an Answer with no result text.
    if (answer->Kind != DeviceMessage::Answer || answer->Texts.empty()) {
        Fault("the device process answered out of turn");
        return std::nullopt;
    }
    for (const std::string &text : answer->Texts)
        if (!IsValidUtf8(text)) {
            Log_.WriteLog(Name() + ": the device gave a text that is not UTF-8 (" +
                          std::to_string(text.size()) +
                          " bytes); the request is answered as without a device");
            return std::nullopt;
        }
    return answer->Texts;
}

namespace {

bool Succeeded(const std::optional<std::vector<std::string>> &answer)
{
    // Call returns only answers with at least one text, so front() is defined.
    return answer && answer->front() == "1";
}

} // namespace

// The result text is ignored.
void THostedMember::ShowOptions() { Process_.Call({DeviceMessage::ShowOptions, {}}); }

bool THostedMember::OpenDevice() { return Succeeded(Process_.Call({DeviceMessage::OpenDevice, {}})); }

bool THostedMember::CloseDevice()
{
    return Succeeded(Process_.Call({DeviceMessage::CloseDevice, {}}));
}

void THostedMember::Beep() { Process_.Call({DeviceMessage::Beep, {}}); }

bool THostedMember::WriteMemberCard(const std::string &cardNo, const std::string &text2,
                                    const std::string &text3, const std::string &text4,
                                    int32_t channel)
{
    return Succeeded(Process_.Call({DeviceMessage::WriteMemberCard,
                                    {cardNo, text2, text3, text4, std::to_string(channel)}}));
}

bool THostedMember::ReadMemberCard(bool readFlag, std::string &cardNo, std::string &password,
                                   std::string &expireDate, std::string &guestName,
                                   std::string &score, int32_t channel)
{
    const auto answer = Process_.Call(
        {DeviceMessage::ReadMemberCard, {readFlag ? "1" : "0", std::to_string(channel)}});
    std::string *const texts[] = {&cardNo, &password, &expireDate, &guestName, &score};
    // An answer needs exactly six texts, the result and five fields; any other count empties every
    // out text and returns false, even when the result is "1".
    const bool complete = answer && answer->size() == 1 + std::size(texts);
    for (size_t i = 0; i < std::size(texts); ++i)
        *texts[i] = complete ? (*answer)[i + 1] : std::string();
    return complete && Succeeded(answer);
}

void THostedPolice::ShowOptions() { Process_.Call({DeviceMessage::ShowOptions, {}}); }

std::optional<TGuest> THostedPolice::GetGuest()
{
    const auto answer = Process_.Call({DeviceMessage::GetGuest, {}});
    // A guest answer is the result text followed by the ten TGuest fields in order.
    if (!Succeeded(answer) || answer->size() != 11)
        return std::nullopt;
    const std::vector<std::string> &f = *answer;
    return TGuest{f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10]};
}
