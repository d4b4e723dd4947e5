// The member card request protocol: one XML request per connection
// (WriteMemberCard, ReadMemberCard), one <DoorResponse> answer with the
// member card's fields, each request one call on the member card device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class TLogFile;
class TRequestDocument;

// The answer to a member card request. Texts are UTF-8, empty at creation.
struct TMemberResponse {
    std::string RequestID; // never filled; always empty
    std::string ResultCode;
    std::string ResultMessage;
    std::string CardNo;
    std::string Password;
    std::string ExpireDate;
    std::string GuestName;
    std::string Score;
};

// <DoorResponse> with RequestID, ResultCode, ResultMessage, CardNo,
// ExpireDate, GuestName, Score and Password in this order (Password last), on
// one line, no declaration; the values escaped for XML.
std::string BuildResponseXml(const TMemberResponse &response);

// The card number as it is answered: only the letters A to Z, a to z and the
// digits 0 to 9 of the device's text, in their order.
std::string CleanedMemberCardNo(std::string_view cardNo);

class TMemberMessageHandler {
public:
    // Writes the answer bytes (response text and its 0x00) to the connection.
    using TSend = std::function<void(std::string_view bytes)>;

    // logRequestBytes: how much of a request's text, and of a card number, the log takes.
    explicit TMemberMessageHandler(TLogFile &log, size_t logRequestBytes = SIZE_MAX);

    // Handles one decoded request on the current member card device. A
    // request that cannot be read leaves by an exception (ERequestError) with
    // only the received message logged: no answer, and the caller closes the
    // connection. Any type but WriteMemberCard and ReadMemberCard (letter case
    // counts) gets no answer.
    void ProcessRequest(const TSend &send, const std::string &text);

    // The device's result; false when there is no member card device.
    bool DoWriteMemberCard(const TRequestDocument &request);
    bool DoReadMemberCard(bool readFlag, std::string &cardNo, std::string &password,
                          std::string &expireDate, std::string &guestName, std::string &score,
                          int32_t channel);
    void SendResponse(const TSend &send, const TMemberResponse &response);

private:
    TLogFile &Log_;
    size_t LogRequestBytes_;
};
