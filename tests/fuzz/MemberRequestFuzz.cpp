// The member card request path: bytes from the connection through the
// framing, the UTF-8 check and the member card handler, with a device that
// answers with any texts (as a plug-in could) and records what it was asked.
//
// Input (FuzzedDataProvider): a control byte (bit 0: no device, bit 1: the
// device fails, bits 2-7: the bytes arrive in pieces of 1 + 5 * this value),
// the five texts a read gives (card number, password, expiry date, guest
// name, score), then the bytes the client sends.
//
// Checked beyond the sanitizers: at most one answer; a request not answered
// ends by ERequestError or has a type the handler does not serve; an answer
// is one XML document ended by a 0x00 whose code agrees with the device,
// whose card number is the one written or the read one cleaned to letters
// and digits, and whose other texts are the device's, byte for byte.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <string>

#include "BaseMemberUnit.h"
#include "LogFileUnit.h"
#include "MemberMessageHandlerUnit.h"
#include "RequestFuzzSupport.h"

namespace {

class TFuzzMember : public TBaseMember {
public:
    bool Succeed = true;
    std::string CardNo, Password, ExpireDate, GuestName, Score; // what a read gives
    int Writes = 0, Reads = 0;
    std::string WrittenCardNo;

    bool WriteMemberCard(const std::string &cardNo, const std::string &, const std::string &,
                         const std::string &, int32_t) override
    {
        ++Writes;
        WrittenCardNo = cardNo;
        return Succeed;
    }
    bool ReadMemberCard(bool, std::string &cardNo, std::string &password, std::string &expireDate,
                        std::string &guestName, std::string &score, int32_t) override
    {
        ++Reads;
        cardNo = CardNo;
        password = Password;
        expireDate = ExpireDate;
        guestName = GuestName;
        score = Score;
        return Succeed;
    }
};

TLogFile &Log()
{
    static TLogFile log(FuzzFolder() / "member.LOG");
    static unsigned uses = 0;
    if (++uses % 5000 == 0)
        std::remove(log.FileName().c_str()); // a long run does not fill the disk
    return log;
}

bool OnlyLettersAndDigits(const std::string &text)
{
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    return true;
}

void CheckAnswer(const std::string &answer, const TFuzzMember &member, bool installed)
{
    pugi::xml_document document;
    const pugi::xml_node root = ParsedAnswer(document, answer, "DoorResponse");
    const std::string code = root.child_value("ResultCode");
    const std::string message = root.child_value("ResultMessage");
    const std::string cardNo = root.child_value("CardNo");
    const bool ok = installed && member.Succeed;
    FUZZ_CHECK(code == (ok ? "200" : "500"));
    FUZZ_CHECK(std::string(root.child_value("RequestID")).empty());
    if (message == (ok ? "写卡成功" : "写卡失败")) {
        FUZZ_CHECK(member.Reads == 0 && member.Writes == (installed ? 1 : 0));
        if (installed)
            FUZZ_CHECK(cardNo == member.WrittenCardNo);
        return;
    }
    FUZZ_CHECK(message == (ok ? "读卡成功" : "读卡失败"));
    FUZZ_CHECK(member.Writes == 0 && member.Reads == (installed ? 1 : 0));
    if (ok) {
        FUZZ_CHECK(cardNo == CleanedMemberCardNo(member.CardNo) && OnlyLettersAndDigits(cardNo));
        FUZZ_CHECK(root.child_value("Password") == member.Password);
        FUZZ_CHECK(root.child_value("ExpireDate") == member.ExpireDate);
        FUZZ_CHECK(root.child_value("GuestName") == member.GuestName);
        FUZZ_CHECK(root.child_value("Score") == member.Score);
    } else {
        // A failed read answers none of the device's texts.
        for (const char *name : {"CardNo", "Password", "ExpireDate", "GuestName", "Score"})
            FUZZ_CHECK(std::string(root.child_value(name)).empty());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const uint8_t control = input.ConsumeIntegral<uint8_t>();
    TFuzzMember member;
    member.Succeed = (control & 2) == 0;
    member.CardNo = DeviceText(input.ConsumeRandomLengthString(40));
    member.Password = DeviceText(input.ConsumeRandomLengthString(40));
    member.ExpireDate = DeviceText(input.ConsumeRandomLengthString(40));
    member.GuestName = DeviceText(input.ConsumeRandomLengthString(40));
    member.Score = DeviceText(input.ConsumeRandomLengthString(40));
    const std::string bytes = input.ConsumeRemainingBytesAsString();

    const std::optional<std::string> text = FramedRequest(bytes, 1 + 5 * (control >> 2));
    if (!text)
        return 0;
    const bool installed = (control & 1) == 0;
    SetCurrentMember(installed ? &member : nullptr);
    const THandled handled = Handled<ERequestError>(TMemberMessageHandler(Log(), 64), *text);
    SetCurrentMember(nullptr);

    FUZZ_CHECK(handled.Answers <= 1);
    if (handled.Answers == 1)
        CheckAnswer(handled.Answer, member, installed);
    else
        FUZZ_CHECK(handled.Ended || member.Writes + member.Reads == 0);
    return 0;
}
