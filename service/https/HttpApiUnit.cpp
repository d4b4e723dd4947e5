/*
 * Routes the HTTPS API's requests and serves them. Route and RouteRequest run when a request is
 * read: they check the path, method, credentials and parameters, and return a TRoutedHttpRequest
 * that is either answered at once or carries a handler, plus the encoder's lane for card work. The
 * card handlers (IssueKey, ReadCard, EraseCard) first take the encoder's turn through TakeEncoder,
 * before a deadline fixed at routing. They then hold a log block while they call the library, so
 * one request's lines stay together. Routing throws THttpProblem, which RouteRequest turns into an
 * answer; handlers return problems as responses instead. The cloud PMS's key requests reuse the
 * same three handlers through TCloudCardOperations.
 */
#include "HttpApiUnit.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>
#include <variant>

#include "BaseDoorlockUnit.h"
#include "CardChangeUnit.h"
#include "CardOnEncoderUnit.h"
#include "CloudKeyRequestUnit.h"
#include "GuestCardUnit.h"
#include "RequestFrameUnit.h"
#include "CardHistoryUnit.h"
#include "ServiceStateUnit.h"

namespace {

// A field of the body as text: nothing when absent; throws the problem when
// it is there but no string.
std::optional<std::string> TextField(const nlohmann::json &body, const char *name)
{
    // A JSON null counts as absent, so {"checkIn": null} is treated like a body without checkIn.
    const auto field = body.find(name);
    if (field == body.end() || field->is_null())
        return std::nullopt;
    if (!field->is_string())
        throw THttpProblem(400, "invalid-field", "Invalid field",
                           std::string(name) + " must be a string");
    return field->get<std::string>();
}

TDateTime DateTimeField(const char *name, const std::string &text)
{
    // The problem names the field, so a client sending two dates learns which one was unreadable.
    const std::optional<TDateTime> read = ReadIsoDateTime(text);
    if (!read)
        throw THttpProblem(400, "invalid-field", "Invalid field",
                           std::string(name) + " must be an ISO 8601 date-time such as "
                           "2026-12-15T12:00:00, or with an offset such as "
                           "2026-12-15T12:00:00+08:00");
    return *read;
}

// The query's parameters in the order given; a parameter without '=' has the
// empty value. Nothing is percent-decoded: every value the API reads is
// digits, dashes or a word.
std::vector<std::pair<std::string, std::string>> QueryParameters(std::string_view query)
{
    // Example: "a=1&&b&c=x=y" gives (a,1), (b,""), (c,"x=y"). The empty part between "&&" is
    // skipped, and only the first '=' splits a part.
    std::vector<std::pair<std::string, std::string>> parameters;
    while (!query.empty()) {
        const std::string_view part = query.substr(0, query.find('&'));
        // The min keeps the last part, which has no '&' after it, from removing past the end of
        // the query.
        query.remove_prefix(std::min(query.size(), part.size() + 1));
        if (part.empty())
            continue;
        const size_t equals = part.find('=');
        parameters.emplace_back(std::string(part.substr(0, equals)),
                                equals == std::string_view::npos
                                    ? std::string()
                                    : std::string(part.substr(equals + 1)));
    }
    return parameters;
}

nlohmann::json OrNull(const std::string &text)
{
    // Empty texts become JSON null rather than "", so a client can test the field for null alone.
    return text.empty() ? nlohmann::json() : nlohmann::json(text);
}

nlohmann::json CardHistoryJson(const TCardHistoryRecord &record)
{
    // checkOut is null when the record holds 0, meaning no check-out time was kept for it.
    nlohmann::json card = {
        {"time", IsoDateTime(record.Time)},
        {"operation", record.Operation},
        {"encoder", record.Encoder},
        {"client", record.Client},
        {"lockNumber", OrNull(record.LockNo)},
        {"cardNo", record.CardNo ? nlohmann::json(*record.CardNo) : nlohmann::json()},
        {"checkOut", record.CheckOutTime == 0 ? nlohmann::json()
                                              : nlohmann::json(IsoDateTime(record.CheckOutTime))},
        {"libraryResult",
         record.LibraryResult ? nlohmann::json(*record.LibraryResult) : nlohmann::json()},
        {"outcome", record.Outcome},
        {"reason", OrNull(record.Reason)}};
    // desk appears only on records that carry one; the other keys are always present, possibly
    // null.
    if (!record.Desk.empty())
        card["desk"] = record.Desk;
    return card;
}

TRoutedHttpRequest Answered(THttpResponse response)
{
    // No lane: the handler needs no encoder and only returns the stored response. It copies that
    // response, so the route can be answered from it more than once.
    return {std::nullopt, [response = std::move(response)](TRequestContext &) { return response; }};
}

TRoutedHttpRequest Problem(const THttpProblem &problem)
{
    return Answered(ProblemResponse(problem));
}

// A path segment percent-decoded; nothing for a '%' not followed by two hex
// digits.
std::optional<std::string> PercentDecoded(std::string_view segment)
{
    // Returns a digit's value from 0 to 15 in either letter case, or -1 for any other character.
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string decoded;
    for (size_t at = 0; at < segment.size(); ++at) {
        if (segment[at] != '%') {
            decoded += segment[at];
            continue;
        }
        // Two characters must follow the '%'. For "%4" (at 0, size 2) this is 2 >= 2, so the
        // segment is refused. "%41" passes, since 2 < 3.
        if (at + 2 >= segment.size())
            return std::nullopt;
        const int high = hex(segment[at + 1]), low = hex(segment[at + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // Example: "enc%20A" decodes to "enc A". A '+' is kept as it stands, not turned into a
        // space.
        decoded += static_cast<char>(high * 16 + low);
        at += 2;
    }
    return decoded;
}

THttpProblem EncoderBusy(const THttpEncoderRoute &encoder, std::chrono::milliseconds waited)
{
    // The wait is given in whole seconds, truncated: 1500 ms reads as "waited 1 s".
    return {409, "encoder-busy", "Encoder busy",
            "encoder " + encoder.Origin.Encoder + " is writing another card; waited " +
                std::to_string(waited.count() / 1000) +
                " s (HttpEncoderWaitSeconds); no card number was taken, ask again"};
}

std::string CardNumbers(const std::vector<int64_t> &cardNos)
{
    std::string text;
    // Example: {5001, 5002} gives "5001, 5002"; an empty list gives "".
    for (const int64_t cardNo : cardNos)
        text += (text.empty() ? "" : ", ") + std::to_string(cardNo);
    return text;
}

// What the card on the encoder shows: its state, and a card's fields.
nlohmann::json CardJson(const TCardOnEncoder &card)
{
    // Only a card the library could read gets cardNo, kind, hotelId, lockNumber and checkOut.
    // Every other state answers with its name alone.
    nlohmann::json shown = {{"card", CardStateName(card.State)}};
    if (card.State != TCardOnEncoder::TState::Card)
        return shown;
    shown["cardNo"] = card.CardNo;
    shown["kind"] = CardKindName(card.Kind);
    shown["hotelId"] = card.HotelId;
    shown["lockNumber"] = OrNull(card.LockNumber);
    shown["checkOut"] = card.CheckOut ? nlohmann::json(IsoDateTime(*card.CheckOut)) : nlohmann::json();
    return shown;
}

// A read that showed no card: the library's problem, or no lock driver.
THttpProblem ReadProblem(const TCardResult &read)
{
    // The library's own result takes precedence; 502 is used only when the read gave no library
    // result.
    if (read.LibraryResult)
        return LibraryProblem(*read.LibraryResult);
    return {502, "card-not-read", "Card not read", "the card was not read; the log says why"};
}

// The card lying on the encoder, read as the card history records a read,
// or the problem that kept the read from telling. The encoder's turn is the
// caller's.
std::variant<TCardOnEncoder, THttpProblem> CardLyingOn(TServiceState &state,
                                                       const THttpEncoderRoute &encoder)
{
    // The read goes through ReadGuestCard, so it is logged and kept as any read is. The current
    // year is passed to CardOnEncoder together with the option's card year rule.
    const TCardResult read = ReadGuestCard(state, encoder.Doorlock, encoder.Origin);
    if (std::optional<TCardOnEncoder> card =
            CardOnEncoder(read, state.Option.CardYearRule(), DecodeDateTime(Now()).Year))
        return *std::move(card);
    return ReadProblem(read);
}

} // namespace

nlohmann::json LastCardResultJson(const std::optional<TCardHistoryRecord> &record)
{
    // No record yet gives JSON null for the whole object, not an object of nulls.
    if (!record)
        return nullptr;
    nlohmann::json last = {
        {"time", IsoDateTime(record->Time)},
        {"operation", record->Operation},
        {"outcome", record->Outcome},
        {"cardNo", record->CardNo ? nlohmann::json(*record->CardNo) : nlohmann::json()},
        {"libraryResult",
         record->LibraryResult ? nlohmann::json(*record->LibraryResult) : nlohmann::json()},
        {"problem", nullptr},
        {"reason", OrNull(record->Reason)}};
    // A read that found no card the encoder can read is answered 0 by the
    // library, which for a write means the card refused its data.
    if (record->Outcome == CardOutcome::Failed && record->LibraryResult)
        last["problem"] = record->Operation == CardOperation::Read && *record->LibraryResult == 0
                              ? "no-card"
                              : LibraryProblem(*record->LibraryResult).Code;
    return last;
}

// Idempotency_ reads Services_ after the move, so it relies on Services_ being initialized first.
// Members are initialized in declaration order, so Services_ must be declared before Idempotency_.
// Without a state or record store, it gets nullptr for its answers.
THttpApi::THttpApi(THttpClients clients, THttpApiServices services)
    : Clients_(std::move(clients)), Services_(std::move(services)),
      Idempotency_(Services_.State != nullptr && Services_.State->RecordStore
                       ? Services_.State->RecordStore->IdempotentAnswers()
                       : nullptr,
                   Services_.Clock, Services_.Log)
{
}

TRoutedHttpRequest THttpApi::Route(const THttpRequest &request, const TNetAddress &client)
{
    // Only requests that THttpIdempotency::Applies selects, and that carry credentials Clients_
    // accepts, go through Idempotency_. The authenticated client name is what it keys its stored
    // answers by.
    if (!THttpIdempotency::Applies(request))
        return RouteRequest(request, client);
    const auto authorization = request.find(http::field::authorization);
    const std::optional<std::string> clientName =
        authorization == request.end()
            ? std::nullopt
            : Clients_.Authenticate(
                  std::string_view(authorization->value().data(), authorization->value().size()));
    // Answered 401 as any request without credentials.
    if (!clientName)
        return RouteRequest(request, client);
    // The callback routes the request as usual, for when Idempotency_ has no stored answer to give
    // back.
    return Idempotency_.Route(request, *clientName, [&] { return RouteRequest(request, client); });
}

TRoutedHttpRequest THttpApi::RouteRequest(const THttpRequest &request, const TNetAddress &client)
{
    const std::string_view target(request.target().data(), request.target().size());
    // Resources are matched on the path alone. The query is cut off here and read later by Cards
    // and LogDay from target.
    const std::string_view path = target.substr(0, target.find('?'));
    // /health is answered before any credentials are checked, so a monitor needs no token.
    if (path == "/health") {
        if (request.method() != http::verb::get)
            return Problem({405, "method-not-allowed", "Method not allowed",
                            "/health answers GET only"});
        return {std::nullopt, [this](TRequestContext &) { return Health(); }};
    }
    if (Services_.Console) {
        // The console's own pages are routed before credentials are checked. A request the console
        // does not take falls through to the API below.
        if (std::optional<TRoutedHttpRequest> console = Services_.Console->Route(request, client))
            return std::move(*console);
    }
    const auto authorization = request.find(http::field::authorization);
    // A console's session stands for a client's credentials; a request with
    // credentials is judged by them alone.
    const THttpConsole::TAdmission session =
        Services_.Console && authorization == request.end() ? Services_.Console->Admit(request)
                                                            : THttpConsole::TAdmission::None;
    if (session == THttpConsole::TAdmission::Refused)
        return Problem({403, "csrf-token-missing", "CSRF token missing",
                        "a state-changing request of the console carries its session's token in "
                        "X-Console-Token"});
    // Without a console session, the request needs an Authorization header that Clients_ accepts.
    // A console session lets a request past without one.
    if (session == THttpConsole::TAdmission::None &&
        (authorization == request.end() ||
         !Clients_.Authenticate(std::string_view(authorization->value().data(),
                                                 authorization->value().size()))))
        return Unauthorized(client);
    // Without an Encoders service, /v1/encoders falls through to the 404 at the end, as /metrics
    // does without a state and /v1/log without LogFiles.
    if (path == "/v1/encoders" && Services_.Encoders) {
        if (request.method() != http::verb::get)
            return Problem({405, "method-not-allowed", "Method not allowed",
                            "/v1/encoders answers GET only"});
        return {std::nullopt, [this](TRequestContext &) {
                    return JsonResponse(200, {{"encoders", Services_.Encoders()}});
                }};
    }
    if (path == "/metrics" && Services_.State != nullptr) {
        if (request.method() != http::verb::get)
            return Problem(
                {405, "method-not-allowed", "Method not allowed", "/metrics answers GET only"});
        return {std::nullopt, [this](TRequestContext &) { return Metrics(); }};
    }
    constexpr std::string_view EncodersPrefix = "/v1/encoders/", CardSuffix = "/card";
    // The strict '>' needs at least one character of name: "/v1/encoders/A/card" (19 > 18)
    // matches, while "/v1/encoders//card" (18) does not.
    if (path.size() > EncodersPrefix.size() + CardSuffix.size() &&
        path.substr(0, EncodersPrefix.size()) == EncodersPrefix &&
        path.substr(path.size() - CardSuffix.size()) == CardSuffix) {
        const std::string_view name = path.substr(
            EncodersPrefix.size(), path.size() - EncodersPrefix.size() - CardSuffix.size());
        // A name with '/' in it is not this resource and falls through to the 404.
        if (name.find('/') == std::string_view::npos) {
            try {
                return EncoderCard(request, name, client);
            } catch (const THttpProblem &problem) {
                return Problem(problem);
            }
        }
    }
    if (path == "/v1/cards") {
        if (request.method() != http::verb::get)
            return Problem(
                {405, "method-not-allowed", "Method not allowed", "/v1/cards answers GET only"});
        // The query is taken from the full target, since path has already had it cut off.
        const size_t question = target.find('?');
        try {
            return Cards(question == std::string_view::npos ? std::string_view()
                                                            : target.substr(question + 1));
        } catch (const THttpProblem &problem) {
            return Problem(problem);
        }
    }
    if (path == "/v1/log" && Services_.LogFiles) {
        if (request.method() != http::verb::get)
            return Problem(
                {405, "method-not-allowed", "Method not allowed", "/v1/log answers GET only"});
        const size_t question = target.find('?');
        try {
            return LogDay(question == std::string_view::npos ? std::string_view()
                                                             : target.substr(question + 1));
        } catch (const THttpProblem &problem) {
            return Problem(problem);
        }
    }
    if (path == "/v1/keys") {
        if (request.method() != http::verb::post)
            return Problem({405, "method-not-allowed", "Method not allowed",
                            "/v1/keys answers POST only"});
        try {
            return Keys(request, client);
        } catch (const THttpProblem &problem) {
            return Problem(problem);
        }
    }
    // CloudKeyHotelId accepts only paths ending in /hotels/{hotelId}/roomKeysOutbound. It is
    // checked after every fixed resource, so it cannot take one of their paths.
    if (const std::optional<std::string> hotelId = CloudKeyHotelId(path)) {
        if (request.method() != http::verb::post)
            return Problem({405, "method-not-allowed", "Method not allowed",
                            "roomKeysOutbound answers POST only"});
        // The encoder's wait counts from the request's arrival, as for the
        // JSON API's own requests.
        const TDeadline deadline = EncoderDeadline();
        // Each operation binds this API's own handler to the deadline fixed here. The cloud unit
        // then runs it on the encoder's lane and translates its answer.
        TCloudCardOperations operations;
        operations.IssueKey = [this, deadline](const TKeyRequest &key,
                                               const THttpEncoderRoute &encoder,
                                               TRequestContext &context) {
            return IssueKey(key, encoder, deadline, context);
        };
        operations.ReadCard = [this, deadline](const THttpEncoderRoute &encoder,
                                               TRequestContext &context) {
            return ReadCard(encoder, deadline, context);
        };
        operations.EraseCard = [this, deadline](const THttpEncoderRoute &encoder,
                                                TRequestContext &context) {
            return EraseCard(encoder, deadline, context);
        };
        return RouteCloudKeyRequest(request, *hotelId, client, Services_, std::move(operations));
    }
    return Problem({404, "not-found", "Not found",
                    "the API has no resource " + std::string(path)});
}

THttpResponse THttpApi::Health() const
{
    // With no Health service there are no faults, so /health answers 200.
    const std::vector<std::string> faults = Services_.Health ? Services_.Health()
                                                             : std::vector<std::string>{};
    if (faults.empty())
        return JsonResponse(200, {{"status", "ok"}});
    // 503 lists every fault that Health reported, so a monitor sees why it is failing.
    THttpResponse response = JsonResponse(503, {{"status", "fault"}, {"faults", faults}});
    return response;
}

THttpResponse THttpApi::Metrics() const
{
    std::vector<TEncoderBusy> encoders;
    // Each encoder's busy flag comes from the same JSON that /v1/encoders serves. A missing name
    // or busy reads as "" or false.
    if (Services_.Encoders)
        for (const nlohmann::json &encoder : Services_.Encoders())
            encoders.push_back({encoder.value("name", ""), encoder.value("busy", false)});
    THttpResponse response(http::status::ok, 11);
    response.set(http::field::content_type, MetricsContentType);
    // Reached only when State is set, as RouteRequest routes /metrics only then.
    response.body() = Services_.State->Metrics.Exposition(encoders);
    return response;
}

TRoutedHttpRequest THttpApi::Cards(std::string_view query) const
{
    // Parameters are checked here, before the request is queued, so a bad filter is refused at
    // once. A parameter given twice keeps its last value.
    TCardHistoryFilter filter;
    for (const auto &[name, value] : QueryParameters(query)) {
        // An empty value is no filter, as a form with the field left blank
        // sends it.
        if (name == "room") {
            // Example: room=101203 filters on lock number "101203". room= leaves LockNo empty,
            // which is no filter.
            if (!value.empty() &&
                (value.size() != 6 || value.find_first_not_of("0123456789") != std::string::npos))
                throw THttpProblem(400, "invalid-parameter", "Invalid parameter",
                                   "room must be a lock number of six digits: building, floor "
                                   "(2) and room (3)");
            filter.LockNo = value;
        } else if (name == "cardNo") {
            if (value.empty())
                continue;
            filter.CardNo = ReadHistoryCardNo(value);
            if (!filter.CardNo)
                throw THttpProblem(400, "invalid-parameter", "Invalid parameter",
                                   "cardNo must be a card number of at most 9 digits");
        } else if (name == "since") {
            if (value.empty())
                continue;
            const std::optional<TDateTime> day = ReadHistoryDay(value);
            if (!day)
                throw THttpProblem(400, "invalid-parameter", "Invalid parameter",
                                   "since must be a date YYYY-MM-DD, e.g. 2026-12-01");
            filter.Since = *day;
        } else if (name == "failed") {
            // failed=true and failed=1 list failures only; false, 0 or an empty value list every
            // outcome.
            if (value == "true" || value == "1")
                filter.FailedOnly = true;
            else if (value == "false" || value == "0" || value.empty())
                filter.FailedOnly = false;
            else
                throw THttpProblem(400, "invalid-parameter", "Invalid parameter",
                                   "failed must be true or false");
        } else {
            // A misspelt filter would otherwise list every card.
            throw THttpProblem(400, "unknown-parameter", "Unknown parameter",
                               "/v1/cards takes room, cardNo, since and failed, not " + name);
        }
    }
    // The filter is copied into the handler, so it outlives the query it was read from.
    return {std::nullopt, [this, filter](TRequestContext &) { return CardHistory(filter); }};
}

THttpResponse THttpApi::CardHistory(const TCardHistoryFilter &filter) const
{
    // 503 is used because this service keeps no record store for the request to use.
    if (Services_.State == nullptr)
        return ProblemResponse(
            {503, "no-store", "No record store", "this service keeps no record store"});
    TServiceState &state = *Services_.State;
    // Not 503: asking again will not help until the hotel turns the history
    // on, and records begin only from then.
    if (!state.SysOption.CardHistory)
        return ProblemResponse({409, "history-off", "Card history off",
                                "no card history is kept; set CardHistory=1 in [DoorlockOption] "
                                "of Option.ini to keep one from the service's next start"});
    std::vector<TCardHistoryRecord> records;
    // A store failure is answered 503 with the store's message, and no partial list is returned.
    try {
        records = state.RecordStore->CardHistory(filter);
    } catch (const std::exception &error) {
        return ProblemResponse({503, "store-unavailable", "Store unavailable", error.what()});
    }
    nlohmann::json cards = nlohmann::json::array();
    for (const TCardHistoryRecord &record : records)
        cards.push_back(CardHistoryJson(record));
    return JsonResponse(200, {{"cards", std::move(cards)}});
}

TRoutedHttpRequest THttpApi::LogDay(std::string_view query) const
{
    // A day's file can be large: the newest lines are those asked for.
    constexpr size_t MaxLogLines = 5000;
    std::optional<std::string> day;
    // day is the only parameter. Given twice, the last one wins; left out, the answer is for
    // today.
    for (const auto &[name, value] : QueryParameters(query)) {
        if (name != "day")
            throw THttpProblem(400, "unknown-parameter", "Unknown parameter",
                               "/v1/log takes day, not " + name);
        const std::optional<TDateTime> read = ReadHistoryDay(value);
        if (!read)
            throw THttpProblem(400, "invalid-parameter", "Invalid parameter",
                               "day must be a date YYYY-MM-DD, e.g. 2026-12-01");
        // As the log's stamps spell it.
        day = FormatDateTime("yyyy-mm-dd", *read);
    }
    return {std::nullopt, [this, day](TRequestContext &) {
                // Today is taken when the handler runs, not when the request was routed.
                const std::string asked = day.value_or(FormatDateTime("yyyy-mm-dd", Now()));
                nlohmann::json lines = nlohmann::json::array();
                for (const TConsoleLogLine &line :
                     ReadLogDay(Services_.LogFiles(asked), asked, MaxLogLines))
                    lines.push_back({{"time", line.Time}, {"text", line.Text}});
                return JsonResponse(200, {{"day", asked}, {"lines", std::move(lines)}});
            }};
}

TRoutedHttpRequest THttpApi::Unauthorized(const TNetAddress &client)
{
    // A client that keeps trying fills one line a minute; what it sent is
    // never logged, as it may be a token.
    if (Services_.Log && Unauthorized_.Due(client, TOncePerMinute::TClock::now()))
        Services_.Log("HTTPS拒绝请求: " + client.ToString() + ", 凭据缺失或错误");
    THttpResponse response =
        ProblemResponse({401, "unauthorized", "Unauthorized",
                         "send the client's token as Authorization: Bearer <token>, or as "
                         "HTTP Basic with the client's name and token"});
    // Both schemes are named, so a client can answer the challenge with either a bearer token or
    // Basic.
    response.set(http::field::www_authenticate,
                 "Bearer realm=\"NorvikDoorLockd\", Basic realm=\"NorvikDoorLockd\"");
    return Answered(std::move(response));
}

TRoutedHttpRequest THttpApi::Keys(const THttpRequest &request, const TNetAddress &client)
{
    // The key is checked in a fixed order: service, UTF-8, JSON object, lockNumber or room,
    // checkOut, checkIn, copy, keys, then the text fields. The first failure is the one answered.
    if (Services_.State == nullptr || !Services_.RouteCard)
        throw THttpProblem(503, "no-encoders", "No encoders", "this service writes no cards");
    if (!IsValidUtf8(request.body()))
        throw THttpProblem(400, "invalid-utf8", "Invalid UTF-8",
                           "the request body is not UTF-8 text");
    // With exceptions turned off, a parse error yields a discarded value instead of throwing.
    const nlohmann::json body = nlohmann::json::parse(request.body(), nullptr, false);
    if (body.is_discarded() || !body.is_object())
        throw THttpProblem(400, "malformed-json", "Malformed JSON",
                           "the request body must be one JSON object");
    TKeyRequest key;
    const std::optional<std::string> lockNumber = TextField(body, "lockNumber");
    const std::optional<std::string> room = TextField(body, "room");
    if (lockNumber && room)
        throw THttpProblem(400, "invalid-field", "Invalid field",
                           "give lockNumber or room, not both");
    if (lockNumber) {
        // Example: "101203" passes. "10120" (five digits) and "10120A" are refused 422, as
        // IssueKey splits the number by position.
        if (lockNumber->size() != 6 ||
            lockNumber->find_first_not_of("0123456789") != std::string::npos)
            throw THttpProblem(422, "lock-number-out-of-range", "Lock number out of range",
                               "lockNumber must be six digits: building, floor (2) and room (3)");
        key.LockNumber = *lockNumber;
    } else if (room) {
        // A room name is turned into its lock number through Option.ini's [Rooms], so both forms
        // end in key.LockNumber.
        const std::optional<TLockRoom> door =
            Services_.Rooms ? Services_.Rooms->Find(*room) : std::nullopt;
        if (!door)
            throw THttpProblem(422, "unknown-room", "Unknown room",
                               "room " + *room + " has no lock number in Option.ini's [Rooms]");
        key.LockNumber = door->LockNo();
    } else {
        throw THttpProblem(400, "missing-field", "Missing field", "give lockNumber or room");
    }
    const std::optional<std::string> checkOut = TextField(body, "checkOut");
    if (!checkOut)
        throw THttpProblem(400, "missing-field", "Missing field", "checkOut is required");
    key.CheckOut = DateTimeField("checkOut", *checkOut);
    if (const std::optional<std::string> checkIn = TextField(body, "checkIn"))
        key.CheckIn = DateTimeField("checkIn", *checkIn);
    if (const auto copy = body.find("copy"); copy != body.end() && !copy->is_null()) {
        if (!copy->is_boolean())
            throw THttpProblem(400, "invalid-field", "Invalid field", "copy must be true or false");
        key.Copy = copy->get<bool>();
    }
    if (const auto keys = body.find("keys"); keys != body.end() && !keys->is_null()) {
        // A fractional or string count is refused as well as one out of range. Keys 1 and
        // MaxKeysPerRequest are both allowed.
        if (!keys->is_number_integer() || keys->get<int64_t>() < 1 ||
            keys->get<int64_t>() > MaxKeysPerRequest)
            throw THttpProblem(400, "invalid-field", "Invalid field",
                               "keys must be a whole number from 1 to " +
                                   std::to_string(MaxKeysPerRequest));
        key.Keys = keys->get<int>();
    }
    // An empty encoder name is passed on to RouteCard as is, and RouteCard chooses the encoder for
    // this client.
    key.Encoder = TextField(body, "encoder").value_or("");
    key.GuestName = TextField(body, "guestName").value_or("");
    key.Reservation = TextField(body, "reservation").value_or("");

    // The encoder is chosen once, here: its lane keeps a request waiting for
    // it from holding a worker.
    const THttpEncoderRoute encoder = Services_.RouteCard(key.Encoder, client);
    if (encoder.UnknownEncoder)
        throw THttpProblem(422, "unknown-encoder", "Unknown encoder",
                           "encoder " + *encoder.UnknownEncoder +
                               " is not in Option.ini's [Encoders]");
    // The deadline is taken now, so time spent queued on the lane counts toward the encoder's
    // wait.
    return {encoder.Lane, [this, key, encoder, deadline = EncoderDeadline()](
                              TRequestContext &context) {
                return IssueKey(key, encoder, deadline, context);
            }};
}

THttpApi::TDeadline THttpApi::EncoderDeadline() const
{
    return std::chrono::steady_clock::now() + Services_.EncoderWait;
}

TRoutedHttpRequest THttpApi::EncoderCard(const THttpRequest &request, std::string_view name,
                                         const TNetAddress &client)
{
    // Only GET reads. Any method other than GET or DELETE is refused before any encoder is looked
    // up.
    const bool read = request.method() == http::verb::get;
    if (!read && request.method() != http::verb::delete_)
        throw THttpProblem(405, "method-not-allowed", "Method not allowed",
                           "/v1/encoders/{name}/card answers GET and DELETE only");
    if (Services_.State == nullptr || !Services_.FindEncoder)
        throw THttpProblem(503, "no-encoders", "No encoders", "this service writes no cards");
    const std::optional<std::string> decoded = PercentDecoded(name);
    // An empty or undecodable name never reaches FindEncoder. It is answered 404 like an unknown
    // encoder, naming the raw segment when it could not be decoded.
    const THttpEncoderRoute encoder =
        decoded && !decoded->empty() ? Services_.FindEncoder(*decoded, client)
                                     : THttpEncoderRoute{};
    if (!decoded || decoded->empty() || encoder.UnknownEncoder)
        throw THttpProblem(404, "unknown-encoder", "Unknown encoder",
                           "encoder " + decoded.value_or(std::string(name)) +
                               " is not in Option.ini's [Encoders]");
    // Both operations are queued on the encoder's lane with the deadline fixed at routing.
    return {encoder.Lane, [this, read, encoder, deadline = EncoderDeadline()](
                              TRequestContext &context) {
                return read ? ReadCard(encoder, deadline, context)
                            : EraseCard(encoder, deadline, context);
            }};
}

std::optional<THttpProblem> THttpApi::TakeEncoder(const THttpEncoderRoute &encoder,
                                                  TDeadline deadline, TRequestContext &context,
                                                  std::unique_lock<TEncoderTurn> &turn) const
{
    // An encoder without a Turn is not waited for; the request goes on to Begin at once.
    if (encoder.Turn != nullptr) {
        // Hold waits until the deadline, or until the context is stopping. The lock it returns
        // stays in the caller's turn until the caller returns, so the whole card operation is done
        // under it.
        turn = encoder.Turn->Hold(TEncoderTurn::ClientOf("https", context.Client()), deadline,
                                  [&context] { return context.Stopping(); });
        // A wait cut short by stopping is not reported as busy; Begin below decides its answer.
        // The busy answer states the configured wait, not the time the wait actually took.
        if (!turn.owns_lock() && !context.Stopping())
            return EncoderBusy(encoder, Services_.EncoderWait);
    }
    if (!context.Begin())
        return THttpProblem(503, "stopping", "Service stopping", "the service is stopping");
    return std::nullopt;
}

THttpResponse THttpApi::ReadCard(const THttpEncoderRoute &encoder, TDeadline deadline,
                                 TRequestContext &context)
{
    TServiceState &state = *Services_.State;
    std::unique_lock<TEncoderTurn> turn;
    if (const std::optional<THttpProblem> problem = TakeEncoder(encoder, deadline, context, turn))
        return ProblemResponse(*problem);
    // The log block starts after the turn is taken, so a request waiting for the encoder adds no
    // lines inside another's block.
    TLogBlock block(state.LogFile);
    const std::variant<TCardOnEncoder, THttpProblem> card = CardLyingOn(state, encoder);
    if (const THttpProblem *problem = std::get_if<THttpProblem>(&card))
        return ProblemResponse(*problem);
    nlohmann::json answer = {{"encoder", encoder.Origin.Encoder}};
    // The card's fields are merged after the encoder's name, giving one flat object such as
    // {"encoder", "card", "cardNo", ...}.
    answer.update(CardJson(std::get<TCardOnEncoder>(card)));
    return JsonResponse(200, answer);
}

THttpResponse THttpApi::EraseCard(const THttpEncoderRoute &encoder, TDeadline deadline,
                                  TRequestContext &context)
{
    TServiceState &state = *Services_.State;
    std::unique_lock<TEncoderTurn> turn;
    if (const std::optional<THttpProblem> problem = TakeEncoder(encoder, deadline, context, turn))
        return ProblemResponse(*problem);
    TLogBlock block(state.LogFile);
    // The card is read first, so that the answer says what was erased.
    const std::variant<TCardOnEncoder, THttpProblem> read = CardLyingOn(state, encoder);
    if (const THttpProblem *problem = std::get_if<THttpProblem>(&read))
        return ProblemResponse(*problem);
    const TCardOnEncoder &card = std::get<TCardOnEncoder>(read);
    // A read showing any state other than NoCard goes on to the erase.
    if (card.State == TCardOnEncoder::TState::NoCard) {
        // The library erases only a card it can read, as the read just
        // found none.
        RecordRefusedCard(state, CardOperation::Erase, encoder.Origin, "", 0, "编码器上没有卡",
                          "no-card");
        return ProblemResponse({409, "no-card", "No card on the encoder",
                                "no card the encoder can read lies on it; lay one on"});
    }
    const TCardResult done = EraseGuestCard(state, encoder.Doorlock, encoder.Origin);
    if (!done.Done)
        return ProblemResponse(done.LibraryResult ? LibraryProblem(*done.LibraryResult)
                                                  : THttpProblem(502, "card-not-erased",
                                                                 "Card not erased",
                                                                 "the card was not erased; the "
                                                                 "log says why"));
    // "erased" shows the card as it was read before the erase, not what lies on the encoder
    // afterward.
    return JsonResponse(200, {{"encoder", encoder.Origin.Encoder}, {"erased", CardJson(card)}});
}

THttpResponse THttpApi::IssueKey(const TKeyRequest &key, const THttpEncoderRoute &encoder,
                                 TDeadline deadline, TRequestContext &context)
{
    TServiceState &state = *Services_.State;
    std::unique_lock<TEncoderTurn> turn;
    if (const std::optional<THttpProblem> problem = TakeEncoder(encoder, deadline, context, turn))
        return ProblemResponse(*problem);
    // Each request's lines go to the log together, as side by side requests'
    // do.
    TLogBlock block(state.LogFile);
    const TDateTime now = Now();
    TGuestCardRequest card;
    card.RegisterId = key.Reservation;
    // Example: lock number "101203" becomes building "1", floor "01" and room "203".
    card.BuildingCode = key.LockNumber.substr(0, 1);
    card.FloorCode = key.LockNumber.substr(1, 2);
    card.RoomNo = key.LockNumber.substr(3, 3);
    card.GuestName = key.GuestName;
    // Without checkIn, the stay starts at the moment the card is written.
    card.CheckInTime = key.CheckIn.value_or(now);
    card.CheckOutTime = key.CheckOut;
    card.IsCopy = key.Copy;
    TGuestCardOrder order =
        GuestCardOrder(card, GuestCardRules(state.SysOption, state.Option), now);
    // Refused before any card number is taken, and kept in the card history
    // as the other front ends' refusals are.
    const auto refused = [&](const THttpProblem &problem) {
        RecordRefusedCard(state, order.IsCopy ? CardOperation::Copy : CardOperation::Issue,
                          encoder.Origin, order.LockNo(), order.CheckOutTime, problem.Detail,
                          problem.Code.c_str());
        return ProblemResponse(problem);
    };
    // Several keys need the Looker to notice a new card being laid on the encoder. Without one, a
    // request for more than one key is refused before anything is written.
    if (key.Keys > 1 && encoder.Looker == nullptr)
        return refused({400, "one-key-per-request", "One key per request",
                        "encoder " + encoder.Origin.Encoder +
                            " cannot look at the card on it, so it writes one key per request"});
    // The checks run in this order, so a missing hotel id is reported before any check-out or card
    // refusal.
    if (!order.Encoder.HotelId)
        return refused({500, "hotel-id-missing", "Hotel id missing",
                        "Option.ini's HotelID is not set or not a number"});
    if (order.Encoder.CheckOut.Refusal)
        return refused({422, "check-out-outside-card-years", "Check-out outside the card years",
                        *order.Encoder.CheckOut.Refusal});
    if (order.Encoder.Refusal)
        return refused({422, "card-refused", "Card refused", *order.Encoder.Refusal});

    std::vector<int64_t> written;
    nlohmann::json cards = nlohmann::json::array();
    // A problem after some cards were written names them.
    const auto stopped = [&](THttpProblem problem) {
        if (!written.empty()) {
            problem.Detail += "; " + std::to_string(written.size()) + " of " +
                              std::to_string(key.Keys) + " cards written: " +
                              CardNumbers(written);
            problem.Extensions["cards"] = cards;
        }
        return ProblemResponse(problem);
    };
    std::optional<TCardChange> change;
    // The change watcher is built only for several keys, before the first write. It is given the
    // Looker and CardChangeTime.
    if (key.Keys > 1)
        change.emplace(*encoder.Looker, Services_.CardChangeTime);
    // The requested copy flag is kept here, because the loop overwrites order.IsCopy for each key.
    const bool duplicate = order.IsCopy;
    for (int number = 1; number <= key.Keys; ++number) {
        // The keys after the first of a new stay are copies: a second new
        // card would start a later stay and shut out the first.
        order.IsCopy = duplicate || number > 1;
        // change is always set here, because number > 1 happens only when Keys > 1.
        if (number > 1 && !change->WaitForNextCard([&context] { return context.Stopping(); })) {
            // Stopping is checked first, so a wait ended by shutdown is answered 503 rather than
            // 409 card-not-changed.
            if (context.Stopping())
                return stopped({503, "stopping", "Service stopping",
                                "card " + std::to_string(number) + " of " +
                                    std::to_string(key.Keys) +
                                    ": the service is stopping and waits no longer for the "
                                    "next card"});
            return stopped({409, "card-not-changed", "Card not changed",
                            "card " + std::to_string(number) + " of " +
                                std::to_string(key.Keys) + ": no other card was laid on the "
                                "encoder within " +
                                std::to_string(Services_.CardChangeTime.count() / 1000) + " s"});
        }
        const TCardResult issued = IssueGuestCard(state, encoder.Doorlock, order, encoder.Origin);
        if (!issued.Done) {
            // The stay's refusal (check-out before check-in) comes from here,
            // logged and kept like any.
            if (issued.Refusal)
                return stopped(order.StayRefusal
                                   ? THttpProblem(422, "check-out-before-check-in",
                                                  "Check-out before check-in", *issued.Refusal)
                                   : THttpProblem(422, "card-refused", "Card refused",
                                                  *issued.Refusal));
            if (issued.LibraryResult)
                return stopped(LibraryProblem(*issued.LibraryResult));
            // A card number of 0 means none was taken from the record store, so no card was
            // written.
            if (issued.CardNo == 0)
                return stopped({503, "store-unavailable", "Store unavailable",
                                "no card number could be taken from the record store; the log "
                                "says why"});
            return stopped({502, "card-not-written", "Card not written",
                            "the card was not written; the log says why"});
        }
        written.push_back(issued.CardNo);
        // Each written card is listed with the route's Name, the request's lock number and the
        // order's check-out.
        cards.push_back({{"cardNo", issued.CardNo},
                         {"encoder", encoder.Name},
                         {"lockNumber", key.LockNumber},
                         {"checkOut", IsoDateTime(order.CheckOutTime)}});
    }
    // 201 is answered only when every requested key was written; any earlier stop answers with a
    // problem.
    return JsonResponse(201, {{"cards", std::move(cards)}});
}
