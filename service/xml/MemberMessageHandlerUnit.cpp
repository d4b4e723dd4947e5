/*
 * Handles member card XML requests. ProcessRequest logs the text, parses it, and dispatches
 * WriteMemberCard or ReadMemberCard to DoWriteMemberCard or DoReadMemberCard, which call the
 * current member device. Integer fields such as ReadFlag and the channel are taken from the raw
 * fields, where entity references are not expanded. Each answered request goes out through
 * SendResponse as a <DoorResponse> followed by a 0x00 byte. A malformed request throws
 * ERequestError before any answer is sent.
 */
#include "MemberMessageHandlerUnit.h"

#include "BaseMemberUnit.h"
#include "LogFileUnit.h"
#include "RequestXmlUnit.h"

namespace {

// The channel of a request: the integer of the field at position, -1 when
// the position is absent or its raw text is not an integer.
int32_t RequestChannel(const TRequestDocument &request, size_t position)
{
    // Raw fields keep entity references as written, so a channel written with one is read as that
    // text, not decoded.
    const std::vector<std::string> &raw = request.RawFields();
    // A missing position also gives HotelMemberChannel, for example a ReadMemberCard with only two
    // fields when index 2 is asked for.
    if (position >= raw.size())
        return HotelMemberChannel;
    return SignedInteger(raw[position]).value_or(HotelMemberChannel);
}

bool IsLetterOrDigit(char c)
{
    // Tests ASCII ranges only, independent of locale; every byte of a multibyte UTF-8 character
    // fails.
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

std::string BuildResponseXml(const TMemberResponse &response)
{
    std::string text = "<DoorResponse>";
    AppendXmlElement(text, "RequestID", response.RequestID);
    AppendXmlElement(text, "ResultCode", response.ResultCode);
    AppendXmlElement(text, "ResultMessage", response.ResultMessage);
    AppendXmlElement(text, "CardNo", response.CardNo);
    AppendXmlElement(text, "ExpireDate", response.ExpireDate);
    AppendXmlElement(text, "GuestName", response.GuestName);
    AppendXmlElement(text, "Score", response.Score);
    AppendXmlElement(text, "Password", response.Password);
    text += "</DoorResponse>";
    return text;
}

std::string CleanedMemberCardNo(std::string_view cardNo)
{
    std::string cleaned;
    // For example "88-00 12" becomes "880012", and a text with no letter or digit becomes empty.
    for (char c : cardNo)
        if (IsLetterOrDigit(c))
            cleaned += c;
    return cleaned;
}

TMemberMessageHandler::TMemberMessageHandler(TLogFile &log, size_t logRequestBytes)
    : Log_(log), LogRequestBytes_(logRequestBytes)
{
}

void TMemberMessageHandler::ProcessRequest(const TSend &send, const std::string &text)
{
    Log_.WriteLog("收到消息: ", LoggedRequestText(text, LogRequestBytes_));
    const TRequestDocument request(text);
    const std::string &type = request.Type();
    TMemberResponse response;
    if (type == "WriteMemberCard") {
        // Only the card number is checked here; DoWriteMemberCard throws when fewer than 5 fields
        // are present.
        if (request.Fields().size() < 2)
            throw ERequestError("a WriteMemberCard request has no card number");
        const std::string cardNo = request.Fields()[1];
        const bool ok = DoWriteMemberCard(request);
        response.ResultCode = ok ? "200" : "500";
        response.ResultMessage = ok ? "写卡成功" : "写卡失败";
        // The write answer echoes the requested number as given; only the read answer is passed
        // through CleanedMemberCardNo.
        response.CardNo = cardNo;
        Log_.WriteLog((ok ? "写卡成功,卡号为:" : "写卡失败,卡号为:") +
                      LoggedRequestText(cardNo, LogRequestBytes_));
        SendResponse(send, response);
    } else if (type == "ReadMemberCard") {
        const std::vector<std::string> &raw = request.RawFields();
        if (raw.size() < 2)
            throw ERequestError("a ReadMemberCard request has no ReadFlag");
        // ReadFlag is read from the raw text. Only the value 1 passes true, so "2" and "0" both
        // pass false.
        const std::optional<int32_t> readFlag = SignedInteger(raw[1]);
        if (!readFlag)
            throw ERequestError("ReadFlag '" + raw[1] + "' is not an integer");
        const int32_t channel = RequestChannel(request, 2);
        std::string cardNo, password, expireDate, guestName, score;
        if (DoReadMemberCard(*readFlag == 1, cardNo, password, expireDate, guestName, score,
                             channel)) {
            response.ResultCode = "200";
            response.ResultMessage = "读卡成功";
            response.CardNo = CleanedMemberCardNo(cardNo);
            response.ExpireDate = expireDate;
            response.GuestName = guestName;
            response.Score = score;
            response.Password = password;
            Log_.WriteLog("读卡成功，卡号为：" +
                          LoggedRequestText(response.CardNo, LogRequestBytes_));
        } else {
            response.ResultCode = "500";
            response.ResultMessage = "读卡失败";
            Log_.WriteLog("读卡失败");
        }
        SendResponse(send, response);
    }
}

bool TMemberMessageHandler::DoWriteMemberCard(const TRequestDocument &request)
{
    const std::vector<std::string> &fields = request.Fields();
    if (fields.size() < 5)
        throw ERequestError("a WriteMemberCard request needs 5 child nodes, this one has " +
                            std::to_string(fields.size()));
    // The channel is the field after the four card values at indexes 1 to 4.
    const int32_t channel = RequestChannel(request, 5);
    TBaseMember *member = CurrentMember();
    // Without a current member device the write reports failure, answered as 500, instead of
    // throwing.
    return member != nullptr &&
           member->WriteMemberCard(fields[1], fields[2], fields[3], fields[4], channel);
}

bool TMemberMessageHandler::DoReadMemberCard(bool readFlag, std::string &cardNo,
                                             std::string &password, std::string &expireDate,
                                             std::string &guestName, std::string &score,
                                             int32_t channel)
{
    TBaseMember *member = CurrentMember();
    return member != nullptr && member->ReadMemberCard(readFlag, cardNo, password, expireDate,
                                                       guestName, score, channel);
}

void TMemberMessageHandler::SendResponse(const TSend &send, const TMemberResponse &response)
{
    std::string bytes = BuildResponseXml(response);
    // A 0x00 byte follows the XML text; unlike the door lock handler, no metric is counted.
    bytes.push_back('\0');
    send(bytes);
}
