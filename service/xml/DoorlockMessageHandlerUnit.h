// The door lock request protocol: one XML request per connection (IssueCard,
// ReadCard, EraseCard), one <DoorResponse> answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DateTimeUnit.h"
#include "RequestFrameUnit.h"
#include "RequestXmlUnit.h"

class TBaseDoorlock;
struct TServiceState;

struct TResponse {
    std::string RequestID; // never filled by the door lock handler
    std::string ResultCode;
    std::string ResultMessage;
    int64_t CardNo = 0;
};

// <DoorResponse><RequestID>..</RequestID><ResultCode>..</ResultCode>
// <ResultMessage>..</ResultMessage><CardNo>..</CardNo></DoorResponse> on one
// line, no declaration; the values escaped for XML. UTF-8.
std::string BuildResponseXml(const TResponse &response);

// The lock driver that a request's card operation goes to.
struct TEncoderChoice {
    // The encoder's lock driver; nothing: the current lock driver.
    TBaseDoorlock *Doorlock = nullptr;
    // An encoder name the request gave that no encoder has: its card
    // operation is refused (500) and the name logged.
    std::string UnknownEncoder;
};

class TDoorlockMessageHandler {
public:
    // Writes the answer bytes (response text and its 0x00) to the connection.
    using TSend = std::function<void(std::string_view bytes)>;

    explicit TDoorlockMessageHandler(TServiceState &state, TEncoderChoice encoder = {});

    // Handles one decoded request. A request that cannot be read, or a lock
    // driver that stops, leaves by an exception: no answer, and the caller
    // closes the connection.
    void ProcessRequest(const TSend &send, const std::string &text);

    // True when the card was written; cardNo gets the number used (0 when none).
    bool DoIssueCard(const pugi::xml_node &root, int64_t &cardNo);
    bool DoReadCard(int64_t &cardNo);
    bool DoEraseCard();
    void SendResponse(const TSend &send, const TResponse &response);

private:
    // True, with the name logged, when the request named an encoder that is
    // not there.
    bool UnknownEncoder();
    // The lock driver for the card operation; nothing when there is none.
    TBaseDoorlock *Doorlock() const;

    TServiceState &State_;
    TEncoderChoice Encoder_;
};

// The encoder a card request names by its extra child (for IssueCard the one
// after its eleven, for ReadCard and EraseCard the first), trimmed; empty
// when it names none. Nothing for a text that is no IssueCard, ReadCard or
// EraseCard request.
std::optional<std::string> RequestedEncoder(const std::string &text);

// "True"/"False" in any letter case, or a number (true when not 0); anything
// else is false. Blanks around the text are ignored.
bool IsCopyValue(const std::string &text);
