/*
 * Builds the service around one interface mode. The constructor checks the mode, makes the state,
 * the Norvik door lock and the mode's device plug-in, and hands every TCP request to
 * HandleRequest. StartListener reads the listener keys, starts the key link before the main
 * listener in door lock mode when it is enabled, and warns on stderr when a port is open to
 * everyone. XML requests and key records both run under CardOperationLock_, so only one card
 * operation runs at a time. The destructor takes things down with the listeners first and the
 * state last.
 */
#include "DoorlockServiceUnit.h"

#include <algorithm>
#include <future>
#include <iostream>
#include <stdexcept>

#include "BaseDoorlockUnit.h"
#include "DoorlockMessageHandlerUnit.h"
#include "DevicePluginUnit.h"
#include "InterfaceListenerUnit.h"
#include "InterfaceModeUnit.h"
#include "KeyLinkListenerUnit.h"
#include "KeyLinkSessionUnit.h"
#include "MemberMessageHandlerUnit.h"
#include "NorvikDoorLockUnit.h"
#include "PoliceMessageHandlerUnit.h"
#include "StartupCheckUnit.h"

namespace {

// A value below least throws with the key's name; e.g. RequestWorkers = 0 against least 1 gives
// "Option.ini: RequestWorkers must be at least 1, not 0".
int32_t AtLeast(const char *key, int32_t value, int32_t least)
{
    if (value < least)
        throw std::runtime_error(std::string("Option.ini: ") + key + " must be at least " +
                                 std::to_string(least) + ", not " + std::to_string(value));
    return value;
}

// The listener's settings from Option.ini; a key that does not read stops
// the start rather than leaving the service open wider than meant.
TListenerSettings ListenerSettings(const TListenerOption &option, TLogFile &log)
{
    TListenerSettings settings;
    // An empty value or "*" leaves Address unset, which EveryAddress below counts as every
    // interface.
    if (!option.ListenAddress.empty() && option.ListenAddress != "*") {
        settings.Address = TNetAddress::Parse(option.ListenAddress);
        if (!settings.Address)
            throw std::runtime_error("Option.ini: ListenAddress '" + option.ListenAddress +
                                     "' is not an IPv4 or IPv6 address");
    }
    try {
        // The parser's invalid_argument is rethrown as runtime_error with the key prefixed, so
        // every bad key in this function surfaces as a runtime_error.
        settings.AllowedClients = ParseAddressRanges(option.AllowedClients);
    } catch (const std::invalid_argument &error) {
        throw std::runtime_error(std::string("Option.ini: AllowedClients: ") + error.what());
    }
    // MaxConnections and RequestIdleSeconds may be 0, the others need at least 1; checking before
    // the cast keeps a negative value from wrapping to a huge size_t.
    settings.MaxConnections = static_cast<size_t>(AtLeast("MaxConnections", option.MaxConnections, 0));
    settings.MaxClientConnections =
        static_cast<size_t>(AtLeast("MaxClientConnections", option.MaxClientConnections, 1));
    settings.MaxClientRequestsPerMinute = static_cast<size_t>(
        AtLeast("MaxClientRequestsPerMinute", option.MaxClientRequestsPerMinute, 1));
    settings.RequestIdleTime =
        std::chrono::seconds(AtLeast("RequestIdleSeconds", option.RequestIdleSeconds, 0));
    settings.Workers = static_cast<size_t>(AtLeast("RequestWorkers", option.RequestWorkers, 1));
    settings.QueueLength =
        static_cast<size_t>(AtLeast("RequestQueueLength", option.RequestQueueLength, 1));
    // The log is captured by reference, so these settings must not outlive the TLogFile held in
    // State_.
    settings.Log = [&log](const std::string &line) { log.WriteLog(line); };
    return settings;
}

// Called from the initialiser list, so an unknown mode throws before any state, log or plug-in is
// made.
int KnownMode(int mode)
{
    if (FindInterfaceMode(mode) == nullptr)
        throw std::invalid_argument("there is no interface mode " + std::to_string(mode));
    return mode;
}

// A plug-in that cannot be used is said in the log too before start-up ends.
std::unique_ptr<TInterfaceDevice> LoggedDevice(int mode, const std::string &pluginPath,
                                               const std::string &dir, TLogFile &log)
{
    try {
        // Only EPluginError is written to the log before being rethrown; any other exception
        // passes through unlogged.
        return std::make_unique<TInterfaceDevice>(mode, pluginPath, dir, log);
    } catch (const EPluginError &error) {
        log.WriteLog(CheckLine({TCheckLevel::Fault, error.what()}));
        throw;
    }
}

bool EveryAddress(const std::optional<TNetAddress> &address)
{
    return !address || std::all_of(address->Bytes(), address->Bytes() + address->Size(),
                                   [](uint8_t byte) { return byte == 0; });
}

void WarnWhenOpenToAll(const TListenerSettings &settings, uint16_t port, int mode)
{
    // The warning says what an open port exposes in the given mode: registration data for police,
    // member cards for member, and card writing, reading and erasing otherwise.
    if (EveryAddress(settings.Address) && settings.AllowedClients.empty())
        std::cerr << CheckLine({TCheckLevel::Warning,
                                "TCP port " + std::to_string(port) +
                                    " is open on every network interface and AllowedClients is "
                                    "empty: any machine that reaches it can " +
                                    std::string(mode == PoliceInterfaceMode
                                                    ? "read the guests' registration data"
                                                : mode == MemberInterfaceMode
                                                    ? "write and read member cards"
                                                    : "write, read and erase cards")})
                  << std::endl;
}

} // namespace

TDoorlockService::TDoorlockService(const std::string &dir, int mode, const std::string &pluginPath)
    : Dir_(dir), Mode_(KnownMode(mode)), State_(std::make_unique<TServiceState>(dir)),
      Doorlock_(std::make_unique<TNorvikDoorLock>(State_->Option, State_->LogFile,
                                                  *State_->RecordStore)),
      Device_(LoggedDevice(mode, pluginPath, dir, State_->LogFile)),
      Listener_(std::make_unique<TInterfaceListener>(
          [this](const std::string &request, TRequestContext &context) {
              // The handler captures this: it runs on the listener's worker threads, so the
              // listener must stop before the state and door lock it uses are destroyed.
              return HandleRequest(request, context);
          }))
{
    // Makes this door lock the current one; the destructor clears it only if it is still this one.
    SetCurrentDoorlock(Doorlock_.get());
    SetInterfaceMode(mode);
}

TDoorlockService::~TDoorlockService()
{
    // The listener stops first, so no request handler is still using the door lock, device or
    // state torn down below.
    Listener_->Stop();
    Listener_.reset();
    // The key link listener goes before the session, because its record handlers hold a reference
    // to that session.
    KeyLinkListener_.reset();
    KeyLinkSession_.reset();
    Device_.reset();
    if (::CurrentDoorlock() == Doorlock_.get())
        SetCurrentDoorlock(nullptr);
    Doorlock_.reset();
    ResetNorvikPortHandle();
    State_.reset(); // database, options, then the log
}

TServiceState &TDoorlockService::State() { return *State_; }

const TInterfaceDevice &TDoorlockService::Device() const { return *Device_; }

void TDoorlockService::ReportStartup(const std::string &program, std::ostream &err)
{
    const TStartupCheck check(Dir_, Mode_);
    std::vector<TCheckResult> device;
    // Door lock mode adds no device line; in the other modes the plug-in's description is
    // reported, as a warning when it is not installed.
    if (Mode_ != DoorlockInterfaceMode)
        device.push_back({Device_->Installed() ? TCheckLevel::Ok : TCheckLevel::Warning,
                          Device_->Description()});
    ::ReportStartup(check, program, err, State_->LogFile, device);
}

TBaseDoorlock *TDoorlockService::CurrentDoorlock() { return ::CurrentDoorlock(); }

TNorvikDoorLock &TDoorlockService::NorvikDoorLock() { return *Doorlock_; }

std::mutex &TDoorlockService::CardOperationLock() { return CardOperationLock_; }

void TDoorlockService::StartListener(const std::function<void(const std::string &)> &showLine)
{
    // KnownMode already checked Mode_ in the constructor, so this lookup does not return null.
    const TInterfaceModeInfo &mode = *FindInterfaceMode(Mode_);
    // The line stands also when activation then fails.
    showLine(mode.StartLine);
    // The range check comes before the cast, so 70000 is refused rather than truncated to port
    // 4464.
    const int32_t port = InterfacePortNo(State_->SysOption, Mode_);
    if (port < 0 || port > 65535)
        throw std::runtime_error("Could not listen on port " + std::to_string(port) +
                                 ": not a TCP port number");
    // Reading the settings before either listener starts means a bad key stops the start with
    // nothing listening.
    const TListenerSettings settings = ListenerSettings(State_->ListenerOption, State_->LogFile);
    // The key link is a door lock front end: only in door lock mode.
    if (Mode_ == DoorlockInterfaceMode && State_->KeyLinkOption.Enabled())
        StartKeyLink(settings, showLine);
    try {
        Listener_->Start(static_cast<uint16_t>(port), settings);
    } catch (...) {
        KeyLinkListener_.reset();
        throw;
    }
    // The port the listener reports is used, which for a configured 0 is the one the system chose.
    WarnWhenOpenToAll(settings, ListeningPort(), Mode_);
    if (KeyLinkListener_)
        WarnWhenOpenToAll(settings, KeyLinkPort(), Mode_);
}

void TDoorlockService::StartKeyLink(const TListenerSettings &settings,
                                    const std::function<void(const std::string &)> &showLine)
{
    KeyLinkListener_.reset(); // it uses the session about to be replaced
    TKeyLinkSetUp setUp = KeyLinkSetUp(State_->KeyLinkOption);
    KeyLinkSession_ =
        std::make_unique<TKeyLinkSession>(*State_, std::move(setUp.Rooms), setUp.Rules);
    TKeyLinkSession &session = *KeyLinkSession_;
    KeyLinkListener_ = std::make_unique<TKeyLinkListener>(
        &TKeyLinkSession::IsKeyRecord,
        [&session](const TKeyLinkRecord &record) { return session.LinkRecord(record); },
        [this, &session](const TKeyLinkRecord &record, TKeyLinkWork &work) {
            // Key records take their turn with the XML requests and the
            // windows' card operations.
            const TKeyEncoder encoder = EncoderForKeyRecord(record);
            // The encoder is chosen before the lock is taken. Begin is tried once the lock is
            // held, so a record that waited while the service was stopping gets an empty reply.
            std::lock_guard<std::mutex> lock(CardOperationLock_);
            if (!work.Begin())
                return TKeyLinkReply{};
            // The session is given work.Stopping so that a key record in progress can see the
            // listener stopping.
            return session.KeyRecord(record, encoder, [&work] { return work.Stopping(); });
        });
    // The key link reuses the main listener's address, allowed clients, idle time, queue length
    // and per-minute limit; the connection and worker limits are not carried over.
    TKeyLinkListenerSettings linkSettings;
    linkSettings.Address = settings.Address;
    linkSettings.AllowedClients = settings.AllowedClients;
    linkSettings.RecordIdleTime = settings.RequestIdleTime;
    linkSettings.QueueLength = settings.QueueLength;
    linkSettings.MaxRecordsPerMinute = settings.MaxClientRequestsPerMinute;
    // A negative LogRequestBytes counts as 0.
    linkSettings.LogRecordBytes =
        static_cast<size_t>(std::max(0, State_->ListenerOption.LogRequestBytes));
    linkSettings.Log = settings.Log;
    showLine("钥匙链路监听服务器已经启动...");
    try {
        // The key link listens on the port from its own options, not the interface mode's port.
        KeyLinkListener_->Start(setUp.Port, linkSettings);
    } catch (...) {
        KeyLinkListener_.reset();
        throw;
    }
}

void TDoorlockService::StopListener(const std::function<void(const std::string &)> &showLine)
{
    if (KeyLinkListener_ && KeyLinkListener_->Active()) {
        // Both listeners stop taking work at once: a request waiting for the
        // card operations on either side does not begin once the other's
        // card is done.
        std::future<void> keyLinkStopped =
            std::async(std::launch::async, [this] { KeyLinkListener_->Stop(); });
        Listener_->Stop();
        keyLinkStopped.wait();
        showLine("钥匙链路监听服务器已经停止。");
    } else {
        Listener_->Stop();
    }
    // The stop line is shown whether or not a key link was running.
    showLine(ListenerStopLine);
}

bool TDoorlockService::Listening() const { return Listener_->Active(); }

uint16_t TDoorlockService::ListeningPort() const { return Listener_->Port(); }

uint16_t TDoorlockService::KeyLinkPort() const
{
    // 0 when no key link was started.
    return KeyLinkListener_ ? KeyLinkListener_->Port() : 0;
}

TKeyEncoder TDoorlockService::EncoderForKeyRecord(const TKeyLinkRecord &)
{
    TKeyEncoder encoder;
    encoder.Doorlock = ::CurrentDoorlock();
    // LookAtCard and TakeLastResult are filled only when the current door lock is this service's
    // Norvik one; for any other they stay empty.
    if (encoder.Doorlock == Doorlock_.get()) {
        encoder.LookAtCard = [this] { return Doorlock_->LookAtCard(); };
        encoder.TakeLastResult = &TakeNorvikLastResult;
    }
    return encoder;
}

std::optional<std::string> TDoorlockService::HandleRequest(const std::string &request,
                                                           TRequestContext &context)
{
    // This is the same lock that key records take, so XML requests and key records never run a
    // card operation at once.
    std::lock_guard<std::mutex> lock(CardOperationLock_);
    if (!context.Begin())
        return std::nullopt; // waited for its turn while the service was stopping
    std::optional<std::string> answer;
    // The handler answers through send, and the last call wins; with no call, answer stays empty
    // and the listener closes the connection without writing.
    const auto send = [&answer](std::string_view bytes) { answer = std::string(bytes); };
    const std::string text = DecodeRequestText(request);
    const size_t logBytes = static_cast<size_t>(std::max(0, State_->ListenerOption.LogRequestBytes));
    // Police and member handlers get only the log and the byte limit, while the door lock handler
    // gets the whole state; any other mode falls to the door lock handler.
    switch (Mode_) {
    case PoliceInterfaceMode:
        TPoliceMessageHandler(State_->LogFile, logBytes).ProcessRequest(send, text);
        break;
    case MemberInterfaceMode:
        TMemberMessageHandler(State_->LogFile, logBytes).ProcessRequest(send, text);
        break;
    default:
        TDoorlockMessageHandler(*State_).ProcessRequest(send, text);
    }
    return answer;
}
