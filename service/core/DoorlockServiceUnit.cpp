#include "DoorlockServiceUnit.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "BaseDoorlockUnit.h"
#include "DoorlockMessageHandlerUnit.h"
#include "EncoderSetUnit.h"
#include "InterfaceListenerUnit.h"
#include "InterfaceModeUnit.h"
#include "NorvikDoorLockUnit.h"
#include "StartupCheckUnit.h"

namespace {
int InterfaceMode_ = 0;

int32_t AtLeast(const char *key, int32_t value, int32_t least)
{
    if (value < least)
        throw std::runtime_error(std::string("Option.ini: ") + key + " must be at least " +
                                 std::to_string(least) + ", not " + std::to_string(value));
    return value;
}

// The listener's settings from Option.ini; a key that does not read stops
// the start rather than leaving the service open wider than meant.
TListenerSettings ListenerSettings(const TListenerOption &option, TLogFile &log,
                                   size_t encoders)
{
    TListenerSettings settings;
    if (!option.ListenAddress.empty() && option.ListenAddress != "*") {
        settings.Address = TNetAddress::Parse(option.ListenAddress);
        if (!settings.Address)
            throw std::runtime_error("Option.ini: ListenAddress '" + option.ListenAddress +
                                     "' is not an IPv4 or IPv6 address");
    }
    try {
        settings.AllowedClients = ParseAddressRanges(option.AllowedClients);
    } catch (const std::invalid_argument &error) {
        throw std::runtime_error(std::string("Option.ini: AllowedClients: ") + error.what());
    }
    settings.MaxConnections = static_cast<size_t>(AtLeast("MaxConnections", option.MaxConnections, 0));
    settings.MaxClientConnections =
        static_cast<size_t>(AtLeast("MaxClientConnections", option.MaxClientConnections, 1));
    settings.MaxClientRequestsPerMinute = static_cast<size_t>(
        AtLeast("MaxClientRequestsPerMinute", option.MaxClientRequestsPerMinute, 1));
    settings.RequestIdleTime =
        std::chrono::seconds(AtLeast("RequestIdleSeconds", option.RequestIdleSeconds, 0));
    settings.Workers = static_cast<size_t>(AtLeast("RequestWorkers", option.RequestWorkers, 1));
    // A card on every encoder at once, and a worker left for requests that
    // need no encoder.
    if (encoders > 1)
        settings.Workers = std::max(settings.Workers, encoders + 1);
    settings.QueueLength =
        static_cast<size_t>(AtLeast("RequestQueueLength", option.RequestQueueLength, 1));
    settings.Log = [&log](const std::string &line) { log.WriteLog(line); };
    return settings;
}

bool EveryAddress(const std::optional<TNetAddress> &address)
{
    return !address || std::all_of(address->Bytes(), address->Bytes() + address->Size(),
                                   [](uint8_t byte) { return byte == 0; });
}

} // namespace

int InterfaceMode() { return InterfaceMode_; }

void SetInterfaceMode(int mode) { InterfaceMode_ = mode; }

struct TDoorlockService::TRoute {
    TEncoder *Held = nullptr; // the encoder whose lock the request holds
    TEncoderChoice Choice;
};

TDoorlockService::TDoorlockService(const std::string &dir)
    : State_(std::make_unique<TServiceState>(dir)),
      Listener_(std::make_unique<TInterfaceListener>(
          [this](const std::string &request, TRequestContext &context) {
              return HandleRequest(request, context);
          }))
{
    const TEncoderConfig encoders = ReadEncoderConfig(dir + "Option.ini");
    // No thread of the service runs yet: the library reads the environment
    // at every open.
    PutEncoderEnvironment(encoders);
    Encoders_ = std::make_unique<TEncoderSet>(encoders, State_->Option, State_->LogFile,
                                              *State_->RecordStore);
    SetCurrentDoorlock(&Encoders_->Default().Driver());
    SetInterfaceMode(DoorlockInterfaceMode);
}

TDoorlockService::~TDoorlockService()
{
    Listener_->Stop();
    Listener_.reset();
    if (::CurrentDoorlock() == &Encoders_->Default().Driver())
        SetCurrentDoorlock(nullptr);
    Encoders_.reset(); // each driver closes a port it still holds
    State_.reset();    // database, options, then the log
}

TServiceState &TDoorlockService::State() { return *State_; }

TBaseDoorlock *TDoorlockService::CurrentDoorlock() { return ::CurrentDoorlock(); }

TNorvikDoorLock &TDoorlockService::NorvikDoorLock() { return Encoders_->Default().Driver(); }

std::mutex &TDoorlockService::CardOperationLock() { return Encoders_->Default().Lock(); }

TEncoderSet &TDoorlockService::Encoders() { return *Encoders_; }

TBaseDoorlock *TDoorlockService::DoorlockFor(TEncoder &encoder)
{
    return encoder.Index() == 0 ? ::CurrentDoorlock() : &encoder.Driver();
}

void TDoorlockService::StartListener(const std::function<void(const std::string &)> &showLine)
{
    // The line stands also when activation then fails.
    showLine("门锁接口监听服务器已经启动...");
    const int32_t port = State_->SysOption.DoorlockPortNo;
    if (port < 0 || port > 65535)
        throw std::runtime_error("Could not listen on port " + std::to_string(port) +
                                 ": not a TCP port number");
    TListenerSettings settings =
        ListenerSettings(State_->ListenerOption, State_->LogFile, Encoders_->Size());
    // With several encoders a request waiting for a busy one holds no worker.
    // With one, every request waits for it with a worker, as it always has.
    if (Encoders_->Size() > 1)
        settings.Lane = [this](const std::string &request,
                               const TNetAddress &client) -> std::optional<size_t> {
            const TEncoder *held = Route(DecodeRequestText(request), client).Held;
            if (held == nullptr)
                return std::nullopt;
            return held->Index();
        };
    Listener_->Start(static_cast<uint16_t>(port), settings);
    if (EveryAddress(settings.Address) && settings.AllowedClients.empty())
        std::cerr << CheckLine({TCheckLevel::Warning,
                                "TCP port " + std::to_string(ListeningPort()) +
                                    " is open on every network interface and AllowedClients is "
                                    "empty: any machine that reaches it can write, read and "
                                    "erase cards"})
                  << std::endl;
}

void TDoorlockService::StopListener(const std::function<void(const std::string &)> &showLine)
{
    Listener_->Stop();
    showLine("接口监听服务器已经停止。");
}

bool TDoorlockService::Listening() const { return Listener_->Active(); }

uint16_t TDoorlockService::ListeningPort() const { return Listener_->Port(); }

TDoorlockService::TRoute TDoorlockService::Route(const std::string &text,
                                                 const TNetAddress &client)
{
    TRoute route;
    if (Encoders_->Size() == 1) {
        // One encoder: every request holds its lock, as it always has.
        route.Held = &Encoders_->Default();
        if (Encoders_->Listed())
            if (const std::optional<std::string> named = RequestedEncoder(text);
                named && !named->empty() && Encoders_->Find(*named) == nullptr)
                route.Choice.UnknownEncoder = *named;
        return route;
    }
    const std::optional<std::string> named = RequestedEncoder(text);
    if (!named)
        return route; // no card operation: no encoder
    route.Held = Encoders_->Choose(*named, client);
    if (route.Held == nullptr)
        route.Choice.UnknownEncoder = *named;
    else
        route.Choice.Doorlock = DoorlockFor(*route.Held);
    return route;
}

std::optional<std::string> TDoorlockService::HandleRequest(const std::string &request,
                                                           TRequestContext &context)
{
    const std::string text = DecodeRequestText(request);
    TRoute route = Route(text, context.Client());
    std::unique_lock<std::mutex> lock;
    if (route.Held != nullptr)
        lock = std::unique_lock<std::mutex>(route.Held->Lock());
    if (!context.Begin())
        return std::nullopt; // waited for its turn while the service was stopping
    // With several encoders requests are handled side by side: each request's
    // lines go to the log together when it ends.
    std::optional<TLogBlock> block;
    if (Encoders_->Size() > 1)
        block.emplace(State_->LogFile);
    std::optional<std::string> answer;
    TDoorlockMessageHandler handler(*State_, std::move(route.Choice));
    handler.ProcessRequest([&answer](std::string_view bytes) { answer = std::string(bytes); }, text);
    return answer;
}
