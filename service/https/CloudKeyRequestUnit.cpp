/*
 * Turns a PMS's request to roomKeysOutbound into one card operation on an encoder, and that
 * operation's JSON API answer into the JSON the PMS gets, with a text for the clerk.
 * RouteCloudKeyRequest checks the set-up and the hotel id, has ReadCloudKeyRequest read the body,
 * looks up the room's lock number and picks the encoder's lane. It then returns a handler that
 * runs the operation and passes the result through Translated and CloudResponse. Refusals found
 * before the operation are answered at once through Answered, with no lane. The CloudCodes table
 * links both directions: CloudResponseCode maps a JSON API problem code to a responseCode, and
 * ClerkText maps that code to its text.
 */
#include "CloudKeyRequestUnit.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <utility>

#include "BaseDoorlockUnit.h"
#include "GuestCardUnit.h"
#include "RequestFrameUnit.h"
#include "ServiceStateUnit.h"

namespace {

// A request path must end with this, after the hotel id.
constexpr std::string_view KeysResource = "/roomKeysOutbound";
constexpr std::string_view HotelsSegment = "/hotels";

// A responseCode, the problem codes of the JSON API it stands for, and its
// texts; "{}" is the room or encoder the request named.
struct TCloudCode {
    // The responseCode the PMS receives.
    const char *Code;
    // Problem codes of the JSON API that CloudResponseCode maps to Code; an empty list means only
    // this file's own refusals produce that code.
    std::vector<std::string_view> Problems;
    const char *Chinese;
    const char *English;
};

// Built once, on the first call, and shared by CloudResponseCode and ClerkText; each problem code
// appears in one entry only, so the first match is the only one.
const std::vector<TCloudCode> &CloudCodes()
{
    static const std::vector<TCloudCode> codes = {
        {"INVALID_REQUEST",
         {"malformed-json", "invalid-utf8", "invalid-field", "missing-field"},
         "门锁系统无法读取这个请求: PMS的设置或数据有误",
         "The lock system cannot read this request: the PMS's set-up or data is wrong."},
        {"WRONG_HOTEL",
         {},
         "酒店编号不对: 门锁系统是为另一家酒店设置的",
         "Wrong hotel id: the lock system is set up for another hotel."},
        {"UNKNOWN_KEY_TYPE",
         {},
         "门锁系统不认识这种制卡类型",
         "The lock system does not know this key type."},
        {"ONE_KEY_PER_REQUEST",
         {},
         "每个请求只能写一张卡",
         "Each request writes one key card only."},
        {"UNKNOWN_ROOM",
         {"unknown-room", "lock-number-out-of-range"},
         "房间{}在门锁系统里没有门锁号",
         "Room {} has no lock number in the lock system."},
        {"UNKNOWN_ENCODER",
         {"unknown-encoder"},
         "门锁系统里没有编码器{}",
         "The lock system has no encoder {}."},
        {"CHECKOUT_BEFORE_CHECKIN",
         {"check-out-before-check-in"},
         "退房时间早于入住时间",
         "The check-out is before the check-in."},
        {"CHECKOUT_OUT_OF_RANGE",
         {"check-out-outside-card-years"},
         "退房日期超出门卡能记录的年份",
         "The check-out date is outside the years a key card can hold."},
        {"CARD_REFUSED",
         {"card-refused", "card-refused-by-encoder"},
         "编码器拒绝了这张卡, 请换一张卡再试",
         "The encoder refused this card; try another card."},
        {"BLANK_CARD", {}, "编码器上是一张空白卡", "The card on the encoder is blank."},
        {"NO_CARD",
         {"no-card"},
         "编码器上没有卡, 请放上一张卡再试",
         "There is no card on the encoder; lay a card on it and try again."},
        {"ENCODER_BUSY",
         {"encoder-busy"},
         "编码器正忙, 请稍后再试",
         "The encoder is busy; try again in a moment."},
        {"ENCODER_OFFLINE",
         {"encoder-unreachable", "port-held", "port-unusable"},
         "编码器无法连接, 请检查它的电源和连接线",
         "The encoder cannot be reached; check its power and cable."},
        {"ENCODER_FAILED",
         {"encoder-failed", "encoder-silent"},
         "编码器没有应答, 请检查它的电源和连接线后再试",
         "The encoder did not answer; check its power and cable, then try again."},
        {"SETUP_INCOMPLETE",
         {"hotel-id-missing", "no-encoders"},
         "门锁系统的设置不完整, 请联系它的管理员",
         "The lock system's set-up is incomplete; call its administrator."},
        {"STORE_UNAVAILABLE",
         {"store-unavailable"},
         "门锁系统的数据库无法使用, 请联系它的管理员",
         "The lock system's database cannot be reached; call its administrator."},
        {"SERVICE_STOPPING",
         {"stopping"},
         "门锁系统正在停止, 请稍后再试",
         "The lock system is stopping; try again in a moment."},
        {"CARD_NOT_WRITTEN",
         {"card-not-written"},
         "门卡操作失败, 门锁系统的日志记录了原因",
         "The card operation failed; the lock system's log says why."},
    };
    return codes;
}

std::string Replaced(std::string text, std::string_view from, const std::string &to)
{
    // The search resumes after the inserted text, so a replacement that itself contains from is
    // not replaced again; with from "{}" and to "101", "Room {} has" becomes "Room 101 has".
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A field given as a string or a number, as text; nothing when absent or
// null. Anything else cannot be read.
std::optional<std::string> TextOrNumber(const nlohmann::json &body, const char *name)
{
    // For example a string "101" and a number 101 both give "101"; a float, a boolean, an array or
    // an object throws INVALID_REQUEST.
    const auto field = body.find(name);
    if (field == body.end() || field->is_null())
        return std::nullopt;
    if (field->is_string())
        return field->get<std::string>();
    if (field->is_number_integer())
        return std::to_string(field->get<int64_t>());
    throw TCloudRefusal{"INVALID_REQUEST", {}};
}

// "2026-12-15T11:00:00.000Z": the milliseconds dropped (a card holds
// minutes), then read as /v1/keys reads a date-time.
TDateTime CloudDateTime(std::string text)
{
    // Traced for the example: the size is 24 and text[19] is '.', digits stops at 23, and
    // erase(19, 4) leaves "2026-12-15T11:00:00Z"; a '.' with no digits after it is left for
    // ReadIsoDateTime to judge.
    if (text.size() > 20 && text[19] == '.') {
        size_t digits = 20;
        while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
            ++digits;
        if (digits > 20)
            text.erase(19, digits - 19);
    }
    const std::optional<TDateTime> read = ReadIsoDateTime(text);
    if (!read)
        throw TCloudRefusal{"INVALID_REQUEST", {}};
    return *read;
}

// The answer of a request not done.
TCloudAnswer Refused(std::string code, std::string named = {})
{
    // Named fills the "{}" in the code's text.
    TCloudAnswer answer;
    answer.Code = std::move(code);
    answer.Named = std::move(named);
    return answer;
}

TRoutedHttpRequest Answered(TCloudAnswer answer, TClerkLanguage language)
{
    // No lane, so the answer is written without waiting for any encoder.
    return {std::nullopt, [answer = std::move(answer), language](TRequestContext &) {
                return CloudResponse(answer, language);
            }};
}

// The JSON API's answer as the PMS is told it.
TCloudAnswer Translated(const THttpResponse &response, TCloudKeyType keyType,
                        const std::string &room)
{
    // Parsed without exceptions: a body that is not JSON, or not an object, counts as a failed
    // card operation.
    const nlohmann::json body = nlohmann::json::parse(response.body(), nullptr, false);
    TCloudAnswer answer;
    answer.KeyType = keyType;
    answer.Named = room;
    if (body.is_discarded() || !body.is_object()) {
        answer.Code = "CARD_NOT_WRITTEN";
        return answer;
    }
    // A status of 300 or above carries a problem code; a missing code reads as "" and so becomes
    // CARD_NOT_WRITTEN.
    if (response.result_int() >= 300) {
        answer.Code = CloudResponseCode(body.value("code", std::string()));
        return answer;
    }
    // On success Code keeps the answer's default, and only the card number (and for Read the card)
    // is added.
    switch (keyType) {
    case TCloudKeyType::New:
    case TCloudKeyType::Duplicate:
        answer.CardNo = body.at("cards").at(0).at("cardNo").get<int64_t>();
        break;
    case TCloudKeyType::Read: {
        const std::string state = body.value("card", std::string());
        if (state != "present") {
            // Only "erased" means a blank card; any other state, a missing one included, is
            // reported as no card.
            answer.Code = state == "erased" ? "BLANK_CARD" : "NO_CARD";
            break;
        }
        answer.CardNo = body.at("cardNo").get<int64_t>();
        // ordered_json keeps the four fields in this order for the PMS; a field the body lacks
        // becomes null.
        nlohmann::ordered_json card;
        for (const char *field : {"kind", "hotelId", "lockNumber", "checkOut"})
            card[field] = body.value(field, nlohmann::json());
        answer.Card = card;
        break;
    }
    case TCloudKeyType::Remove:
        // An erase that reports no card number still succeeds, only without cardNo.
        if (const auto erased = body.find("erased");
            erased != body.end() && erased->contains("cardNo"))
            answer.CardNo = erased->at("cardNo").get<int64_t>();
        break;
    }
    return answer;
}

} // namespace

// Traced: "/api/hotels/H1/roomKeysOutbound" loses the suffix to give "/api/hotels/H1", the last
// slash is at 11, the id is "H1", and "/api/hotels" ends with "/hotels", so "H1" is returned. An
// empty id ("/hotels//roomKeysOutbound") or a path that is only the suffix gives nothing.
std::optional<std::string> CloudKeyHotelId(std::string_view path)
{
    if (path.size() <= KeysResource.size() ||
        path.substr(path.size() - KeysResource.size()) != KeysResource)
        return std::nullopt;
    path.remove_suffix(KeysResource.size());
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash + 1 == path.size())
        return std::nullopt;
    const std::string_view hotelId = path.substr(slash + 1);
    // "/hotels" at the path's start, or after a base path.
    if (!path.substr(0, slash).ends_with(HotelsSegment))
        return std::nullopt;
    return std::string(hotelId);
}

TClerkLanguage ClerkLanguage(std::string_view option)
{
    // Only a two-letter option matching "en" in any case selects English; "en-US", an empty option
    // or anything else selects Chinese.
    return option.size() == 2 && std::tolower(static_cast<unsigned char>(option[0])) == 'e' &&
                   std::tolower(static_cast<unsigned char>(option[1])) == 'n'
               ? TClerkLanguage::English
               : TClerkLanguage::Chinese;
}

TCloudKeyRequest ReadCloudKeyRequest(const std::string &body)
{
    // Checked before parsing, so a body with bad UTF-8 is refused as INVALID_REQUEST.
    if (!IsValidUtf8(body))
        throw TCloudRefusal{"INVALID_REQUEST", {}};
    const nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        throw TCloudRefusal{"INVALID_REQUEST", {}};
    TCloudKeyRequest key;
    const std::optional<std::string> keyType = TextOrNumber(json, "keyType");
    if (!keyType)
        throw TCloudRefusal{"INVALID_REQUEST", {}};
    // Key types are matched case-sensitively; a readable but unknown value gets UNKNOWN_KEY_TYPE
    // rather than INVALID_REQUEST.
    if (*keyType == "New")
        key.KeyType = TCloudKeyType::New;
    else if (*keyType == "Duplicate")
        key.KeyType = TCloudKeyType::Duplicate;
    else if (*keyType == "Remove")
        key.KeyType = TCloudKeyType::Remove;
    else if (*keyType == "Read")
        key.KeyType = TCloudKeyType::Read;
    else
        throw TCloudRefusal{"UNKNOWN_KEY_TYPE", {}};
    // Absent encoder fields stay empty, and the route decides what empty means.
    key.EncoderId = TextOrNumber(json, "encoderId").value_or("");
    key.EncoderTerminal = TextOrNumber(json, "encoderTerminal").value_or("");
    // Read and Remove act on the card lying on the encoder, so the room and validity fields are
    // not read for them.
    if (key.KeyType == TCloudKeyType::Remove || key.KeyType == TCloudKeyType::Read)
        return key;

    const std::optional<std::string> roomId = TextOrNumber(json, "roomId");
    if (!roomId || roomId->empty())
        throw TCloudRefusal{"INVALID_REQUEST", {}};
    key.RoomId = *roomId;
    // One card per request: a PMS asking for more in one would have the
    // clerk believe it got them.
    if (const std::optional<std::string> keys = TextOrNumber(json, "noOfKeys")) {
        // Traced: "1", 1 and "01" pass, and "0" or "2" get ONE_KEY_PER_REQUEST; "-1", "1.0" or ten
        // digits are unreadable. At most 9 digits keeps std::stol within range, and an absent
        // noOfKeys counts as one.
        if (keys->empty() || keys->size() > 9 ||
            keys->find_first_not_of("0123456789") != std::string::npos)
            throw TCloudRefusal{"INVALID_REQUEST", {}};
        if (std::stol(*keys) != 1)
            throw TCloudRefusal{"ONE_KEY_PER_REQUEST", {}};
    }
    // The end of validity is required and must be a string; the start may be absent or null, which
    // leaves ValidFrom at its default.
    const auto until = json.find("keyValidityEnd");
    if (until == json.end() || !until->is_string())
        throw TCloudRefusal{"INVALID_REQUEST", {}};
    key.ValidUntil = CloudDateTime(until->get<std::string>());
    if (const auto from = json.find("keyValidityStart"); from != json.end() && !from->is_null()) {
        if (!from->is_string())
            throw TCloudRefusal{"INVALID_REQUEST", {}};
        key.ValidFrom = CloudDateTime(from->get<std::string>());
    }
    // The reservation goes on the card's record; its type is the PMS's own.
    if (const auto list = json.find("reservationIdList");
        list != json.end() && list->is_array() && !list->empty() && list->front().is_object()) {
        // Only the first list entry's id is used, whether string or integer; any other shape
        // leaves Reservation unset without refusing the request.
        const auto id = list->front().find("id");
        if (id != list->front().end() && id->is_string())
            key.Reservation = id->get<std::string>();
        else if (id != list->front().end() && id->is_number_integer())
            key.Reservation = std::to_string(id->get<int64_t>());
    }
    return key;
}

std::string CloudResponseCode(const std::string &problemCode)
{
    for (const TCloudCode &code : CloudCodes())
        if (std::find(code.Problems.begin(), code.Problems.end(), problemCode) !=
            code.Problems.end())
            return code.Code;
    // An unknown or empty problem code falls back to the general failure.
    return "CARD_NOT_WRITTEN";
}

std::string ClerkText(const TCloudAnswer &answer, TClerkLanguage language)
{
    const bool english = language == TClerkLanguage::English;
    // With no card number, card is empty and the success texts end with an empty number.
    const std::string card = answer.CardNo ? std::to_string(*answer.CardNo) : std::string();
    if (answer.Code == "OK") {
        switch (answer.KeyType) {
        case TCloudKeyType::New:
            return english ? "New key for room " + answer.Named + " written: card " + card + "."
                           : "房间" + answer.Named + "的新卡已写好, 卡号" + card;
        case TCloudKeyType::Duplicate:
            return english
                       ? "Duplicate key for room " + answer.Named + " written: card " + card + "."
                       : "房间" + answer.Named + "的复制卡已写好, 卡号" + card;
        case TCloudKeyType::Remove:
            return english ? "The card on the encoder was erased. Cards not brought back still "
                             "open the door until their check-out: the lock system cannot "
                             "revoke them."
                           : "编码器上的卡已注销。未交回的卡在退房时间之前仍可开门: "
                             "门锁系统无法作废它们。";
        case TCloudKeyType::Read:
            return english ? "Card " + card + " read." : "读卡成功, 卡号" + card;
        }
    }
    for (const TCloudCode &code : CloudCodes())
        if (answer.Code == code.Code)
            return Replaced(english ? code.English : code.Chinese, "{}", answer.Named);
    // A code missing from the table is shown to the clerk as the code itself.
    return answer.Code;
}

THttpResponse CloudResponse(const TCloudAnswer &answer, TClerkLanguage language)
{
    // ordered_json puts responseCode and responseText first, then cardNo and card only when
    // present.
    nlohmann::ordered_json body = {{"responseCode", answer.Code},
                                   {"responseText", ClerkText(answer, language)}};
    if (answer.CardNo)
        body["cardNo"] = *answer.CardNo;
    if (answer.Card)
        body["card"] = *answer.Card;
    // Every answer, refusals included, goes out as 201 over HTTP/1.1; the PMS tells outcomes apart
    // by responseCode.
    THttpResponse response(http::status::created, 11);
    response.set(http::field::content_type, "application/json");
    // error_handler_t::replace makes invalid UTF-8 in a text be replaced instead of making dump
    // throw.
    response.body() = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return response;
}

TRoutedHttpRequest RouteCloudKeyRequest(const THttpRequest &request, const std::string &hotelId,
                                        const TNetAddress &client, const THttpApiServices &services,
                                        TCloudCardOperations operations)
{
    // The language is worked out before the state is checked, so even a SETUP_INCOMPLETE refusal
    // follows the option when the state exists.
    const TClerkLanguage language = ClerkLanguage(
        services.State != nullptr ? services.State->HttpOption.Language : std::string());
    if (services.State == nullptr || !services.RouteTerminal)
        return Answered(Refused("SETUP_INCOMPLETE"), language);
    const std::string &expected = services.State->HttpOption.CloudHotelId;
    // An empty CloudHotelId accepts any hotel id in the path.
    if (!expected.empty() && hotelId != expected)
        return Answered(Refused("WRONG_HOTEL"), language);
    TCloudKeyRequest key;
    try {
        key = ReadCloudKeyRequest(request.body());
    } catch (const TCloudRefusal &refusal) {
        return Answered(Refused(refusal.Code, refusal.Named), language);
    }
    TKeyRequest card;
    if (key.KeyType == TCloudKeyType::New || key.KeyType == TCloudKeyType::Duplicate) {
        // With no room list, every room is unknown.
        const std::optional<TLockRoom> door =
            services.Rooms ? services.Rooms->Find(key.RoomId) : std::nullopt;
        if (!door)
            return Answered(Refused("UNKNOWN_ROOM", key.RoomId), language);
        card.LockNumber = door->LockNo();
        card.CheckIn = key.ValidFrom;
        card.CheckOut = key.ValidUntil;
        card.Copy = key.KeyType == TCloudKeyType::Duplicate;
        card.Reservation = key.Reservation;
    }
    // Chosen here, as for /v1/keys: a request waiting for its encoder waits
    // in the encoder's lane, not on a worker.
    const THttpEncoderRoute encoder =
        services.RouteTerminal(key.EncoderId, key.EncoderTerminal, client);
    if (encoder.UnknownEncoder)
        return Answered(Refused("UNKNOWN_ENCODER", *encoder.UnknownEncoder), language);
    // key, card and encoder are copied into the handler, which runs later in the encoder's lane,
    // after this function has returned.
    return {encoder.Lane, [key, card, encoder, language,
                           operations = std::move(operations)](TRequestContext &context) {
                const THttpResponse done = key.KeyType == TCloudKeyType::Read
                                               ? operations.ReadCard(encoder, context)
                                           : key.KeyType == TCloudKeyType::Remove
                                               ? operations.EraseCard(encoder, context)
                                               : operations.IssueKey(card, encoder, context);
                // For Read and Remove, RoomId is empty, so Named is empty too.
                return CloudResponse(Translated(done, key.KeyType, key.RoomId), language);
            }};
}
