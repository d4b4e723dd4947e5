#include "DoorlockServiceUnit.h"

#include <algorithm>
#include <future>
#include <iostream>
#include <stdexcept>

#include "AdminPasswordUnit.h"
#include "BaseDoorlockUnit.h"
#include "DoorlockMessageHandlerUnit.h"
#include "DevicePluginUnit.h"
#include "DeviceProcessUnit.h"
#include "EncoderSetUnit.h"
#include "CardHistoryUnit.h"
#include "HttpApiUnit.h"
#include "HttpConsoleUnit.h"
#include "HttpKeysUnit.h"
#include "NorvikVersion.h"
#include "HttpsListenerUnit.h"
#include "XmlListenerUnit.h"
#include "InterfaceModeUnit.h"
#include "KeyLinkListenerUnit.h"
#include "KeyLinkSessionUnit.h"
#include "ListenSocketUnit.h"
#include "ListenerSetUpUnit.h"
#include "MemberMessageHandlerUnit.h"
#include "NorvikDoorLockUnit.h"
#include "PoliceMessageHandlerUnit.h"
#include "StartupCheckUnit.h"
#include "TextUnit.h"

namespace {

constexpr int32_t MaxHttpEncoderWaitSeconds = 300;

// The HTTPS listener's port and settings: Option.ini's HTTPS keys with the
// listener's address, clients and limits. Checked before any listener
// starts, so that a set-up that would be refused opens no port at all.
std::pair<uint16_t, THttpsListenerSettings> HttpsSettings(const THttpOption &option,
                                                          const TListenerSettings &settings)
{
    int32_t port = -1;
    try {
        size_t used = 0;
        port = std::stoi(option.PortNo, &used);
        if (used != option.PortNo.size())
            port = -1;
    } catch (const std::exception &) {
    }
    if (port < 0 || port > 65535)
        throw std::runtime_error("Option.ini: HttpPortNo '" + option.PortNo +
                                 "' is not a TCP port number");
    // A request waits on a worker for its encoder: minutes of it would keep
    // the workers from every other request.
    if (option.EncoderWaitSeconds < 0 || option.EncoderWaitSeconds > MaxHttpEncoderWaitSeconds)
        throw std::runtime_error("Option.ini: HttpEncoderWaitSeconds must be 0 to " +
                                 std::to_string(MaxHttpEncoderWaitSeconds) + ", not " +
                                 std::to_string(option.EncoderWaitSeconds));
    THttpsListenerSettings https;
    static_cast<TListenerSettings &>(https) = settings;
    https.Certificate = option.Certificate;
    https.PrivateKey = option.PrivateKey;
    https.Plain = option.Plain;
    CheckHttpsSettings(https);
    return {static_cast<uint16_t>(port), https};
}

int KnownMode(int mode)
{
    if (FindInterfaceMode(mode) == nullptr)
        throw std::invalid_argument("there is no interface mode " + std::to_string(mode));
    return mode;
}

// Why the service does not start, in the log as well as where the caller
// says it.
void LogRefusal(TLogFile &log, const std::exception &error)
{
    log.WriteLog(CheckLine({TCheckLevel::Fault, error.what()}));
}

std::unique_ptr<TInterfaceDevice> LoggedDevice(int mode, const std::string &pluginPath,
                                               const std::string &dir, TServiceState &state)
{
    TLogFile &log = state.LogFile;
    try {
        TDeviceLimits limits = DeviceLimitsFor(state.SysOption);
        limits.Stop = &state.Stop;
        return std::make_unique<TInterfaceDevice>(mode, pluginPath, dir, log, limits);
    } catch (const EPluginError &error) {
        LogRefusal(log, error);
        throw;
    }
}

// The encoders of Option.ini (in door lock mode; the PortName one in the
// others), their ports put into the environment first: the library reads it
// at every open, so this is done before any thread of the service or of a
// plug-in runs.
std::unique_ptr<TEncoderSet> StartEncoders(const std::string &dir, int mode, TServiceState &state)
{
    try {
        const TEncoderConfig encoders = mode == DoorlockInterfaceMode
                                            ? ReadEncoderConfig(dir + "Option.ini")
                                            : PortNameEncoderConfig(dir + "Option.ini");
        PutEncoderEnvironment(encoders);
        return std::make_unique<TEncoderSet>(encoders, state.Option, state.LogFile,
                                             *state.RecordStore);
    } catch (const std::exception &error) {
        LogRefusal(state.LogFile, error);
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

// Keys whose values the console never shows: passwords, and connection
// strings that may hold one.
bool SecretOption(const std::string &section, const std::string &key)
{
    std::string lower;
    for (const char c : key)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string lowerSection;
    for (const char c : section)
        lowerSection += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("password") != std::string::npos || lower == "sharedstore" ||
           lowerSection == "httpclients";
}

// Option.ini as the console's options page shows it: each section's keys
// in the file's order, secrets as hidden.
nlohmann::json ConsoleOptions(const std::string &fileName)
{
    const TIniFile ini(fileName);
    nlohmann::json sections = nlohmann::json::array();
    for (const std::string &section : ini.ReadSections()) {
        nlohmann::json keys = nlohmann::json::array();
        for (const auto &[key, value] : ini.ReadSection(section)) {
            if (SecretOption(section, key))
                keys.push_back({{"key", key}, {"hidden", true}});
            else
                keys.push_back({{"key", key}, {"value", value}});
        }
        sections.push_back({{"section", section}, {"keys", std::move(keys)}});
    }
    return {{"file", fileName}, {"sections", std::move(sections)}};
}

} // namespace

struct TDoorlockService::TRoute {
    TEncoder *Held = nullptr; // the encoder whose turn the request takes
    TEncoderChoice Choice;
};

struct TDoorlockService::TRoutedRequest {
    std::string Text; // the request's text; empty when it is not UTF-8
    // In door lock mode, the request read for its route and its handler.
    std::optional<TDoorlockRequest> DoorRequest;
    TRoute Route;
};

TDoorlockService::TDoorlockService(const std::string &dir, int mode, const std::string &pluginPath)
    : Dir_(dir), Mode_(KnownMode(mode)), State_(std::make_unique<TServiceState>(dir)),
      Encoders_(StartEncoders(dir, Mode_, *State_)),
      Device_(LoggedDevice(mode, pluginPath, dir, *State_)),
      Listener_(std::make_unique<TXmlListener>(TXmlListener::TRequestRouter(
          [this](const std::string &request, const TNetAddress &client) {
              return RouteRequest(request, client);
          })))
{
    SetCurrentDoorlock(&Encoders_->Default().Driver());
    SetInterfaceMode(mode);
}

TDoorlockService::~TDoorlockService()
{
    Listener_->Stop();
    Listener_.reset();
    HttpsListener_.reset();
    HttpApi_.reset();
    HttpConsole_.reset();
    KeyLinkListener_.reset();
    KeyLinkSession_.reset();
    Device_.reset();
    if (::CurrentDoorlock() == &Encoders_->Default().Driver())
        SetCurrentDoorlock(nullptr);
    Encoders_.reset(); // each driver closes a port it still holds
    State_.reset();    // database, options, then the log
}

TServiceState &TDoorlockService::State() { return *State_; }

const TInterfaceDevice &TDoorlockService::Device() const { return *Device_; }

void TDoorlockService::ReportStartup(const std::string &program, std::ostream &err)
{
    const TStartupCheck check(Dir_, Mode_);
    std::vector<TCheckResult> device;
    if (Mode_ != DoorlockInterfaceMode)
        device.push_back({Device_->Installed() ? TCheckLevel::Ok : TCheckLevel::Warning,
                          Device_->Description()});
    ::ReportStartup(check, program, err, State_->LogFile, device);
}

TBaseDoorlock *TDoorlockService::CurrentDoorlock() { return ::CurrentDoorlock(); }

TNorvikDoorLock &TDoorlockService::NorvikDoorLock() { return Encoders_->Default().Driver(); }

TEncoderTurn &TDoorlockService::CardOperationTurn() { return Encoders_->Default().Turn(); }

TEncoderSet &TDoorlockService::Encoders() { return *Encoders_; }

bool TDoorlockService::SideBySide() const
{
    return Mode_ == DoorlockInterfaceMode && Encoders_->Size() > 1;
}

TBaseDoorlock *TDoorlockService::DoorlockFor(TEncoder &encoder)
{
    return encoder.Index() == 0 ? ::CurrentDoorlock() : &encoder.Driver();
}

void TDoorlockService::StartListener(const std::function<void(const std::string &)> &showLine)
{
    const TInterfaceModeInfo &mode = *FindInterfaceMode(Mode_);
    TListenerSettings settings;
    try {
        const uint16_t port = ListenPort(State_->SysOption, Mode_);
        settings =
            ReadListenerSettings(State_->ListenerOption, SideBySide() ? Encoders_->Size() : 1);
        TLogFile &log = State_->LogFile;
        settings.Log = [&log](const std::string &line) { log.WriteLog(line); };
        if (LoopBeatFor_ && LoopBeatPeriod_.count() > 0) {
            settings.AlivePeriod = LoopBeatPeriod_;
            settings.Alive = LoopBeatFor_();
        }
        // The HTTPS API is a door lock front end too.
        std::optional<std::pair<uint16_t, THttpsListenerSettings>> https;
        if (Mode_ == DoorlockInterfaceMode && State_->HttpOption.Enabled())
            https = HttpsSettings(State_->HttpOption, settings);
        // The key link is a door lock front end: only in door lock mode.
        if (Mode_ == DoorlockInterfaceMode && State_->KeyLinkOption.Enabled())
            StartKeyLink(settings);
        try {
            Listener_->Start(port, settings);
        } catch (const EListenError &error) {
            throw std::runtime_error(ListenFailureText(error, mode.PortOption, settings.Address));
        }
        if (https)
            StartHttps(https->first, https->second);
    } catch (const std::exception &error) {
        Listener_->Stop();
        HttpsListener_.reset();
        KeyLinkListener_.reset();
        LogRefusal(State_->LogFile, error);
        throw;
    }
    // Every listener listens: now, and only now, the start lines.
    showLine(mode.StartLine);
    if (KeyLinkListener_)
        showLine("钥匙链路监听服务器已经启动...");
    if (HttpsListener_)
        showLine("HTTPS监听服务器已经启动...");
    WarnWhenOpenToAll(settings, ListeningPort(), Mode_);
    if (KeyLinkListener_)
        WarnWhenOpenToAll(settings, KeyLinkPort(), Mode_);
    if (HttpsListener_)
        WarnWhenOpenToAll(settings, HttpsPort(), Mode_);
}

void TDoorlockService::StartHttps(uint16_t port, const THttpsListenerSettings &https)
{
    const THttpOption &option = State_->HttpOption;
    THttpApiServices services;
    services.Log = https.Log;
    services.State = State_.get();
    // A card request's encoder as the API hands it on.
    const auto httpRoute = [](const TCardRoute &card, const TNetAddress &client) {
        THttpEncoderRoute route;
        route.Origin = {client.ToString(),
                        card.Encoder != nullptr ? card.Encoder->Label() : card.UnknownEncoder};
        if (card.Encoder == nullptr) {
            route.UnknownEncoder = card.UnknownEncoder;
            return route;
        }
        route.Name = card.Encoder->Name();
        route.Lane = card.Encoder->Index();
        route.Turn = &card.Encoder->Turn();
        route.Doorlock = card.Doorlock;
        route.Looker = card.Looker;
        return route;
    };
    services.RouteCard = [this, httpRoute](const std::string &named, const TNetAddress &client) {
        TEncoderAsk ask;
        ask.Named = named;
        ask.Client = client;
        return httpRoute(RouteCard(ask), client);
    };
    // A cloud PMS's requests all come from its address: the encoder is the
    // one the request names, or the default, never the one [Workstations]
    // gives the PMS.
    services.RouteTerminal = [this, httpRoute](const std::string &encoderId,
                                               const std::string &terminal,
                                               const TNetAddress &client) {
        TEncoderAsk ask;
        ask.Named = encoderId.empty() ? terminal : encoderId;
        ask.Client = client;
        if (encoderId.empty() && !terminal.empty() && Encoders_->Find(terminal) == nullptr)
            if (const std::optional<TNetAddress> address = TNetAddress::Parse(terminal))
                if (const TEncoder *encoder = Encoders_->ForWorkstation(*address))
                    ask.Named = encoder->Name();
        if (ask.Named.empty())
            ask.Named = Encoders_->Default().Name();
        return httpRoute(RouteCard(ask), client);
    };
    services.FindEncoder = [this, httpRoute](const std::string &name, const TNetAddress &client) {
        // Without [Encoders] the one encoder has no name: its PortName is
        // taken instead.
        TEncoder *encoder = Encoders_->Listed() ? Encoders_->Find(name)
                            : name == Encoders_->Default().Port().Port ? &Encoders_->Default()
                                                                       : nullptr;
        TCardRoute card;
        if (encoder == nullptr) {
            card.UnknownEncoder = name;
        } else {
            TEncoderAsk ask;
            ask.Named = encoder->Name();
            ask.Client = client;
            card = RouteCard(ask);
        }
        return httpRoute(card, client);
    };
    services.EncoderWait = std::chrono::seconds(option.EncoderWaitSeconds);
    // The key link's time for the operator, as both front ends' requests for
    // several keys are served alike; the key link refuses to start below 1 s.
    services.CardChangeTime =
        std::chrono::seconds(std::max(1, State_->KeyLinkOption.CardChangeSeconds));
    services.Encoders = [this] {
        nlohmann::json encoders = nlohmann::json::array();
        for (size_t index = 0; index < Encoders_->Size(); ++index) {
            TEncoder &encoder = Encoders_->At(index);
            // Busy: a card operation holds it now.
            const bool busy = encoder.Turn().Busy();
            encoders.push_back({{"name", encoder.Name()},
                                {"device", EncoderDevice(encoder.Port())},
                                {"default", index == 0},
                                {"busy", busy},
                                {"last", LastCardResultJson(
                                             State_->LastCardResults.Of(encoder.Label()))}});
        }
        return encoders;
    };
    try {
        services.Rooms.emplace(State_->KeyLinkOption.Rooms, State_->KeyLinkOption.RoomDigits);
    } catch (const std::invalid_argument &error) {
        throw std::runtime_error(std::string("Option.ini: [Rooms]: ") + error.what());
    }
    services.Health = [dir = Dir_, mode = Mode_] {
        std::vector<std::string> faults;
        for (const TCheckResult &result : TStartupCheck(dir, mode).CheckSettings())
            if (result.Level == TCheckLevel::Fault)
                faults.push_back(result.Text);
        return faults;
    };
    services.LogFiles = [this](const std::string &day) {
        std::vector<std::string> files{State_->LogFile.FileName()};
        if (const std::optional<TDateTime> midnight = ReadHistoryDay(day))
            files.push_back(TLogFile::FileNameFor(Dir_, *midnight));
        return files;
    };
    HttpConsole_.reset();
    if (option.Console) {
        THttpConsoleServices console;
        console.Log = https.Log;
        // Read afresh: the windows may have changed it since the start.
        const std::string optionFile = State_->SysOption.FileName;
        console.PasswordMatches = [optionFile](std::string_view typed) {
            TSysOption sysOption(optionFile);
            sysOption.Load();
            return AdminPasswordMatches(sysOption.Password, typed);
        };
        console.Language =
            TIniFile(optionFile).ReadString("SysOption", "HttpLanguage", "") == "en" ? "en" : "zh";
        console.Options = [optionFile] { return ConsoleOptions(optionFile); };
        console.Status = [this, started = Now(), encoders = services.Encoders,
                          health = services.Health] {
            TServiceState &state = *State_;
            // Each encoder's last result comes with the list, as the API gives
            // it; the label is how the card history names the encoder.
            nlohmann::json list = encoders();
            for (size_t index = 0; index < list.size() && index < Encoders_->Size(); ++index)
                list[index]["label"] = Encoders_->At(index).Label();
            nlohmann::json status = {
                {"startTime", IsoDateTime(started)},
                {"version", NORVIK_VERSION},
                {"cardsToday", state.CardTally.CardsToday()},
                {"cards", state.CardTally.Summary()},
                {"store", state.SysOption.SharedStore.empty() ? "Client.mdb" : "shared"},
                {"cardHistory", state.SysOption.CardHistory},
                {"faults", health ? health() : std::vector<std::string>{}},
                {"encoders", std::move(list)}};
            return status;
        };
        HttpConsole_ = std::make_unique<THttpConsole>(
            std::move(console), std::chrono::minutes(std::max(1, option.ConsoleIdleMinutes)));
        services.Console = HttpConsole_.get();
    }
    HttpApi_ = std::make_unique<THttpApi>(THttpClients(option.Clients), std::move(services));
    HttpsListener_ = std::make_unique<THttpsListener>(
        [api = HttpApi_.get()](const THttpRequest &request, const TNetAddress &client) {
            return api->Route(request, client);
        });
    THttpsListenerSettings counted = https;
    counted.Answered = [&metrics = State_->Metrics](unsigned status) {
        metrics.CountRequest(MetricsFrontEnd::Https, std::to_string(status));
    };
    try {
        HttpsListener_->Start(port, counted);
    } catch (const EListenError &error) {
        throw std::runtime_error(ListenFailureText(error, "HttpPortNo", https.Address));
    }
}

void TDoorlockService::StartKeyLink(const TListenerSettings &settings)
{
    KeyLinkListener_.reset(); // it uses the session about to be replaced
    TKeyLinkSetUp setUp = KeyLinkSetUp(State_->KeyLinkOption);
    KeyLinkSession_ =
        std::make_unique<TKeyLinkSession>(*State_, std::move(setUp.Rooms), setUp.Rules);
    TKeyLinkSession &session = *KeyLinkSession_;
    KeyLinkListener_ = std::make_unique<TKeyLinkListener>(
        &TKeyLinkSession::IsKeyRecord,
        [&session](const TKeyLinkRecord &record) { return session.LinkRecord(record); },
        TKeyLinkListener::TKeyRouter([this, &session](const TKeyLinkRecord &record,
                                                      const TNetAddress &client) {
            // Chosen once, as the record arrives: its lane is that encoder.
            TKeyEncoder encoder = EncoderForKeyRecord(record, client);
            const std::optional<size_t> lane = KeyRecordLane(encoder);
            return TRoutedKeyRecord{
                lane, [&session, record, encoder = std::move(encoder)](TKeyLinkWork &work) {
                    // Key records take their turn on their encoder with the
                    // XML requests, the HTTPS API's and the windows' card
                    // operations: the PMS's link is one client, all the keys
                    // of a record one turn.
                    std::unique_lock<TEncoderTurn> turn;
                    if (encoder.Turn != nullptr) {
                        turn =
                            encoder.Turn->Hold(TEncoderTurn::ClientOf("keylink", work.Client()),
                                               std::nullopt, [&work] { return work.Stopping(); });
                        if (!turn.owns_lock())
                            return TKeyLinkReply{}; // the service stopped meanwhile
                    }
                    if (!work.Begin())
                        return TKeyLinkReply{};
                    return session.KeyRecord(record, encoder, [&work] { return work.Stopping(); });
                }};
        }));
    TKeyLinkListenerSettings linkSettings;
    linkSettings.Address = settings.Address;
    linkSettings.AllowedClients = settings.AllowedClients;
    linkSettings.RecordIdleTime = settings.RequestIdleTime;
    linkSettings.RecordTime = settings.RequestTime;
    // A key on every encoder at once, and one left for records that need none.
    linkSettings.Workers = Encoders_->Size() > 1 ? Encoders_->Size() + 1 : 1;
    linkSettings.QueueLength = settings.QueueLength;
    linkSettings.MaxRecordsPerMinute = settings.MaxClientRequestsPerMinute;
    linkSettings.LogRecordBytes =
        static_cast<size_t>(std::max(0, State_->ListenerOption.LogRequestBytes));
    linkSettings.Log = settings.Log;
    if (LoopBeatFor_ && LoopBeatPeriod_.count() > 0) {
        linkSettings.AlivePeriod = LoopBeatPeriod_;
        linkSettings.Alive = LoopBeatFor_();
    }
    try {
        KeyLinkListener_->Start(setUp.Port, linkSettings);
    } catch (const EListenError &error) {
        throw std::runtime_error(ListenFailureText(error, "KeyLinkPortNo", settings.Address));
    }
}

void TDoorlockService::StopListener(const std::function<void(const std::string &)> &showLine)
{
    // From here every wait on the store, a device, the operator or an
    // encoder's turn ends by the stop deadline.
    State_->Stop.Begin();
    // Every listener stops taking work at once: a request waiting for an
    // encoder on one side does not begin once another side's card is done.
    std::future<void> httpsStopped;
    if (HttpsListener_)
        httpsStopped = std::async(std::launch::async, [this] { HttpsListener_->Stop(); });
    if (KeyLinkListener_ && KeyLinkListener_->Active()) {
        // Both listeners stop taking work at once: a request waiting for an
        // encoder on either side does not begin once the other's card is done.
        std::future<void> keyLinkStopped =
            std::async(std::launch::async, [this] { KeyLinkListener_->Stop(); });
        Listener_->Stop();
        keyLinkStopped.wait();
        showLine("钥匙链路监听服务器已经停止。");
    } else {
        Listener_->Stop();
    }
    if (HttpsListener_) {
        httpsStopped.wait();
        HttpsListener_.reset();
        showLine("HTTPS监听服务器已经停止。");
    }
    showLine(ListenerStopLine);
}

void TDoorlockService::WatchLoops(std::chrono::milliseconds period,
                                  std::function<std::function<void()>()> beatFor)
{
    LoopBeatPeriod_ = period;
    LoopBeatFor_ = std::move(beatFor);
}

bool TDoorlockService::Listening() const { return Listener_->Active(); }

uint16_t TDoorlockService::ListeningPort() const { return Listener_->Port(); }

uint16_t TDoorlockService::HttpsPort() const { return HttpsListener_ ? HttpsListener_->Port() : 0; }

uint16_t TDoorlockService::KeyLinkPort() const
{
    return KeyLinkListener_ ? KeyLinkListener_->Port() : 0;
}

TDoorlockService::TCardRoute TDoorlockService::RouteCard(const TEncoderAsk &ask)
{
    TCardRoute route;
    route.Encoder = Encoders_->Choose(ask);
    if (route.Encoder == nullptr) {
        route.UnknownEncoder = ask.Named;
        return route;
    }
    route.Doorlock = DoorlockFor(*route.Encoder);
    // A look at the card is the encoder's own driver's; a lock driver put in
    // its place does not give one.
    if (route.Doorlock == &route.Encoder->Driver())
        route.Looker = &route.Encoder->Driver();
    return route;
}

TKeyEncoder TDoorlockService::EncoderForKeyRecord(const TKeyLinkRecord &record,
                                                  const TNetAddress &client)
{
    TEncoderAsk ask;
    ask.Named = TrimBlanksAndControls(record.Field("KC").value_or(""));
    ask.Workstation = TrimBlanksAndControls(record.Field("WS").value_or(""));
    ask.Client = client;
    const TCardRoute route = RouteCard(ask);
    TKeyEncoder encoder;
    encoder.Origin = {client.ToString(),
                      route.Encoder != nullptr ? route.Encoder->Label() : route.UnknownEncoder};
    if (route.Encoder == nullptr) {
        encoder.Fault = "编码器" + route.UnknownEncoder + "不在Option.ini的[Encoders]中";
        return encoder;
    }
    encoder.Doorlock = route.Doorlock;
    encoder.Looker = route.Looker;
    encoder.Turn = &route.Encoder->Turn();
    return encoder;
}

TDoorlockService::TRoute TDoorlockService::Route(const TDoorlockRequest &request,
                                                 const TNetAddress &client)
{
    TRoute route;
    // One encoder, or no door lock requests: every request takes the default
    // encoder's turn: it has always held that encoder.
    if (!SideBySide())
        route.Held = &Encoders_->Default();
    const std::optional<std::string> &named = request.NamedEncoder();
    if (!named)
        return route; // no card operation: no encoder of its own
    TEncoderAsk ask;
    ask.Named = *named;
    ask.Client = client;
    const TCardRoute card = RouteCard(ask);
    if (card.Encoder == nullptr) {
        route.Choice.UnknownEncoder = card.UnknownEncoder;
        route.Choice.Label = card.UnknownEncoder;
        return route;
    }
    route.Held = card.Encoder;
    route.Choice.Doorlock = card.Doorlock;
    route.Choice.Label = card.Encoder->Label();
    return route;
}

std::optional<size_t> TDoorlockService::KeyRecordLane(const TKeyEncoder &encoder)
{
    // The encoder is the one whose turn the record takes.
    for (size_t index = 0; index < Encoders_->Size(); ++index)
        if (encoder.Turn == &Encoders_->At(index).Turn())
            return index;
    return std::nullopt;
}

TRoutedXmlRequest TDoorlockService::RouteRequest(const std::string &request,
                                                 const TNetAddress &client)
{
    auto routed = std::make_shared<TRoutedRequest>();
    routed->Text = DecodeRequestText(request);
    // A door lock request is read here, once, for its route and its handler.
    // The other modes' requests take the default encoder's turn, as they
    // have always held that encoder.
    routed->Route = {&Encoders_->Default(), {}};
    if (Mode_ == DoorlockInterfaceMode)
        routed->Route = Route(routed->DoorRequest.emplace(routed->Text), client);
    TRoutedXmlRequest work;
    // With several encoders a request waiting for a busy one holds no worker.
    // With one, every request waits for it with a worker, as it always has.
    if (SideBySide() && routed->Route.Held != nullptr)
        work.Lane = routed->Route.Held->Index();
    work.Handle = [this, routed](TRequestContext &context) {
        return HandleRequest(*routed, context);
    };
    return work;
}

std::optional<std::string> TDoorlockService::HandleRequest(const TRoutedRequest &request,
                                                           TRequestContext &context)
{
    const std::string &text = request.Text;
    const TRoute &route = request.Route;
    // Each desk's (each address's) XML requests are one client of the
    // encoder's turns.
    std::unique_lock<TEncoderTurn> turn;
    if (route.Held != nullptr) {
        turn = route.Held->Turn().Hold(TEncoderTurn::ClientOf("xml", context.Client()),
                                       std::nullopt, [&context] { return context.Stopping(); });
        if (!turn.owns_lock())
            return std::nullopt; // the service stopped while it waited for its turn
    }
    if (!context.Begin())
        return std::nullopt; // waited for its turn while the service was stopping
    // With several encoders requests are handled side by side: each request's
    // lines go to the log together when it ends.
    std::optional<TLogBlock> block;
    if (SideBySide())
        block.emplace(State_->LogFile);
    std::optional<std::string> answer;
    const auto send = [&answer](std::string_view bytes) { answer = std::string(bytes); };
    const size_t logBytes =
        static_cast<size_t>(std::max(0, State_->ListenerOption.LogRequestBytes));
    switch (Mode_) {
    case PoliceInterfaceMode:
        TPoliceMessageHandler(State_->LogFile, logBytes).ProcessRequest(send, text);
        break;
    case MemberInterfaceMode:
        TMemberMessageHandler(State_->LogFile, logBytes).ProcessRequest(send, text);
        break;
    default:
        TDoorlockMessageHandler(*State_, route.Choice, context.Client().ToString())
            .ProcessRequest(send, *request.DoorRequest);
    }
    return answer;
}
