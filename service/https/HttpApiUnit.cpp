#include "HttpApiUnit.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

#include "BaseDoorlockUnit.h"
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
    std::vector<std::pair<std::string, std::string>> parameters;
    while (!query.empty()) {
        const std::string_view part = query.substr(0, query.find('&'));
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
    return text.empty() ? nlohmann::json() : nlohmann::json(text);
}

nlohmann::json CardHistoryJson(const TCardHistoryRecord &record)
{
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
    if (!record.Desk.empty())
        card["desk"] = record.Desk;
    return card;
}

TRoutedHttpRequest Answered(THttpResponse response)
{
    return {std::nullopt, [response = std::move(response)](TRequestContext &) { return response; }};
}

TRoutedHttpRequest Problem(const THttpProblem &problem)
{
    return Answered(ProblemResponse(problem));
}

} // namespace

THttpApi::THttpApi(THttpClients clients, THttpApiServices services)
    : Clients_(std::move(clients)), Services_(std::move(services))
{
}

TRoutedHttpRequest THttpApi::Route(const THttpRequest &request, const TNetAddress &client)
{
    const std::string_view target(request.target().data(), request.target().size());
    const std::string_view path = target.substr(0, target.find('?'));
    if (path == "/health") {
        if (request.method() != http::verb::get)
            return Problem({405, "method-not-allowed", "Method not allowed",
                            "/health answers GET only"});
        return {std::nullopt, [this](TRequestContext &) { return Health(); }};
    }
    const auto authorization = request.find(http::field::authorization);
    if (authorization == request.end() ||
        !Clients_.Authenticate(std::string_view(authorization->value().data(),
                                                authorization->value().size())))
        return Unauthorized(client);
    if (path == "/v1/encoders" && Services_.Encoders) {
        if (request.method() != http::verb::get)
            return Problem({405, "method-not-allowed", "Method not allowed",
                            "/v1/encoders answers GET only"});
        return {std::nullopt, [this](TRequestContext &) {
                    return JsonResponse(200, {{"encoders", Services_.Encoders()}});
                }};
    }
    if (path == "/v1/cards") {
        if (request.method() != http::verb::get)
            return Problem(
                {405, "method-not-allowed", "Method not allowed", "/v1/cards answers GET only"});
        const size_t question = target.find('?');
        try {
            return Cards(question == std::string_view::npos ? std::string_view()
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
    if (const std::optional<std::string> hotelId = CloudKeyHotelId(path)) {
        if (request.method() != http::verb::post)
            return Problem({405, "method-not-allowed", "Method not allowed",
                            "roomKeysOutbound answers POST only"});
        return RouteCloudKeyRequest(request, *hotelId, client, Services_);
    }
    return Problem({404, "not-found", "Not found",
                    "the API has no resource " + std::string(path)});
}

THttpResponse THttpApi::Health() const
{
    const std::vector<std::string> faults = Services_.Health ? Services_.Health()
                                                             : std::vector<std::string>{};
    if (faults.empty())
        return JsonResponse(200, {{"status", "ok"}});
    THttpResponse response = JsonResponse(503, {{"status", "fault"}, {"faults", faults}});
    return response;
}

TRoutedHttpRequest THttpApi::Cards(std::string_view query) const
{
    TCardHistoryFilter filter;
    for (const auto &[name, value] : QueryParameters(query)) {
        // An empty value is no filter, as a form with the field left blank
        // sends it.
        if (name == "room") {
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
    return {std::nullopt, [this, filter](TRequestContext &) { return CardHistory(filter); }};
}

THttpResponse THttpApi::CardHistory(const TCardHistoryFilter &filter) const
{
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
    response.set(http::field::www_authenticate,
                 "Bearer realm=\"NorvikDoorLockd\", Basic realm=\"NorvikDoorLockd\"");
    return Answered(std::move(response));
}

TRoutedHttpRequest THttpApi::Keys(const THttpRequest &request, const TNetAddress &client)
{
    if (Services_.State == nullptr || !Services_.RouteCard)
        throw THttpProblem(503, "no-encoders", "No encoders", "this service writes no cards");
    if (!IsValidUtf8(request.body()))
        throw THttpProblem(400, "invalid-utf8", "Invalid UTF-8",
                           "the request body is not UTF-8 text");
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
        if (lockNumber->size() != 6 ||
            lockNumber->find_first_not_of("0123456789") != std::string::npos)
            throw THttpProblem(422, "lock-number-out-of-range", "Lock number out of range",
                               "lockNumber must be six digits: building, floor (2) and room (3)");
        key.LockNumber = *lockNumber;
    } else if (room) {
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
    return {encoder.Lane, [this, key, encoder](TRequestContext &context) {
                return IssueKey(key, encoder, context);
            }};
}

TWrittenKey WriteKey(TServiceState &state, const TKeyRequest &key,
                     const THttpEncoderRoute &encoder, TRequestContext &context)
{
    std::unique_lock<std::mutex> lock;
    if (encoder.Lock != nullptr)
        lock = std::unique_lock<std::mutex>(*encoder.Lock);
    if (!context.Begin())
        return {THttpProblem(503, "stopping", "Service stopping", "the service is stopping")};
    // Each request's lines go to the log together, as side by side requests'
    // do.
    TLogBlock block(state.LogFile);
    const TDateTime now = Now();
    TGuestCardRequest card;
    card.RegisterId = key.Reservation;
    card.BuildingCode = key.LockNumber.substr(0, 1);
    card.FloorCode = key.LockNumber.substr(1, 2);
    card.RoomNo = key.LockNumber.substr(3, 3);
    card.GuestName = key.GuestName;
    card.CheckInTime = key.CheckIn.value_or(now);
    card.CheckOutTime = key.CheckOut;
    card.IsCopy = key.Copy;
    const TGuestCardOrder order =
        GuestCardOrder(card, GuestCardRules(state.SysOption, state.Option), now);
    // Refused before any card number is taken, and kept in the card history
    // as the other front ends' refusals are.
    const auto refused = [&](const THttpProblem &problem) -> TWrittenKey {
        RecordRefusedCard(state, order.IsCopy ? CardOperation::Copy : CardOperation::Issue,
                          encoder.Origin, order.LockNo(), order.CheckOutTime, problem.Detail);
        return {problem};
    };
    if (!order.Encoder.HotelId)
        return refused({500, "hotel-id-missing", "Hotel id missing",
                        "Option.ini's HotelID is not set or not a number"});
    if (order.Encoder.CheckOut.Refusal)
        return refused({422, "check-out-outside-card-years", "Check-out outside the card years",
                        *order.Encoder.CheckOut.Refusal});
    if (order.Encoder.Refusal)
        return refused({422, "card-refused", "Card refused", *order.Encoder.Refusal});
    const TCardResult issued = IssueGuestCard(state, encoder.Doorlock, order, encoder.Origin);
    if (!issued.Done) {
        // The stay's refusal (check-out before check-in) comes from here,
        // logged and kept like any.
        if (issued.Refusal)
            return {order.StayRefusal
                        ? THttpProblem(422, "check-out-before-check-in",
                                       "Check-out before check-in", *issued.Refusal)
                        : THttpProblem(422, "card-refused", "Card refused", *issued.Refusal)};
        if (issued.LibraryResult)
            return {LibraryProblem(*issued.LibraryResult)};
        if (issued.CardNo == 0)
            return {THttpProblem(503, "store-unavailable", "Store unavailable",
                                 "no card number could be taken from the record store; "
                                 "the log says why")};
        return {THttpProblem(502, "card-not-written", "Card not written",
                             "the card was not written; the log says why")};
    }
    return {std::nullopt, issued.CardNo, order.CheckOutTime};
}

THttpResponse THttpApi::IssueKey(const TKeyRequest &key, const THttpEncoderRoute &encoder,
                                 TRequestContext &context)
{
    const TWrittenKey written = WriteKey(*Services_.State, key, encoder, context);
    if (written.Problem)
        return ProblemResponse(*written.Problem);
    nlohmann::json card = {{"cardNo", written.CardNo},
                           {"encoder", encoder.Name},
                           {"lockNumber", key.LockNumber},
                           {"checkOut", IsoDateTime(written.CheckOut)}};
    return JsonResponse(201, {{"cards", nlohmann::json::array({card})}});
}
