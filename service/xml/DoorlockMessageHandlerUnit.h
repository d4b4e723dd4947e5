// The door lock request protocol: one XML request per connection (IssueCard,
// ReadCard, EraseCard), one <DoorResponse> answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BaseDoorlockUnit.h"
#include "DateTimeUnit.h"
#include "GuestCardUnit.h"
#include "RequestFrameUnit.h"
#include "RequestXmlUnit.h"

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
    // The encoder as the card history names it (TEncoder::Label, or the
    // unknown name); empty when the service did not choose one.
    std::string Label = {};
};

// A door lock request read once, on its way from the connection to the
// handler: the document the handler reads, and what routing needs of it.
class TDoorlockRequest {
public:
    // Never throws: a text that is not a request document keeps why, and
    // Document() throws that when the handler comes to it, after the request
    // is logged.
    explicit TDoorlockRequest(std::string text);

    const std::string &Text() const { return Text_; }
    // Throws the ERequestError of the reading when the text does not read.
    const TRequestDocument &Document() const;
    // The encoder a card request names by its extra child (for IssueCard the
    // one after its eleven, for ReadCard and EraseCard the first), trimmed;
    // empty when it names none. Nothing for a text that is no IssueCard,
    // ReadCard or EraseCard request.
    const std::optional<std::string> &NamedEncoder() const { return NamedEncoder_; }

private:
    std::string Text_;
    std::unique_ptr<const TRequestDocument> Document_;
    std::exception_ptr Fault_; // when there is no document
    std::optional<std::string> NamedEncoder_;
};

class TDoorlockMessageHandler {
public:
    // Writes the answer bytes (response text and its 0x00) to the connection.
    using TSend = std::function<void(std::string_view bytes)>;

    // client: the address the request came from, for the card history and,
    // with LogClientAndLockNo, the log.
    explicit TDoorlockMessageHandler(TServiceState &state, TEncoderChoice encoder = {},
                                     std::string client = {});

    // Handles one decoded request. A request that cannot be read, or a lock
    // driver that stops, leaves by an exception: no answer, and the caller
    // closes the connection.
    void ProcessRequest(const TSend &send, const TDoorlockRequest &request);
    void ProcessRequest(const TSend &send, const std::string &text);

    // The card operations, each with what the lock driver made of it.
    TCardResult DoIssueCard(const TRequestDocument &document);
    TCardResult DoReadCard();
    TCardResult DoEraseCard();
    void SendResponse(const TSend &send, const TResponse &response);

private:
    // True, with the name logged, when the request named an encoder that is
    // not there.
    bool UnknownEncoder();
    // The lock driver for the card operation; nothing when there is none.
    TBaseDoorlock *Doorlock() const;

    TCardOrigin Origin() const;

    TServiceState &State_;
    TEncoderChoice Encoder_;
    std::string Client_;
};

// TDoorlockRequest(text).NamedEncoder().
std::optional<std::string> RequestedEncoder(const std::string &text);

// "True"/"False" in any letter case, or a number (true when not 0); anything
// else is false. Blanks around the text are ignored.
bool IsCopyValue(const std::string &text);
