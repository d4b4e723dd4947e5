// Start-up and shut-down of the door lock interface, shared by the windowed
// program and NorvikDoorLockd.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "InterfaceModeUnit.h"
#include "ServiceStateUnit.h"

class TBaseDoorlock;
class TCardLooker;
class TDoorlockRequest;
class TEncoder;
class TEncoderSet;
class TEncoderTurn;
struct TEncoderAsk;
class TInterfaceDevice;
class TXmlListener;
class THttpApi;
class THttpConsole;
class THttpsListener;
class TKeyLinkListener;
class TKeyLinkSession;
struct TKeyEncoder;
struct TKeyLinkRecord;
struct TListenerSettings;
struct THttpsListenerSettings;
class TNetAddress;
class TRequestContext;
struct TRoutedXmlRequest;
class TNorvikDoorLock;
struct TEncoderChoice;

class TDoorlockService {
public:
    // In this order: the log, Option, SysOption and the database in dir
    // (ending in '/'), the encoders of Option.ini with their ports put into
    // the environment, the default encoder's lock driver installed as the
    // current lock driver, the interface mode; in police and member card mode
    // the device from its plug-in (pluginPath, or the mode's file beside the
    // executable when it is there; see TInterfaceDevice) installed as the
    // police object or member card device. Throws EEncoderSetError when
    // [Encoders] or [Workstations] cannot be used, EPluginError when a
    // plug-in cannot be used, each said in the log first. Date texts are
    // read and written with the fixed "yyyy-MM-dd" and "hh:mm:ss" settings
    // whatever the machine's locale.
    explicit TDoorlockService(const std::string &dir, int mode = DoorlockInterfaceMode,
                              const std::string &pluginPath = {});
    // Stops the listener, then frees in reverse order (the log last).
    ~TDoorlockService();
    TDoorlockService(const TDoorlockService &) = delete;
    TDoorlockService &operator=(const TDoorlockService &) = delete;

    TServiceState &State();
    // The interface mode served.
    int Mode() const { return Mode_; }
    // The device of the police or member card mode, installed for the
    // service's life (none installed in door lock mode, or when the mode's
    // plug-in file is not there and none was named).
    const TInterfaceDevice &Device() const;
    // What start-up says on err and in the log: what the service uses and
    // each check that is not OK (ReportStartup), in police and member card
    // mode with the mode's port and its device.
    void ReportStartup(const std::string &program, std::ostream &err);
    TBaseDoorlock *CurrentDoorlock();
    // The default encoder's lock driver.
    TNorvikDoorLock &NorvikDoorLock();
    // The default encoder's turn. With one encoder it is taken around each
    // request's handling, and each card operation started from a window, so
    // requests never overlap. With several, each encoder's turn is taken
    // around the requests for that encoder.
    TEncoderTurn &CardOperationTurn();

    TEncoderSet &Encoders();
    // The lock driver that card operations on the encoder go to: the current
    // lock driver for the default encoder, the encoder's own for the others.
    TBaseDoorlock *DoorlockFor(TEncoder &encoder);

    // Activates the listener on the mode's port (DoorlockPortNo, PolicePortNo
    // or MemberPortNo) with the settings of ListenerOption. In door lock mode
    // with KeyLinkPortNo set, the key link's listener is started first, on
    // that port with the same address and allowed clients. Once every
    // listener listens, and not before, hands the mode's start line
    // ("门锁接口监听服务器已经启动..." in door lock mode) to showLine, then
    // the key link's "钥匙链路监听服务器已经启动...". Throws
    // std::runtime_error with a readable message naming the key to mend when
    // a listener cannot listen or a listener option does not read (and then
    // neither listens, no line is shown, and the message is in the log).
    // Warns on standard error for each port listened on every interface
    // while AllowedClients is empty.
    void StartListener(const std::function<void(const std::string &)> &showLine);
    // Begins the stop (TServiceState::Stop: every wait on the store, a
    // device, the operator or an encoder's turn ends by its deadline, 4 s
    // from now), stops the listeners (closes connections; the requests being
    // served are answered, a failure for one that cannot finish), then hands
    // "钥匙链路监听服务器已经停止。" (with a key link) and
    // "接口监听服务器已经停止。" to showLine.
    void StopListener(const std::function<void(const std::string &)> &showLine);
    // Before StartListener: each listener StartListener starts gets a beat
    // from beatFor, which its I/O loop then calls every period while it runs
    // (TServerSettings::Alive). Period 0: no beats, as without this.
    void WatchLoops(std::chrono::milliseconds period,
                    std::function<std::function<void()>()> beatFor);
    bool Listening() const;
    // The port listened on (the mode's port option; with 0 there, the one the
    // system chose); 0 when not listening.
    uint16_t ListeningPort() const;
    // The key link's port (KeyLinkPortNo; with 0 there, the one the system
    // chose); 0 when there is no key link.
    uint16_t KeyLinkPort() const;
    // The HTTPS listener's port (HttpPortNo; with 0 there, the one the system
    // chose); 0 when there is none.
    uint16_t HttpsPort() const;

    // The encoder that serves a key link record from client (the PMS), by
    // the rule of TEncoderSet::Choose: KC names the encoder, WS the
    // workstation.
    TKeyEncoder EncoderForKeyRecord(const TKeyLinkRecord &record, const TNetAddress &client);

private:
    void StartKeyLink(const TListenerSettings &settings);
    // The JSON API on port (HttpPortNo).
    void StartHttps(uint16_t port, const THttpsListenerSettings &https);
    // Where a card operation goes, by the one rule of every front end
    // (TEncoderSet::Choose): its encoder (nothing: the request names one
    // that is not there, UnknownEncoder), the lock driver that drives it and
    // the driver's look at the card (nothing: none).
    struct TCardRoute {
        TEncoder *Encoder = nullptr;
        TBaseDoorlock *Doorlock = nullptr;
        TCardLooker *Looker = nullptr;
        std::string UnknownEncoder;
    };
    TCardRoute RouteCard(const TEncoderAsk &ask);
    // Where a door lock request goes: the encoder whose turn it takes
    // (nothing: none) and the lock driver its card operation uses. With one
    // encoder every request takes it.
    struct TRoute;
    TRoute Route(const TDoorlockRequest &request, const TNetAddress &client);
    // A request as the listener's I/O thread read and routed it, once.
    struct TRoutedRequest;
    // Door lock requests for several encoders, handled side by side.
    bool SideBySide() const;
    TRoutedXmlRequest RouteRequest(const std::string &request, const TNetAddress &client);
    std::optional<std::string> HandleRequest(const TRoutedRequest &request,
                                             TRequestContext &context);
    // The key link's lane of a key record: the encoder it is written on.
    std::optional<size_t> KeyRecordLane(const TKeyEncoder &encoder);

    std::string Dir_;
    int Mode_;
    std::unique_ptr<TServiceState> State_;
    std::unique_ptr<TEncoderSet> Encoders_;
    std::unique_ptr<TInterfaceDevice> Device_;
    std::unique_ptr<TXmlListener> Listener_;
    std::unique_ptr<TKeyLinkSession> KeyLinkSession_;
    std::unique_ptr<TKeyLinkListener> KeyLinkListener_;
    std::unique_ptr<THttpConsole> HttpConsole_; // outlives HttpApi_
    std::unique_ptr<THttpApi> HttpApi_; // outlives HttpsListener_
    std::unique_ptr<THttpsListener> HttpsListener_;
    std::chrono::milliseconds LoopBeatPeriod_{0};
    std::function<std::function<void()>()> LoopBeatFor_;
};
