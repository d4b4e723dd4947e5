/*
 * Answers door lock XML requests. TDoorlockRequest parses the text once, keeps any parse failure
 * so the request can still be logged, and picks out the encoder name that routing needs.
 * TDoorlockMessageHandler::ProcessRequest logs the text and then asks for the document, which
 * rethrows a stored failure. It dispatches IssueCard, ReadCard or EraseCard to the Do* methods and
 * answers through SendResponse. Each Do* method first refuses and records the operation when the
 * chosen encoder was unknown; otherwise it hands the operation to the encoder's lock driver or to
 * the current one.
 */
#include "DoorlockMessageHandlerUnit.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <strings.h>

#include "GuestCardUnit.h"
#include "ServiceStateUnit.h"

namespace {

// Strips only space, tab, CR and LF from both ends, so other control characters stay; an all-blank
// text becomes empty.
std::string_view TrimBlanks(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::string BuildResponseXml(const TResponse &response)
{
    std::string text = "<DoorResponse>";
    AppendXmlElement(text, "RequestID", response.RequestID);
    AppendXmlElement(text, "ResultCode", response.ResultCode);
    AppendXmlElement(text, "ResultMessage", response.ResultMessage);
    // CardNo is always written as decimal text, and is "0" when no card number was set.
    AppendXmlElement(text, "CardNo", std::to_string(response.CardNo));
    text += "</DoorResponse>";
    return text;
}

// After trimming, "true" in any case is true. Otherwise the text must start like a number (digit,
// sign or dot) and parse fully as a nonzero double: "2.5" and "1e3" are true, while "0", "-0.0",
// "false" and "12abc" are false.
bool IsCopyValue(const std::string &text)
{
    const std::string_view value = TrimBlanks(text);
    if (strcasecmp(std::string(value).c_str(), "true") == 0)
        return true;
    if (value.empty() || !(std::isdigit(static_cast<unsigned char>(value.front())) ||
                           value.front() == '-' || value.front() == '+' || value.front() == '.'))
        return false;
    // One sign at most: from_chars takes a '-' of its own, so a '+' is
    // dropped only when no second sign follows it.
    const char *first = value.data();
    const char *last = value.data() + value.size();
    // from_chars rejects a leading '+', so it is skipped and "+7" parses as 7. For "+-7" the '+'
    // stays, the parse fails and the value is false.
    if (value.front() == '+' && value.size() > 1 && value[1] != '-')
        ++first;
    double number = 0;
    const auto [end, error] = std::from_chars(first, last, number);
    // Only a finite decimal number counts: no infinities, no NaN.
    return error == std::errc() && end == last && std::isfinite(number) && number != 0;
}

TDoorlockMessageHandler::TDoorlockMessageHandler(TServiceState &state, TEncoderChoice encoder,
                                                 std::string client)
    : State_(state), Encoder_(std::move(encoder)), Client_(std::move(client))
{
}

TCardOrigin TDoorlockMessageHandler::Origin() const { return {Client_, Encoder_.Label}; }

bool TDoorlockMessageHandler::UnknownEncoder()
{
    if (Encoder_.UnknownEncoder.empty())
        return false;
    State_.LogFile.WriteLog("未知的编码器: " +
                            LoggedRequestText(Encoder_.UnknownEncoder, LogRequestBytes()));
    return true;
}

size_t TDoorlockMessageHandler::LogRequestBytes() const
{
    // A negative LogRequestBytes option is clamped to 0 before the size_t cast, so it cannot wrap
    // to a huge limit.
    return static_cast<size_t>(std::max(0, State_.ListenerOption.LogRequestBytes));
}

TBaseDoorlock *TDoorlockMessageHandler::Doorlock() const
{
    // Still null when neither the encoder nor CurrentDoorlock() supplies a driver.
    return Encoder_.Doorlock != nullptr ? Encoder_.Doorlock : CurrentDoorlock();
}

TDoorlockRequest::TDoorlockRequest(std::string text) : Text_(std::move(text))
{
    // An exception of any type is kept in Fault_ and Document_ stays null; Document() relies on
    // exactly one of the two being set.
    try {
        Document_ = std::make_unique<const TRequestDocument>(Text_);
    } catch (...) {
        Fault_ = std::current_exception();
        return;
    }
    size_t position = 0;
    // IssueCard's own fields take indexes 0 to 10, so its encoder is at 11; ReadCard and EraseCard
    // name it at index 0. Other types leave NamedEncoder_ unset.
    if (Document_->Type() == "IssueCard")
        position = 11;
    else if (Document_->Type() != "ReadCard" && Document_->Type() != "EraseCard")
        return;
    const std::vector<std::string> &fields = Document_->Fields();
    // Too few fields gives an empty name rather than nothing: an IssueCard with exactly 11 fields
    // names no encoder.
    NamedEncoder_ =
        fields.size() <= position ? std::string() : std::string(TrimBlanks(fields[position]));
}

const TRequestDocument &TDoorlockRequest::Document() const
{
    if (!Document_)
        std::rethrow_exception(Fault_);
    return *Document_;
}

std::optional<std::string> RequestedEncoder(const std::string &text)
{
    return TDoorlockRequest(text).NamedEncoder();
}

void TDoorlockMessageHandler::ProcessRequest(const TSend &send, const std::string &text)
{
    ProcessRequest(send, TDoorlockRequest(text));
}

void TDoorlockMessageHandler::ProcessRequest(const TSend &send, const TDoorlockRequest &request)
{
    TLogFile &log = State_.LogFile;
    const bool detailed = State_.SysOption.LogClientAndLockNo;
    // The text is logged before Document() is called, so a request that does not parse still
    // leaves its text in the log before the exception leaves.
    log.WriteLog(detailed ? "收到消息(" + Client_ + "): " : std::string("收到消息: "),
                 LoggedRequestText(request.Text(), LogRequestBytes()));

    const TRequestDocument &document = request.Document();
    const std::string &type = document.Type();
    log.WriteLog("执行操作->");

    TResponse response;
    // Any other type gets no answer and no metric count, though the start and end log lines are
    // still written.
    if (type == "IssueCard") {
        const TCardResult issued = DoIssueCard(document);
        response.ResultCode = issued.Done ? "200" : "500";
        response.ResultMessage = issued.Done ? "发卡成功" : "发卡失败";
        response.CardNo = issued.CardNo;
        // The whole lock number as the driver forms it, building and floor first.
        const std::vector<std::string> &fields = document.Fields();
        // DoIssueCard has already thrown unless there are at least 11 fields, so indexes 2 to 4
        // are in range. With LogClientAndLockNo, building "1", floor "03" and room "12" log as
        // "10312"; otherwise the log shows only "12".
        const std::string roomNo = detailed ? fields[2] + fields[3] + fields[4] : fields[4];
        log.WriteLog("房间(" + LoggedRequestText(roomNo, LogRequestBytes()) +
                     (issued.Done ? ")发卡成功" : ")发卡失败"));
        SendResponse(send, response);
    } else if (type == "ReadCard") {
        const TCardResult read = DoReadCard();
        response.ResultCode = read.Done ? "200" : "500";
        response.ResultMessage = read.Done ? "读卡成功" : "读卡失败";
        if (read.Done) {
            // On a failed read CardNo stays 0, so the answer carries <CardNo>0</CardNo>.
            response.CardNo = read.CardNo;
            log.WriteLog("读卡成功，卡号为：" + std::to_string(read.CardNo));
        } else {
            log.WriteLog("读卡失败");
        }
        SendResponse(send, response);
    } else if (type == "EraseCard") {
        const bool ok = DoEraseCard().Done;
        response.ResultCode = ok ? "200" : "500";
        response.ResultMessage = ok ? "注销卡成功 " : "注销卡失败 ";
        log.WriteLog(ok ? "注销卡成功" : "注销卡失败");
        SendResponse(send, response);
    }
    log.WriteLog("完成一次操作");
}

TCardResult TDoorlockMessageHandler::DoIssueCard(const TRequestDocument &document)
{
    // Every field is read before the lock is called, so that a field that
    // does not read leaves no card written.
    const std::vector<std::string> &fields = document.Fields();
    if (fields.size() < 11)
        throw ERequestError("an IssueCard request needs 11 child nodes, this one has " +
                            std::to_string(fields.size()));
    TGuestCardRequest request;
    request.RegisterId = fields[1];
    request.BuildingCode = fields[2];
    request.FloorCode = fields[3];
    request.RoomNo = fields[4];
    request.GuestName = fields[5];
    request.CheckInTime = StrToDateTime(fields[6] + " " + fields[7]);
    request.CheckOutTime = StrToDateTime(fields[8] + " " + fields[9]);
    request.IsCopy = IsCopyValue(fields[10]);
    // The order is built before the encoder check because the refusal record needs its lock number
    // and check-out time.
    const TGuestCardOrder order =
        GuestCardOrder(request, GuestCardRules(State_.SysOption, State_.Option), Now());
    // An encoder that is not there takes no card number and leaves no issue
    // record.
    if (UnknownEncoder()) {
        RecordRefusedCard(State_, order.IsCopy ? CardOperation::Copy : CardOperation::Issue,
                          Origin(), order.LockNo(), order.CheckOutTime,
                          "未知的编码器: " + Encoder_.UnknownEncoder, "unknown-encoder");
        return {};
    }
    return IssueGuestCard(State_, Doorlock(), order, Origin());
}

TCardResult TDoorlockMessageHandler::DoReadCard()
{
    if (UnknownEncoder()) {
        // Read and erase refusals have no lock or check-out time, so an empty lock number and 0
        // are recorded.
        RecordRefusedCard(State_, CardOperation::Read, Origin(), "", 0,
                          "未知的编码器: " + Encoder_.UnknownEncoder, "unknown-encoder");
        return {};
    }
    return ReadGuestCard(State_, Doorlock(), Origin());
}

TCardResult TDoorlockMessageHandler::DoEraseCard()
{
    if (UnknownEncoder()) {
        RecordRefusedCard(State_, CardOperation::Erase, Origin(), "", 0,
                          "未知的编码器: " + Encoder_.UnknownEncoder, "unknown-encoder");
        return {};
    }
    return EraseGuestCard(State_, Doorlock(), Origin());
}

void TDoorlockMessageHandler::SendResponse(const TSend &send, const TResponse &response)
{
    std::string bytes = BuildResponseXml(response);
    bytes.push_back('\0');
    send(bytes);
    // The metric is counted only after send returns, so a send that throws leaves the request
    // uncounted.
    State_.Metrics.CountRequest(MetricsFrontEnd::Xml, response.ResultCode);
}
