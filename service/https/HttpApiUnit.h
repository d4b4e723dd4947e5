// The JSON API of the HTTPS front end, version 1: which requests need
// credentials, what each path and method does, and the problem answered
// for everything else. Routed on the listener's I/O thread (credentials
// checked there, once), served on a worker.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CardHistoryUnit.h"
#include "ClientAdmissionUnit.h"
#include "EncoderTurnUnit.h"
#include "GuestCardUnit.h"
#include "HttpClientsUnit.h"
#include "HttpConsoleUnit.h"
#include "HttpIdempotencyUnit.h"
#include "HttpKeysUnit.h"
#include "HttpsListenerUnit.h"
#include "RoomMapUnit.h"

class TBaseDoorlock;
struct TServiceState;

// The encoder a card request goes to, by the rule of every front end
// (TEncoderSet::Choose).
struct THttpEncoderRoute {
    std::string Name;             // as [Encoders] spells it; empty for the PortName encoder
    size_t Lane = 0;              // the encoder's index
    TEncoderTurn *Turn = nullptr; // taken around its card operations
    TBaseDoorlock *Doorlock = nullptr;
    // The driver's look at the card on the encoder; nothing when it cannot
    // look (then a request for several keys is refused).
    TCardLooker *Looker = nullptr;
    // Who asked and on which encoder, as the card history keeps it.
    TCardOrigin Origin;
    // Nothing found: the name asked for.
    std::optional<std::string> UnknownEncoder;
};

// What the API reaches of the service.
struct THttpApiServices {
    // The service's state: options, log, record store. None: no card
    // requests (tests of the listener alone).
    TServiceState *State = nullptr;
    // The encoder for a name the request gives (empty: none) and its client.
    std::function<THttpEncoderRoute(const std::string &named, const TNetAddress &client)>
        RouteCard;
    // The encoder of a cloud PMS's key request: the one of [Encoders] its
    // encoder id names; else the one its terminal names, as a name of
    // [Encoders] or an address [Workstations] maps; neither given: the
    // default encoder. One named that is none of these: UnknownEncoder.
    std::function<THttpEncoderRoute(const std::string &encoderId, const std::string &terminal,
                                    const TNetAddress &client)>
        RouteTerminal;
    // The encoder of this name in [Encoders] (without [Encoders]: the one
    // encoder by its PortName), whatever the client's workstation; for
    // /v1/encoders/{name}/card.
    std::function<THttpEncoderRoute(const std::string &name, const TNetAddress &client)>
        FindEncoder;
    // The encoders as GET /v1/encoders lists them: name, device, busy, last
    // result.
    std::function<nlohmann::json()> Encoders;
    // How long a card request waits for its encoder, from its arrival, while
    // another card operation holds it; then it is answered encoder-busy.
    std::chrono::milliseconds EncoderWait = std::chrono::seconds(15);
    // How long the operator has to lay the next card of a request for
    // several keys on the encoder.
    std::chrono::milliseconds CardChangeTime = std::chrono::seconds(30);
    // The PMS's room numbers ([Rooms], KeyLinkRoomDigits).
    std::optional<TRoomMap> Rooms;
    // What keeps cards from being issued now (encoders, the store), one text
    // each; empty: nothing.
    std::function<std::vector<std::string>()> Health;
    // Gets each line for the service's log.
    std::function<void(const std::string &)> Log;
    // The browser console ([SysOption] HttpConsole=1): its paths, and its
    // sessions admitted to the API. None: "/" is not found, as without it.
    THttpConsole *Console = nullptr;
    // The log's files that may hold a day's lines ("yyyy-mm-dd"), for
    // GET /v1/log. None: no such resource.
    std::function<std::vector<std::string>(const std::string &day)> LogFiles;
    // The time answers kept for Idempotency-Key are made and expire by;
    // none: the system's clock.
    std::function<TDateTime()> Clock;
};

class THttpApi {
public:
    THttpApi(THttpClients clients, THttpApiServices services);

    // On the listener's I/O thread. A POST or DELETE with an Idempotency-Key
    // from a client with credentials goes through THttpIdempotency; the
    // answers are kept in the record store (Client.mdb or the shared store),
    // or in memory without one.
    TRoutedHttpRequest Route(const THttpRequest &request, const TNetAddress &client);

private:
    TRoutedHttpRequest RouteRequest(const THttpRequest &request, const TNetAddress &client);
    using TDeadline = std::chrono::steady_clock::time_point;

    THttpResponse Health() const;
    // The service's metrics, the encoders' busy gauge as /v1/encoders has it.
    THttpResponse Metrics() const;
    TRoutedHttpRequest Keys(const THttpRequest &request, const TNetAddress &client);
    THttpResponse IssueKey(const TKeyRequest &key, const THttpEncoderRoute &encoder,
                           TDeadline deadline, TRequestContext &context);
    TRoutedHttpRequest EncoderCard(const THttpRequest &request, std::string_view name,
                                   const TNetAddress &client);
    // The encoder's turn taken for a card operation (the client's address is
    // the API's client of the turns), held in turn, and the request begun;
    // the problem when the turn did not come within the request's wait, or
    // the service is stopping.
    std::optional<THttpProblem> TakeEncoder(const THttpEncoderRoute &encoder, TDeadline deadline,
                                            TRequestContext &context,
                                            std::unique_lock<TEncoderTurn> &turn) const;
    THttpResponse ReadCard(const THttpEncoderRoute &encoder, TDeadline deadline,
                           TRequestContext &context);
    THttpResponse EraseCard(const THttpEncoderRoute &encoder, TDeadline deadline,
                            TRequestContext &context);
    TRoutedHttpRequest Cards(std::string_view query) const;
    THttpResponse CardHistory(const TCardHistoryFilter &filter) const;
    TRoutedHttpRequest Unauthorized(const TNetAddress &client);
    TRoutedHttpRequest LogDay(std::string_view query) const;

    // The end of a card request's wait for its encoder, from now, its arrival.
    TDeadline EncoderDeadline() const;

    THttpClients Clients_;
    THttpApiServices Services_;
    TOncePerMinute Unauthorized_; // I/O thread only
    THttpIdempotency Idempotency_;
};

// An encoder's last card operation as GET /v1/encoders shows it: null when
// none since the service started.
nlohmann::json LastCardResultJson(const std::optional<TCardHistoryRecord> &record);
