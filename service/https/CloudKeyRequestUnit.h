// The cloud PMS's key requests: POST {base}/hotels/{hotelId}/roomKeysOutbound,
// one key card each, answered always 201 with a JSON body the PMS shows the
// desk clerk: a short stable responseCode ("OK" when done), a responseText
// in the hotel's language ([SysOption] HttpLanguage) and the card number.
// Each goes the way of the JSON API's own card requests (TCloudCardOperations):
// the same wait for a busy encoder, log lines, records and card history.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "HttpApiUnit.h"

// The hotel id of a path that ends in /hotels/{hotelId}/roomKeysOutbound,
// after any base path; nothing for any other path.
std::optional<std::string> CloudKeyHotelId(std::string_view path);

enum class TClerkLanguage { Chinese, English };
// [SysOption] HttpLanguage: "en" (in any letter case) is English, anything
// else Chinese.
TClerkLanguage ClerkLanguage(std::string_view option);

enum class TCloudKeyType { New, Duplicate, Remove, Read };

// A key request as read on the I/O thread.
struct TCloudKeyRequest {
    TCloudKeyType KeyType = TCloudKeyType::New;
    std::string EncoderId;
    std::string EncoderTerminal;
    std::string RoomId;
    std::optional<TDateTime> ValidFrom; // keyValidityStart, local time
    TDateTime ValidUntil = 0;           // keyValidityEnd, local time
    std::string Reservation;            // the first id of reservationIdList
};

// A request the service cannot serve as it stands: its responseCode and
// what the clerk's text names (a room, an encoder).
struct TCloudRefusal {
    std::string Code;
    std::string Named;
};

// The request of the body; throws TCloudRefusal. New and Duplicate need
// roomId and keyValidityEnd; noOfKeys, when given, must be 1 (a number or
// a numeric text). Fields the service does not use are not looked at.
TCloudKeyRequest ReadCloudKeyRequest(const std::string &body);

// The responseCode for a problem of the JSON API (docs/http-api.md's table);
// a problem without its own gives "CARD_NOT_WRITTEN".
std::string CloudResponseCode(const std::string &problemCode);

// What the PMS is told.
struct TCloudAnswer {
    std::string Code = "OK";
    // The texts of "OK" differ by key type.
    TCloudKeyType KeyType = TCloudKeyType::New;
    std::string Named; // the room or encoder the text names
    std::optional<int64_t> CardNo;
    // A read card: its kind, hotel id, lock number and check-out.
    std::optional<nlohmann::ordered_json> Card;
};

// The text for the desk clerk.
std::string ClerkText(const TCloudAnswer &answer, TClerkLanguage language);
// 201 with {"responseCode", "responseText", "cardNo", "card"}, the last two
// only when there are.
THttpResponse CloudResponse(const TCloudAnswer &answer, TClerkLanguage language);

// The JSON API's card operations a cloud request goes through on the
// encoder's lane (POST /v1/keys, GET and DELETE /v1/encoders/{name}/card),
// their answers translated for the PMS.
struct TCloudCardOperations {
    std::function<THttpResponse(const TKeyRequest &key, const THttpEncoderRoute &encoder,
                                TRequestContext &context)>
        IssueKey;
    std::function<THttpResponse(const THttpEncoderRoute &encoder, TRequestContext &context)>
        ReadCard;
    std::function<THttpResponse(const THttpEncoderRoute &encoder, TRequestContext &context)>
        EraseCard;
};

// The routed request: refusals answered at once; the card operation on the
// encoder's lane.
TRoutedHttpRequest RouteCloudKeyRequest(const THttpRequest &request, const std::string &hotelId,
                                        const TNetAddress &client, const THttpApiServices &services,
                                        TCloudCardOperations operations);
