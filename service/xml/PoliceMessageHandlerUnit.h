// The police request protocol: every request, whatever it holds, asks for
// the police object's current guest and is answered with one
// <PoliceResponse>.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "BasePoliceUnit.h"

class TLogFile;

// <Guest> with RoomNo, EnterTime, IdCardTypeID (always 11), IdCardNo, Name,
// Nationality, GenderID, SalutationID (GenderID + 1), CountryCode,
// ProvinceCode, Address and Birthday, every element present, the values
// escaped for XML. Throws ERequestError when GenderID is not an integer.
std::string BuildGuestXml(const TGuest &guest);

// <PoliceResponse> around the guest's XML, or <PoliceResponse></PoliceResponse>
// when there is no guest. Throws as BuildGuestXml.
std::string BuildPoliceResponseXml(const std::optional<TGuest> &guest);

class TPoliceMessageHandler {
public:
    // Writes the answer bytes (response text and its 0x00) to the connection.
    using TSend = std::function<void(std::string_view bytes)>;

    // logRequestBytes: how much of a request's text, and of the answer, the log takes.
    explicit TPoliceMessageHandler(TLogFile &log, size_t logRequestBytes = SIZE_MAX);

    // Handles one decoded request: the text is logged and not read further;
    // the answer is the current police object's guest (none without a police
    // object). A guest whose GenderID is not an integer ends the request by
    // ERequestError, without an answer.
    void ProcessRequest(const TSend &send, const std::string &text);
    void SendResponse(const TSend &send, const std::optional<TGuest> &guest);

private:
    TLogFile &Log_;
    size_t LogRequestBytes_;
};
